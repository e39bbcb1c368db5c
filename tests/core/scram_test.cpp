// SCRAM-SHA-1 and SCRAM-SHA-256 against the exchanges of RFC 5802 and
// RFC 7677, the name escaping, the checks of the server's messages and the
// client nonce.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <set>
#include <string>

#include "core/scram.h"

namespace {

// Drives the client side of SCRAM through whole exchanges and compares the messages as literal
// text. A ScramState carries one exchange: Scram_ClientFirst fills it, Scram_ClientFinal reads the
// server's first message and leaves the expected server signature in it, and
// Scram_VerifyServerFinal checks against that, so the three have to run in this order on the same
// state. The fixed vectors cover the plain header; for channel binding, Reference works out the
// expected messages from OpenSSL calls, without the functions under test. Other cases feed in
// messages that must be refused and match the exact error texts.
struct Vector {
  const char* what;
  ScramHash hash;
  const char *nonce, *client_first, *server_first, *client_final, *server_final;
};

// The user name is "user" and the password "pencil" in both rows. The server's nonce starts with
// the client's and adds characters of its own, and client_final has to repeat the longer one. The
// client nonce is passed in instead of drawn, which makes the output repeatable.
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
    // Stops the test on failure, since the next check dereferences the optional.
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
  // The wrong password goes unnoticed at this step: the client has nothing to compare with until
  // the server's signature arrives, so a message is still produced.
  ASSERT_TRUE(final_msg);
  EXPECT_NE(*final_msg, v.client_final);
  EXPECT_FALSE(Scram_VerifyServerFinal(st, v.server_final, &error));
  EXPECT_EQ(error, "bad server signature");

  ScramState fresh;  // no exchange yet: nothing verifies
  EXPECT_FALSE(Scram_VerifyServerFinal(fresh, v.server_final, &error));

  ScramState ok;
  Scram_ClientFirst(&ok, v.hash, "user", v.nonce);
  ASSERT_TRUE(Scram_ClientFinal(&ok, v.server_first, "pencil", &error));
  // All rows run against the one finished exchange in ok. The first differs from the right
  // signature only in its last digit, 5 for 4. Before a single '=' the low two bits of that digit
  // carry no data and must be zero; 4 is 56 (111000) but 5 is 57 (111001), so it is refused as
  // malformed and not as a wrong signature. "AAAA" and the empty value do decode, to three bytes
  // and to none, and fail the comparison instead. In a server error, the text from the comma on is
  // left out.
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
  // Rows are grouped by the field at fault. The nonce has to open the message, so a leading m=
  // counts as no nonce, and it has to be longer than ours: "abcdef" sent back unchanged is
  // refused. 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits. 600001 is a
  // well-formed number and is refused for its size alone, with an error of its own.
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
    // A refused message must not leave a signature in the state for a later verification to use.
    EXPECT_TRUE(st.server_signature.empty());
  }
}

