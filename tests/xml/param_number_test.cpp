/*
 * Pins down two small readers of loosely written input. Get_Param_Value takes one value out of a
 * comma-separated key=value list, its last argument telling whether the value is quoted, and keeps
 * a missing value (nullopt) apart from an empty one. ReadTypedNumber turns typed text into a
 * number, with 0 where there is none.
 */
#include <climits>

#include "xml/text_codec.h"
#include "xml_test_support.h"

TEST(GetParamValue, ReadsKeyValuePairs) {
  const std::string challenge = "realm=\"x\",nonce=\"abc\",qop=\"auth\"";
  EXPECT_EQ(Get_Param_Value(challenge, "nonce", true), "abc");
  EXPECT_EQ(Get_Param_Value(challenge, "qop", true), "auth");
  EXPECT_EQ(Get_Param_Value(challenge, "charset", true), std::nullopt);
  EXPECT_EQ(Get_Param_Value("rspauth=0a1b2c", "rspauth", false), "0a1b2c");
  EXPECT_EQ(Get_Param_Value("a=1,b= 2 ,c", "b", false), " 2 ");     // white space kept
  EXPECT_EQ(Get_Param_Value("xnonce=1,nonce=2", "nonce", false), "1");  // inside a word
  EXPECT_EQ(Get_Param_Value("nonce,nonce=5", "nonce", false), std::nullopt);  // first only
  // The cut piece is "ab with its opening quote; dropping one character at either end leaves a.
  EXPECT_EQ(Get_Param_Value("k=\"ab,c\"", "k", true), "a");  // a comma cuts the value
  EXPECT_EQ(Get_Param_Value("k=x", "k", true), "");
  EXPECT_EQ(Get_Param_Value("k=", "k", false), "");
  EXPECT_EQ(Get_Param_Value("k", "k", false), std::nullopt);
}

TEST(ReadTypedNumber, FollowsTheStrtolRule) {
  const struct {
    const char* in;
    // Digits beyond the int range clamp to the nearest limit instead of wrapping: 2147483648 gives
    // INT_MAX.
    long out;
  } cases[] = {
      {"  12abc", 12},       {"abc", 0},
      {"-3", -3},            {"+7", 7},
      {"\t\n\v\f\r 5", 5},   {"", 0},
      {"- 3", 0},            {"007", 7},
      {"2147483647", INT_MAX}, {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN}, {"-2147483649", INT_MIN},
      {"99999999999999999999999", INT_MAX}, {"-99999999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTypedNumber(c.in), c.out) << c.in;
  EXPECT_EQ(ReadTypedNumber(nullptr), 0);
}
