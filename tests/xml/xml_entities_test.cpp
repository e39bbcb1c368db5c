/*
 * Covers the escaping of the five XML special characters and its reverse, first separately and
 * then as a round trip. The last test also sends masked text through the parser, so both functions
 * and the parser's own decoding must agree.
 */
#include <string>

#include "xml/xml_parser.h"
#include "xml_test_support.h"

TEST_F(XmlTest, ReplaceSpecialSyms) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain Привет", "plain Привет"},
      {"&apos;&quot;&lt;&gt;&amp;", "'\"<>&"},
      {"&amp;lt;", "&lt;"},  // no rescan of what was produced
      {"&#60; &#x3C; &nbsp; &AMP;", "&#60; &#x3C; &nbsp; &AMP;"},
      {"&", "&"},
      {"a&am", "a&am"},  // the input ends inside an entity
      {"&&lt;", "&<"},
      {"&lt", "&lt"},
  };
  for (const auto& c : cases) EXPECT_EQ(Replace_Special_Syms(c.in), c.out) << c.in;
}

TEST_F(XmlTest, MaskSpecialSyms) {
  EXPECT_EQ(Mask_Special_Syms("'"), "&apos;");
  EXPECT_EQ(Mask_Special_Syms(""), "");
  EXPECT_EQ(Mask_Special_Syms("Привет, мир"), "Привет, мир");
  EXPECT_EQ(Mask_Special_Syms("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
  // The explicit length carries the zero byte into the view; a plain literal would end at "a".
  EXPECT_EQ(Mask_Special_Syms(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST_F(XmlTest, MaskedTextComesBackThroughTheParser) {
  // The first text already looks escaped: its "&amp;" is masked to "&amp;amp;", and decoding must
  // undo exactly one level.
  const std::string texts[] = {"&amp; is not <b>", "'\"'\"", "x&&lt;y", "Ёлка > 3 && \"да\""};
  for (const std::string& s : texts) {
    EXPECT_EQ(Replace_Special_Syms(Mask_Special_Syms(s)), s);
    std::string m = Mask_Special_Syms(s);
    // Masking covers both kinds of quote, so the same string fits inside the quoted value and
    // between the tags.
    auto t = ParseXml("<body a='" + m + "'>" + m + "</body>");
    ASSERT_TRUE(t) << s;
    EXPECT_EQ(t->text, s);
    EXPECT_STREQ(XML_Get_Attr_Value("a", t->attr.get()), s.c_str());
  }
}
