/*
 * Checks the wide strings: formatting, editing and the conversions to and from UTF-8 and
 * Windows-1251. The tests fill a WSHDR of a chosen capacity, call one function and compare its
 * UTF-16 text. Two rules run through them: text beyond the capacity is cut, and input that cannot
 * be converted becomes a replacement character.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "xml/ansi_literal.h"

using namespace plat;

namespace {

// Cuts to cap by hand, because assigning to s directly goes past the functions that respect the
// capacity.
WSHDR W(const std::u16string& s, size_t cap = 64) {
  WSHDR w(cap);
  w.s = s.substr(0, cap);
  return w;
}

TEST(WText, FormatDirectives) {
  sim::Reset();
  WSHDR name = W(u"Вася");
  WSHDR out = AllocWS(64);
  wsprintf(out, "%t|%w|%d|%c|%%", A1251("Привет"), name, -42, u'Ж');
  EXPECT_EQ(out.s, u"Привет|Вася|-42|Ж|%");
  // Byte C0 is the Cyrillic А in Windows-1251; the z ends the hex escape.
  wsprintf(out, "%s:%02d", "\xC0z", 7);  // %s takes bytes one by one
  EXPECT_EQ(out.s, u"Аz:07");
  // An argument of the wrong kind prints nothing; a missing one too.
  wsprintf(out, "[%d][%w][%t]", "text", 5, name);
  EXPECT_EQ(out.s, u"[][][]");
  wsprintf(out, "%d %d %w", 1);
  EXPECT_EQ(out.s, u"1  ");
  // Unknown directives stand for themselves; a trailing '%' too.
  wsprintf(out, "%q%", 1);
  EXPECT_EQ(out.s, u"%q%");
}

TEST(WText, FormatCutsToCapacityAndAllowsItselfAsArgument) {
  sim::Reset();
  WSHDR out = AllocWS(5);
  wsprintf(out, "%d", 1234567);
  EXPECT_EQ(out.s, u"12345");
  WSHDR pair = AllocWS(3);
  // "ab" leaves one free unit, and the emoji needs two.
  wsprintf(pair, "ab%w", W(u"\U0001F600"));  // the pair does not fit whole
  EXPECT_EQ(pair.s, u"ab");
  WSHDR self = W(u"xy", 10);
  // The target is also read, so its old text must survive until both arguments are expanded.
  wsprintf(self, "%w%w", self, self);
  EXPECT_EQ(self.s, u"xyxy");
}

TEST(WText, EditingRespectsCapacity) {
  sim::Reset();
  WSHDR w = AllocWS(4);
  for (char16_t c : std::u16string(u"abcdef")) wsAppendChar(w, c);
  EXPECT_EQ(w.s, u"abcd");
  wsRemoveChars(w, 1, 2);
  EXPECT_EQ(w.s, u"ad");
  wsInsertChar(w, u'X', 1);
  wsInsertChar(w, u'Y', 99);  // past the end: appended
  EXPECT_EQ(w.s, u"aXdY");
  wsInsertChar(w, u'Z', 0);   // full: nothing
  EXPECT_EQ(w.s, u"aXdY");
  wsRemoveChars(w, 3, 100);
  wsRemoveChars(w, 10, 1);
  EXPECT_EQ(w.s, u"aXd");
  WSHDR small = AllocWS(2);
  wstrcpy(small, w);
  EXPECT_EQ(small.s, u"aX");
  // "aXd" fills 3 of 4 units, so only the 1 fits.
  wstrcat(w, W(u"12345"));
  EXPECT_EQ(w.s, u"aXd1");
  CutWSTR(w, 2);
  EXPECT_EQ(w.s, u"aX");
  EXPECT_EQ(wstrlen(w), 2u);
}

TEST(WText, Utf8RoundTripAndMalformedInput) {
  sim::Reset();
  WSHDR w = AllocWS(32);
  utf8_2ws(w, "aЖ€\xF0\x9F\x98\x80", 32);
  EXPECT_EQ(w.s, u"aЖ€\U0001F600");
  EXPECT_EQ(ws_2utf8(w, 100), "aЖ€\xF0\x9F\x98\x80");
  // Cut at a character: 1 + 2 + 3 bytes fit in 8, the 4-byte one does not.
  EXPECT_EQ(ws_2utf8(w, 8), "aЖ€");
  // Ж would end at byte 3, past the limit of 2.
  EXPECT_EQ(ws_2utf8(w, 2), "a");
  // The overlong pair gives one mark per byte, the encoded surrogate one for its whole sequence.
  struct Case {
    std::string in;
    std::u16string want;
  } cases[] = {
      {"\xFF" "a", u"\uFFFD" "a"},
      {"\xC3", u"\uFFFD"},                 // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong
      {"\xED\xA0\x80z", u"\uFFFDz"},       // an encoded surrogate
      {"\xE2\x82", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    utf8_2ws(w, c.in, 32);
    EXPECT_EQ(w.s, c.want) << c.in;
  }
  utf8_2ws(w, "abcdef", 3);
  EXPECT_EQ(w.s, u"abc");
  // Half a surrogate pair has no UTF-8 form and comes out as U+FFFD.
  WSHDR lone = W(u"a\xD800");
  EXPECT_EQ(ws_2utf8(lone, 10), "a\xEF\xBF\xBD");
}

TEST(WText, Cp1251Conversions) {
  sim::Reset();
  // The byte must come back unchanged after going through Unicode.
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;  // unused in Windows-1251
    char16_t u = Cp1251ToUnicode(static_cast<unsigned char>(b));
    EXPECT_EQ(UnicodeToCp1251(u), b) << b;
  }
  EXPECT_EQ(Cp1251ToUnicode(0x98), u'?');
  EXPECT_EQ(UnicodeToCp1251(u'\u4E2D'), '?');
  WSHDR w = AllocWS(10);
  str_2ws(w, A1251("Файл.txt"), 10);
  EXPECT_EQ(w.s, u"Файл.txt");
  EXPECT_EQ(ws_2str(w, 4), std::string(A1251("Файл")));
}

}  // namespace
