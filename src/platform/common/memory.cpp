// Memory blocks for C libraries that take allocation hooks (zlib).
#include <cstdlib>

#include "platform/platform.h"

namespace plat {

void* MemAlloc(size_t size) { return std::malloc(size ? size : 1); }
void MemFree(void* block) { std::free(block); }

}  // namespace plat
