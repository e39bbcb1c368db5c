// base64 both ways, the hex form, the RFC 2831 digest and the client nonce.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/sasl.h"
#include "core/sasl_internal.h"

namespace {

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
      {std::string(60, 'x'),  // long input: still one line
       "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"},
  };
  for (const auto& c : cases) {
    std::string got = "stale";
    EXPECT_EQ(base64_encode(c.in.data(), c.in.size(), &got), static_cast<int>(c.out.size()));
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST(Base64, DecodesGroupsAndRejectsMalformedOnes) {
  const struct {
    const char* in;
    int result;
    std::string out;
  } cases[] = {
      {"", 0, ""},
      {"Zm9vYmFy", 6, "foobar"},
      {"Zm9vYg==", 4, "foob"},
      {"Zm9vYmE=", 5, "fooba"},
      {"AP/+", 3, std::string("\x00\xff\xfe", 3)},
      {"Zm9v\nYmFy", 3, "foo"},   // a line feed after whole groups ends it
      {"Zm9v*", 3, "foo"},        // so does any non-alphabet character
      {"Zg===", -1, ""},          // the extra "=" starts a group that is too short
      {"Z===", -1, ""},           // three "=" in one group
      {"====", -1, ""},
      {"Zg=a", -1, ""},           // an alphabet character after "="
      {"Zm9vYmF", -1, ""},        // three characters left
      {"Zm9", -1, ""},
      {"Zm\n9v", -1, ""},         // a character outside the alphabet in a group
      {"Zm9*", -1, ""},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_EQ(base64_decode(c.in, &got), c.result) << c.in;
    if (c.result >= 0) {
      EXPECT_EQ(got, c.out) << c.in;
    }
  }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); ++n) {
    std::string enc, dec;
    base64_encode(all.data(), n, &enc);
    ASSERT_EQ(base64_decode(enc.c_str(), &dec), static_cast<int>(n));
    ASSERT_EQ(dec, all.substr(0, n));
  }
}

TEST(Mkhex, WritesLowercaseDigitsAndATerminator) {
  const unsigned char d[16] = {0x00, 0x01, 0x0a, 0x7f, 0x80, 0xab, 0xcd, 0xef,
                               0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x9e};
  char out[34];
  out[32] = 'X';
  out[33] = 'Y';
  mkhex(d, out);
  EXPECT_STREQ(out, "00010a7f80abcdefff102030405060" "9e");
  EXPECT_EQ(out[33], 'Y');
}

// The worked example of RFC 2831, section 4.
TEST(Digest, MatchesThePublishedExample) {
  EXPECT_EQ(SASL_DigestHex("chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh",
                           "OA6MHXh6VqTrRk", "AUTHENTICATE", "imap/elwood.innosoft.com"),
            "d388dad90d4bbd760a152321f2143af7");
  EXPECT_EQ(SASL_DigestHex("chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh",
                           "OA6MHXh6VqTrRk", "", "imap/elwood.innosoft.com"),
            "ea40f60335c427b5527b84dbabcdfffd");
}

TEST(ClientNonce, IsFreshLowercaseAlphanumericOfNineteen) {
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 200; ++i) {
    std::string n = SASL_MakeSecureNonce();
    ASSERT_EQ(n.size(), SASL_CNONCE_LEN);
    for (char c : n) {
      ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << n;
      chars.insert(c);
    }
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 200u);
  // 3800 draws from 36 characters: every one of them turns up.
  EXPECT_EQ(chars.size(), 36u);
}

}  // namespace
