#include "xml/text_codec.h"
#include "xml_test_support.h"

TEST(Char8to16, MapsTheWholeByteRange) {
  // 0x80..0xBF, eight bytes a row.
  const char16_t upper[64] = {
      0x005F, 0x005F, 0x0027, 0x005F, 0x0022, 0x003A, 0x002B, 0x002B,
      0x005F, 0x0025, 0x005F, 0x003C, 0x005F, 0x005F, 0x005F, 0x005F,
      0x005F, 0x0027, 0x0027, 0x0022, 0x0022, 0x0007, 0x002D, 0x002D,
      0x005F, 0x0054, 0x005F, 0x003E, 0x005F, 0x005F, 0x005F, 0x005F,
      0x00A0, 0x040E, 0x045E, 0x005F, 0x00A4, 0x0413, 0x00A6, 0x0015,
      0x0401, 0x0063, 0x0404, 0x003C, 0x00AC, 0x002D, 0x0052, 0x0407,
      0x00B0, 0x002B, 0x0049, 0x0069, 0x0433, 0x0447, 0x0014, 0x00B7,
      0x0451, 0x2116, 0x0454, 0x003E, 0x005F, 0x005F, 0x005F, 0x0457,
  };
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(char8to16(static_cast<unsigned char>(b)), b);
  for (int b = 0x80; b < 0xC0; ++b)
    EXPECT_EQ(char8to16(static_cast<unsigned char>(b)), upper[b - 0x80]) << std::hex << b;
  for (int b = 0xC0; b <= 0xFF; ++b)
    EXPECT_EQ(char8to16(static_cast<unsigned char>(b)), b + 0x350) << std::hex << b;
}

// The "%t" format and the format text itself show every byte as char8to16
// does, so a text looks the same whichever way it reaches the screen.
TEST(Char8to16, FormatShowsEveryByteTheSameWay) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  plat::WSHDR viaT(512), viaFormat(512), viaAscii(512);
  plat::wsprintf(viaT, "%t", all);
  std::string fmt;
  for (char c : all)
    if (c != '%') fmt.push_back(c);
  plat::wsprintf(viaFormat, fmt.c_str());
  ascii2ws(viaAscii, all);
  ASSERT_EQ(viaT.s.size(), 255u);
  for (int b = 1; b < 256; ++b) {
    const char16_t want = char8to16(static_cast<unsigned char>(b));
    EXPECT_EQ(viaT.s[b - 1], want) << std::hex << b;
    EXPECT_EQ(viaAscii.s[b - 1], want) << std::hex << b;
  }
  ASSERT_EQ(viaFormat.s.size(), 254u);
  for (size_t i = 0; i < fmt.size(); ++i)
    EXPECT_EQ(viaFormat.s[i], char8to16(static_cast<unsigned char>(fmt[i]))) << i;
  // Two that differed before: the euro sign and the guillemet.
  plat::wsprintf(viaT, "%t", std::string("\x88\xAB"));
  EXPECT_EQ(viaT.s, u"_<");
}
