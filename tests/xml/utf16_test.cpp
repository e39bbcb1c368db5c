/*
 * Checks the conversion from UTF-16 to UTF-8. The length argument works both ways: it goes in as
 * the byte count of the units and comes back as the byte count of the result. Conv does this
 * arithmetic and checks the returned length on every call.
 */
#include <string>

#include "xml/text_codec.h"
#include "xml_test_support.h"

namespace {

std::string Conv(std::u16string_view units, size_t* len_out = nullptr) {
  size_t len = units.size() * 2;
  std::string out = utf16_to_utf8(units.data(), &len);
  EXPECT_EQ(len, out.size());
  if (len_out) *len_out = len;
  return out;
}

}  // namespace

TEST(Utf16ToUtf8, EncodesEachLength) {
  size_t len = 0;
  EXPECT_EQ(Conv(u"\u0041\u0416\u20AC", &len), "\x41\xD0\x96\xE2\x82\xAC");
  EXPECT_EQ(len, 6u);
  // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, hence four bytes.
  EXPECT_EQ(Conv(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Conv(u"\xDBFF\xDFFF"), "\xF4\x8F\xBF\xBF");
  // These are the last and first values around each change of encoded length.
  EXPECT_EQ(Conv(u"\u007F\u0080\u07FF\u0800\uFFFF"),
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
  EXPECT_EQ(Conv(u""), "");
  // A zero unit is data, not an end mark, since the length alone bounds the input.
  std::u16string nul(1, u'\0');
  EXPECT_EQ(Conv(nul), std::string(1, '\0'));
}

TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementAndKeepTheNextUnit) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(Conv(u"\xD83D" u"A"), fffd + "A");            // high then a letter
  EXPECT_EQ(Conv(u"A\xDE00" u"B"), "A" + fffd + "B");     // lone low
  EXPECT_EQ(Conv(u"\xDE00\xD83D"), fffd + fffd);          // low before high
  // The first high half is replaced alone, and the second must still pair with the low half after
  // it.
  EXPECT_EQ(Conv(u"\xD83D\xD83D\xDE00"), fffd + "\xF0\x9F\x98\x80");
  EXPECT_EQ(Conv(u"x\xD83D"), "x" + fffd);                 // high at the end
}

TEST(Utf16ToUtf8, ReadsOnlyTheLengthGiven) {
  const char16_t units[] = {u'a', u'b', 0xD83D, 0xDE00};
  size_t len = 6;  // three units: the pair is cut after its high half
  EXPECT_EQ(utf16_to_utf8(units, &len), "ab\xEF\xBF\xBD");
  EXPECT_EQ(len, 5u);
  len = 0;
  EXPECT_EQ(utf16_to_utf8(units, &len), "");
  EXPECT_EQ(len, 0u);
}
