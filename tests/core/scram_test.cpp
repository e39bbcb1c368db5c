// SCRAM-SHA-1 and SCRAM-SHA-256 against the exchanges of RFC 5802 and
// RFC 7677, the name escaping, the checks of the server's messages and the
// client nonce.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/scram.h"

namespace {

struct Vector {
  const char* what;
  ScramHash hash;
  const char *nonce, *client_first, *server_first, *client_final, *server_final;
};

const Vector kVectors[] = {
    {"RFC 5802 (SHA-1)", ScramHash::kSha1, "fyko+d2lbbFgONRv9qkxdawL",
     "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {"RFC 7677 (SHA-256)", ScramHash::kSha256, "rOprNGfwEbeRWgbNEkqO",
     "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
     "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
};

TEST(Scram, StandardExchanges) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.what);
    ScramState st;
    EXPECT_EQ(Scram_ClientFirst(&st, v.hash, "user", v.nonce), v.client_first);
    std::string error;
    std::optional<std::string> final_msg = Scram_ClientFinal(&st, v.server_first, "pencil", &error);
    ASSERT_TRUE(final_msg) << error;
    EXPECT_EQ(*final_msg, v.client_final);
    EXPECT_TRUE(Scram_VerifyServerFinal(st, v.server_final, &error)) << error;
  }
  EXPECT_STREQ(Scram_MechanismName(ScramHash::kSha1), "SCRAM-SHA-1");
  EXPECT_STREQ(Scram_MechanismName(ScramHash::kSha256), "SCRAM-SHA-256");
}

// A wrong password gives another proof; the server's signature for the
// right one, or any other, is then refused, as is one for another exchange.
TEST(Scram, ServerSignatureIsChecked) {
  const Vector& v = kVectors[1];
  ScramState st;
  Scram_ClientFirst(&st, v.hash, "user", v.nonce);
  std::string error;
  std::optional<std::string> final_msg = Scram_ClientFinal(&st, v.server_first, "pencil!", &error);
  ASSERT_TRUE(final_msg);
  EXPECT_NE(*final_msg, v.client_final);
  EXPECT_FALSE(Scram_VerifyServerFinal(st, v.server_final, &error));
  EXPECT_EQ(error, "bad server signature");

  ScramState fresh;  // no exchange yet: nothing verifies
  EXPECT_FALSE(Scram_VerifyServerFinal(fresh, v.server_final, &error));

  ScramState ok;
  Scram_ClientFirst(&ok, v.hash, "user", v.nonce);
  ASSERT_TRUE(Scram_ClientFinal(&ok, v.server_first, "pencil", &error));
  const struct {
    const char* server_final;
    const char* error;
  } bad[] = {
      {"v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G5=", "bad server-final message"},
      {"v=AAAA", "bad server signature"},
      {"v=", "bad server signature"},
      {"x=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", "bad server-final message"},
      {"", "bad server-final message"},
      {"e=invalid-proof", "server error: invalid-proof"},
      {"e=other-error,x=1", "server error: other-error"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.server_final);
    EXPECT_FALSE(Scram_VerifyServerFinal(ok, b.server_final, &error));
    EXPECT_EQ(error, b.error);
  }
  // Extensions after the signature are allowed.
  EXPECT_TRUE(Scram_VerifyServerFinal(ok, std::string(v.server_final) + ",x=y", &error)) << error;
}

TEST(Scram, MalformedOrHostileServerFirstIsRefused) {
  const struct {
    const char* server_first;
    const char* error;
  } cases[] = {
      {"", "server-first without nonce"},
      {"m=ext,r=abcdefXYZ,s=QSXCR+Q6sek8bf92,i=4096", "server-first without nonce"},
      {"r=abcdef,s=QSXCR+Q6sek8bf92,i=4096", "server nonce does not extend ours"},
      {"r=zbcdefXYZ,s=QSXCR+Q6sek8bf92,i=4096", "server nonce does not extend ours"},
      {"r=abcdefXYZ,i=4096", "bad salt"},
      {"r=abcdefXYZ,s=,i=4096", "bad salt"},
      {"r=abcdefXYZ,s=QSXC*,i=4096", "bad salt"},
      {"r=abcdefXYZ,s=QSXCR+Q6sek8bf92", "bad iteration count"},
      {"r=abcdefXYZ,s=QSXCR+Q6sek8bf92,i=", "bad iteration count"},
      {"r=abcdefXYZ,s=QSXCR+Q6sek8bf92,i=0", "bad iteration count"},
      {"r=abcdefXYZ,s=QSXCR+Q6sek8bf92,i=-1", "bad iteration count"},
      {"r=abcdefXYZ,s=QSXCR+Q6sek8bf92,i=12x", "bad iteration count"},
      {"r=abcdefXYZ,s=QSXCR+Q6sek8bf92,i=4294967297", "bad iteration count"},
      {"r=abcdefXYZ,s=QSXCR+Q6sek8bf92,i=600001", "iteration count too high"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_first);
    ScramState st;
    Scram_ClientFirst(&st, ScramHash::kSha256, "user", "abcdef");
    std::string error;
    EXPECT_FALSE(Scram_ClientFinal(&st, c.server_first, "pencil", &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(st.server_signature.empty());
  }
}

TEST(Scram, NameEscapingAndNonce) {
  EXPECT_EQ(Scram_EscapeName("a=b,c"), "a=3Db=2Cc");
  EXPECT_EQ(Scram_EscapeName("=,"), "=3D=2C");
  EXPECT_EQ(Scram_EscapeName("плюс"), "плюс");
  ScramState st;
  EXPECT_EQ(Scram_ClientFirst(&st, ScramHash::kSha1, "x,y=z", "N"), "n,,n=x=2Cy=3Dz,r=N");
  EXPECT_EQ(st.client_first_bare, "n=x=2Cy=3Dz,r=N");

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string n = Scram_MakeNonce();
    EXPECT_EQ(n.size(), 24u);
    EXPECT_EQ(n.find(','), std::string::npos);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
