// The crypto library loaded on first use: known answers of every digest,
// HMAC and PBKDF2 the program relies on, the piecewise digest, secrets.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each byte gives two digits, high half first, so 0x0a becomes "0a". The loop variable is unsigned
// because plain char may be signed, and a byte such as 0x90 would then shift to a negative index.
std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

using plat::Digest;

TEST(Crypto, KnownAnswers) {
  ASSERT_TRUE(plat::CryptoAvailable());
  struct Case {
    Digest d;
    const char* digest_abc;
    const char* hmac_jefe;  // RFC 2104 / 4231: key "Jefe"
  } cases[] = {
      {Digest::kMd5, "900150983cd24fb0d6963f7d28e17f72", "750c783e6ab0b503eaa86e310a5db738"},
      {Digest::kSha1, "a9993e364706816aba3e25717850c26c9cd0d89d",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Digest::kSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(plat::DigestOf(c.d, "abc")), c.digest_abc);
    EXPECT_EQ(plat::DigestOf(c.d, "abc").size(), plat::DigestSize(c.d));
    EXPECT_EQ(Hex(plat::HmacOf(c.d, "Jefe", "what do ya want for nothing?")), c.hmac_jefe);
    // The pieces "a", "" and "bc" must digest like "abc" in one call: where the input is cut
    // leaves no trace, and an empty append adds nothing.
    plat::DigestStream s(c.d);
    s.Append("a", 1);
    s.Append("", 0);
    s.Append("bc", 2);
    EXPECT_EQ(Hex(s.Finish()), c.digest_abc);
  }
  // RFC 6070 and its SHA-256 counterpart.
  EXPECT_EQ(Hex(plat::Pbkdf2(Digest::kSha1, "password", "salt", 2)),
            "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
  EXPECT_EQ(Hex(plat::Pbkdf2(Digest::kSha256, "password", "salt", 1)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
}

TEST(Crypto, RandomBytesAndSecrets) {
  std::string a(32, '\0'), b(32, '\0');
  plat::RandomBytes(a.data(), a.size());
  plat::RandomBytes(b.data(), b.size());
  // Two honest 32-byte draws practically cannot match, so equality means repeated output or
  // buffers left unfilled.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
  EXPECT_TRUE(plat::SecretsEqual("secret", "secret"));
  EXPECT_FALSE(plat::SecretsEqual("secret", "secreT"));
  // A proper prefix must fail too, so the length counts as well as the bytes.
  EXPECT_FALSE(plat::SecretsEqual("secret", "secre"));
  std::string s = "password";
  // The wipe works in place and keeps the length, hence eight zero bytes and not an empty string.
  plat::Cleanse(s.data(), s.size());
  EXPECT_EQ(s, std::string(8, '\0'));
}

}  // namespace
