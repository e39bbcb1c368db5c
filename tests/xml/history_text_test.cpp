// History record texts: Windows-1251 with numeric references for what the
// code page lacks, an '&' before '#' written as a reference, and the way back.
#include <gtest/gtest.h>

#include <string>

#include "xml/ansi_literal.h"
#include "xml/history_text.h"

namespace {

TEST(HistoryText, EmojiAndOtherCharactersRoundTrip) {
  struct Case {
    std::string utf8, record;
  } cases[] = {
      {"hi 😀", "hi &#128512;"},
      {"Привет €", A1251("Привет €")},
      {"中文", "&#20013;&#25991;"},
      {"a & b", "a & b"},
      {"&#128512; typed", "&#38;#128512; typed"},  // a literal reference stays literal
      {"&amp; &#", "&amp; &#38;#"},
      {"👍🏽 ✓", "&#128077;&#127997; &#10003;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(History_EncodeText(c.utf8), c.record) << c.utf8;
    EXPECT_EQ(History_DecodeText(c.record), c.utf8) << c.utf8;
  }
}

TEST(HistoryText, MalformedBytesAndStrayAmpersands) {
  EXPECT_EQ(History_EncodeText("a\xFF" "b\xE2\x82"), "a&#65533;b&#65533;&#65533;");
  EXPECT_EQ(History_EncodeText("\xED\xA0\x80"), "&#65533;");  // a surrogate in UTF-8
  // A reader of a hand-edited file: what is no reference stays as it is.
  EXPECT_EQ(History_DecodeText("a & b &#x41; &#99999999999;"), "a & b &#x41; &#99999999999;");
}

}  // namespace
