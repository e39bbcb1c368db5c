/*
 * Tests the conversions between UTF-8 and Windows-1251 and the step from code page bytes to screen
 * text. Three outcomes of convUTF8_to_ANSI_STR are kept apart: converted text, a question mark for
 * a character it cannot express, and nullopt for malformed input. Malformed input also shows one
 * notice, which the simulator records as a box, so the tests read sim::Boxes() to see whether the
 * user was told.
 */
#include <string>

#include "platform/sim/sim.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"
#include "xml_test_support.h"

namespace {

std::string Utf8Of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

}  // namespace

using Utf8AnsiTest = XmlTest;

TEST_F(Utf8AnsiTest, ConvertsTextWindows1251Has) {
  EXPECT_EQ(convUTF8_to_ANSI_STR("Привет, world 42!"), std::string(A1251("Привет, world 42!")));
  EXPECT_EQ(convUTF8_to_ANSI_STR(""), std::string());
  // The 64 letters from U+0410 to U+044F map in one run onto 0xC0..0xFF; U+0430, for example,
  // gives 0xC0 + 0x20 = 0xE0.
  for (char32_t cp = 0x0410; cp <= 0x044F; ++cp)
    EXPECT_EQ(convUTF8_to_ANSI_STR(Utf8Of(cp).c_str()),
              std::string(1, static_cast<char>(0xC0 + (cp - 0x0410))));
  // Characters outside that run have no common offset, so each is listed with its own byte.
  const struct {
    char32_t cp;
    unsigned char b;
  } signs[] = {{0x0401, 0xA8}, {0x0451, 0xB8}, {0x00AB, 0xAB}, {0x00BB, 0xBB}, {0x2116, 0xB9},
               {0x20AC, 0x88}, {0x2014, 0x97}, {0x2026, 0x85}, {0x040E, 0xA1}, {0x0491, 0xB4},
               {0x00A0, 0xA0}, {0x2122, 0x99}, {0x0402, 0x80}, {0x045F, 0x9F}};
  for (const auto& s : signs)
    EXPECT_EQ(convUTF8_to_ANSI_STR(Utf8Of(s.cp).c_str()), std::string(1, static_cast<char>(s.b)))
        << std::hex << static_cast<unsigned>(s.cp);
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(Utf8AnsiTest, OtherWellFormedCharactersBecomeQuestionMarks) {
  // Latin-1 letter, CJK, an emoji between letters, U+FFFF (never 0x98),
  // an overlong slash and an encoded surrogate (never ASCII or a letter).
  EXPECT_EQ(convUTF8_to_ANSI_STR("\xC3\xA4 \xE4\xB8\xAD \xD0\xB0\xF0\x9F\x98\x80\xD0\xB1"),
            std::string("? ? ") + A1251("а?б"));
  EXPECT_EQ(convUTF8_to_ANSI_STR("\xEF\xBF\xBF"), "?");
  // Two overlong forms, of two and three bytes, give one question mark each, not one per byte.
  EXPECT_EQ(convUTF8_to_ANSI_STR("\xC0\xAF\xE0\x80\xAF"), "??");
  EXPECT_EQ(convUTF8_to_ANSI_STR("\xED\xA0\x80"), "?");
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(Utf8AnsiTest, MalformedInputConvertsNothingAndTellsTheUser) {
  const struct {
    const char* in;
    const char* msg;
  } cases[] = {
      {"abc\xD0", "Bad UTF-8 Encoding encountered (chr2<0x80)"},      // ends after a lead
      {"\xD0z", "Bad UTF-8 Encoding encountered (chr2<0x80)"},        // lead then ASCII
      {"\xD0\xD0\x90", "Bad UTF-8 Encoding encountered (chr2<0x80)"}, // lead then lead
      {"\x90\xD0\x90", "Bad UTF-8 Encoding encountered (chr<0xC0)"},  // starts with a continuation
      {"\xD0\x90\x90", "Bad UTF-8 Encoding encountered (chr<0xC0)"},  // one too many
      {"\xE2\x82", "Bad UTF-8 Encoding encountered"},                 // three-byte, cut
      {"\xE2\x82z", "Bad UTF-8 Encoding encountered"},
      {"\xF0\x9F\x98", "Bad UTF-8 Encoding encountered"},             // four-byte, cut
      {"\xF0\x9F\x98z", "Bad UTF-8 Encoding encountered"},
      {"\xFF\x80\x80\x80", "Bad UTF-8 Encoding encountered"},         // no such lead byte
  };
  for (const auto& c : cases) {
    // Without this, boxes of earlier cases would add up and the count of one below would fail.
    sim::ClearBoxes();
    // Even a good start such as "abc" is discarded: the result is all or nothing.
    EXPECT_EQ(convUTF8_to_ANSI_STR(c.in), std::nullopt) << c.msg;
    ASSERT_EQ(sim::Boxes().size(), 1u) << c.msg;
    EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Notice);
    EXPECT_EQ(sim::Boxes()[0].flag, 1);
    EXPECT_EQ(sim::Boxes()[0].text_1251, c.msg);
  }
  // The last malformed case left its notice behind; it has to go before the check that null input,
  // though also nullopt, raises none.
  sim::ClearBoxes();
  EXPECT_EQ(convUTF8_to_ANSI_STR(nullptr), std::nullopt);
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(Utf8AnsiTest, Ansi2Utf8AndAscii2ws) {
  // The length counts code page bytes, one per character: 12 here, although the UTF-8 result is
  // longer.
  EXPECT_EQ(ANSI2UTF8(A1251("Привет №1 ёЁ"), 12), "Привет №1 ёЁ");
  // A length beyond the three letters adds nothing to the result.
  EXPECT_EQ(ANSI2UTF8(A1251("Дом"), 6), "Дом");
  EXPECT_EQ(ANSI2UTF8("abcdef", 3), "abc");  // the 16-bit text holds 3 characters
  EXPECT_EQ(ANSI2UTF8("", 0), "");

  plat::WSHDR ws = plat::AllocWS(16);
  ascii2ws(ws, "old text");
  // On its way to the screen 0xAB becomes '<', whereas the table above pairs the same byte with
  // U+00AB.
  ascii2ws(ws, std::string(A1251("Я")) + "\xAB");  // replaces what was there
  EXPECT_EQ(ws.s, u"Я<");
}
