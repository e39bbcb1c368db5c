// MD5 over the platform's digest stream (the crypto library).
#include "core/md5_digest.h"

#include <cstring>

Md5::Md5() : stream_(plat::Digest::kMd5) {}

void Md5::Append(const void* data, size_t length) { stream_.Append(data, length); }

void Md5::Finish(unsigned char digest[16]) {
  const std::string d = stream_.Finish();
  std::memcpy(digest, d.data(), 16);
}
