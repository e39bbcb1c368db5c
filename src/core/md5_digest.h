// MD5 (RFC 1321) through an init, append and finish interface, backed by
// the crypto library.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/crypto.h"

class Md5 {
 public:
  Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Append(const void* data, size_t length);
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  // Writes the 16-byte digest; the object is spent afterwards.
  void Finish(unsigned char digest[16]);

 private:
  plat::DigestStream stream_;
};
