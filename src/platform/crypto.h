// Digests, HMAC, PBKDF2, random bytes and secret handling from the system's
// crypto library (OpenSSL's libcrypto), loaded the first time one of them is
// asked for: a run that never needs one never maps the library. Without the
// library the program says so on stderr and ends with status 1 (nothing can
// be authenticated without it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

enum class Digest { kMd5, kSha1, kSha256 };

// Bytes of the digest: 16, 20 or 32.
size_t DigestSize(Digest d);
// The digest of data, raw bytes.
std::string DigestOf(Digest d, std::string_view data);
// HMAC of data under key, raw bytes.
std::string HmacOf(Digest d, std::string_view key, std::string_view data);
// PBKDF2 with HMAC of d: DigestSize(d) bytes; "" when the library refuses.
std::string Pbkdf2(Digest d, std::string_view password, std::string_view salt, int iterations);
// n bytes from the library's random source.
void RandomBytes(void* buf, size_t n);
// a == b in a time that does not depend on where they differ (sizes must match).
bool SecretsEqual(std::string_view a, std::string_view b);
// Overwrites n bytes at p in a way the compiler keeps.
void Cleanse(void* p, size_t n);

// A digest fed piece by piece.
class DigestStream {
 public:
  explicit DigestStream(Digest d);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;
  void Append(const void* data, size_t length);
  // The digest (DigestSize bytes); the stream is spent afterwards.
  std::string Finish();

 private:
  void* ctx_;
};

// The crypto library loads (true), or why not (tests, messages).
bool CryptoAvailable(std::string* why = nullptr);

}  // namespace plat
