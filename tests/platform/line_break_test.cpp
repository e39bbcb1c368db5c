// The one line breaker: every width rule as a table, with one-unit glyphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/line_break.h"

namespace {

using Lines = std::vector<std::u16string>;

int Unit(char16_t) { return 1; }

TEST(LineBreak, Rules) {
  const struct {
    std::u16string text;
    int width;
    Lines want;
  } cases[] = {
      {u"abcd", 4, {u"abcd"}},                  // exactly the width fits
      {u"abcde", 4, {u"abcd", u"e"}},           // one more breaks
      {u"ab cd", 4, {u"ab", u"cd"}},            // at the last space, which goes
      {u"a\r\nb", 10, {u"a", u"b"}},            // CR dropped, LF ends the line
      {u"a\n", 10, {u"a"}},                     // no empty last line
      {u"", 10, {u""}},                         // an empty text is one line
      {u"a\n\nb", 10, {u"a", u"", u"b"}},       // an empty line in between
      {u"a\U0001F600", 1, {u"a", u"\U0001F600"}},  // a pair is never split
      {u"abc", 0, {u"a", u"b", u"c"}},          // wider than the width: one a line
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::internal::BreakLines(c.text, c.width, Unit), c.want)
        << std::string(c.text.begin(), c.text.end());
}

}  // namespace
