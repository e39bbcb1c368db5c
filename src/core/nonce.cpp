// The client nonce of the digest login: fresh for every authentication,
// 19 lowercase letters and digits from the crypto library's random source.
#include <string>

#include "core/sasl_internal.h"
#include "platform/crypto.h"

std::string SASL_MakeSecureNonce() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof(kChars) - 1;  // 36
  // The largest multiple of 36 below 256: bytes above it are drawn again,
  // so every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kCount;
  std::string out;
  while (out.size() < SASL_CNONCE_LEN) {
    unsigned char buf[32];
    plat::RandomBytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= kLimit) continue;
      out += kChars[b % kCount];
      if (out.size() == SASL_CNONCE_LEN) break;
    }
  }
  return out;
}
