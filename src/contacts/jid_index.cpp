// The folded-JID index: the key of a JID and the hash's per-run basis.
#include "contacts/jid_index.h"

#include <random>

namespace clist_internal {

namespace {
constexpr uint32_t kFnvBasis = 2166136261u;
}  // namespace

uint32_t KeyBasis() {
  static const uint32_t basis = kFnvBasis ^ std::random_device{}();
  return basis;
}

JidIndex g_index;

}  // namespace clist_internal

uint32_t CList_JidKey(std::string_view text) {
  using namespace clist_internal;
  uint32_t h = KeyBasis();
  ForEachFolded(text, [&h](unsigned char b, size_t) { h = (h ^ b) * kFnvPrime; });
  return KeyOf(h);
}