TEST(Scram, NameEscapingAndNonce) {
  // Order matters when both characters are escaped. Replacing ',' first would turn "a=b,c" into
  // "a=b=2Cc", and escaping '=' after that would damage the new escape to "=3D2C". Other bytes,
  // UTF-8 included, pass unchanged.
  EXPECT_EQ(Scram_EscapeName("a=b,c"), "a=3Db=2Cc");
  EXPECT_EQ(Scram_EscapeName("=,"), "=3D=2C");
  EXPECT_EQ(Scram_EscapeName("плюс"), "плюс");
  ScramState st;
  EXPECT_EQ(Scram_ClientFirst(&st, ScramHash::kSha1, "x,y=z", "N"), "n,,n=x=2Cy=3Dz,r=N");
  // The bare form leaves out the "n,," header; it is the part that enters the signed text.
  EXPECT_EQ(st.client_first_bare, "n=x=2Cy=3Dz,r=N");

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string n = Scram_MakeNonce();
    EXPECT_EQ(n.size(), 24u);
    // A comma would end the r= attribute early.
    EXPECT_EQ(n.find(','), std::string::npos);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// The proof and server signature of RFC 5802 written out on their own, for
// any gs2 header and binding data: c= carries base64 of both.
std::string B64(const std::string& s) {
  // EVP_EncodeBlock writes four characters for every three bytes begun and then a NUL, which the
  // extra byte makes room for; the resize below drops it again. An 8-byte salt needs 4 * ((8 + 2)
  // / 3) + 1 = 13 bytes and comes back as 12 characters.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Returns the raw digest, 20 bytes for SHA-1 and 32 for SHA-256. The length is passed on
// explicitly because the bytes may include NUL.
std::string HmacOf(const EVP_MD* md, const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

struct Expected {
  std::string client_final, server_final;
};

// Both messages start from the salted password, a PBKDF2 output as long as the digest. For the
// client, HMAC(salted, "Client Key") is the key, its hash keys the HMAC over auth, and the proof
// is the key XOR that result. For the server, HMAC(salted, "Server Key") keys the HMAC over the
// same auth. The nonce argument is the full one from server_first, not just the client's part.
Expected Reference(const EVP_MD* md, const std::string& cbind_input, const std::string& first_bare,
                   const std::string& server_first, const std::string& nonce,
                   const std::string& salt, int iterations, const std::string& password) {
  std::string salted(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), iterations, md, static_cast<int>(salted.size()),
                    reinterpret_cast<unsigned char*>(salted.data()));
  std::string without_proof = "c=" + B64(cbind_input) + ",r=" + nonce;
  // The signed text joins the first message without its header, the server's message as received,
  // and the last message without its proof, which cannot cover itself.
  std::string auth = first_bare + "," + server_first + "," + without_proof;
  std::string client_key = HmacOf(md, salted, "Client Key");
  unsigned char stored[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(client_key.data(), client_key.size(), stored, &n, md, nullptr);
  std::string sig = HmacOf(md, std::string(reinterpret_cast<char*>(stored), n), auth);
  std::string proof = client_key;
  // Both strings are one digest long, so sig[i] stays in range.
  for (size_t i = 0; i < proof.size(); ++i) proof[i] ^= sig[i];
  return {without_proof + ",p=" + B64(proof),
          "v=" + B64(HmacOf(md, HmacOf(md, salted, "Server Key"), auth))};
}

// Channel binding: the gs2 header names the type, c= carries the header and
// the binding bytes (any bytes, NUL and commas included), and the proof and
// signature cover them, so that other binding data gives another proof.
TEST(Scram, ChannelBindingGoesIntoHeaderAndProof) {
  const std::string salt("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  // The explicit length 5 keeps the bytes after the embedded NUL; 27 more make 32.
  const std::string exporter = std::string("\x9a\x00,=\xff", 5) + std::string(27, '\x42');
  const std::string end_point(48, '\x07');
  struct Case {
    ScramHash hash;
    const char* type;
    std::string data;
    const char* mechanism;
  } cases[] = {
      {ScramHash::kSha256, "tls-exporter", exporter, "SCRAM-SHA-256-PLUS"},
      {ScramHash::kSha1, "tls-exporter", exporter, "SCRAM-SHA-1-PLUS"},
      {ScramHash::kSha256, "tls-server-end-point", end_point, "SCRAM-SHA-256-PLUS"},
      {ScramHash::kSha1, "tls-server-end-point", std::string(32, '\0'), "SCRAM-SHA-1-PLUS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(Scram_MechanismName(c.hash, true), c.mechanism);
    const EVP_MD* md = c.hash == ScramHash::kSha1 ? EVP_sha1() : EVP_sha256();
    ScramState st;
    // For the first row this is "p=tls-exporter,,". The header followed by the raw binding bytes
    // is what c= encodes.
    std::string gs2 = std::string("p=") + c.type + ",,";
    EXPECT_EQ(Scram_ClientFirst(&st, c.hash, "us=er", "abc", c.type, c.data),
              gs2 + "n=us=3Der,r=abc");
    std::string server_first = "r=abcXYZ,s=" + B64(salt) + ",i=4096";
    Expected want = Reference(md, gs2 + c.data, "n=us=3Der,r=abc", server_first, "abcXYZ", salt,
                              4096, "pencil");
    std::string error;
    std::optional<std::string> final_msg = Scram_ClientFinal(&st, server_first, "pencil", &error);
    ASSERT_TRUE(final_msg) << error;
    EXPECT_EQ(*final_msg, want.client_final);
    EXPECT_TRUE(Scram_VerifyServerFinal(st, want.server_final, &error)) << error;

    // The same exchange bound to other data: another proof, and the
    // signature of the first is refused.
    ScramState other;
    std::string changed = c.data;
    // Flipping the lowest bit changes one byte and keeps the length, for example 0x9a to 0x9b.
    changed[0] = static_cast<char>(changed[0] ^ 1);
    Scram_ClientFirst(&other, c.hash, "us=er", "abc", c.type, changed);
    std::optional<std::string> other_final = Scram_ClientFinal(&other, server_first, "pencil", &error);
    ASSERT_TRUE(other_final);
    EXPECT_NE(*other_final, want.client_final);
    EXPECT_FALSE(Scram_VerifyServerFinal(other, want.server_final, &error));
  }
  // Without binding the header stays "n,," and c= is "biws".
  ScramState st;
  EXPECT_EQ(Scram_ClientFirst(&st, ScramHash::kSha256, "u", "abc"), "n,,n=u,r=abc");
  std::string error;
  // One iteration is enough, as only the seven characters of the c= attribute and its comma are
  // compared.
  EXPECT_EQ(Scram_ClientFinal(&st, "r=abcXYZ,s=" + B64(salt) + ",i=1", "p", &error)->substr(0, 7),
            "c=biws,");
}

}  // namespace
