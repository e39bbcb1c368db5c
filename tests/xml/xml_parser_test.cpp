#include <string>
#include <vector>

#include "xml_test_support.h"

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

TEST_F(XmlTest, ElementWithAttributesChildrenAndDroppedText) {
  auto t = ParseXml("<a x='1' y=\"2\"><e/>hi<c>t</c></a>");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "a");
  EXPECT_THAT(AttrList(t.get()), ElementsAre("x=1", "y=2"));
  EXPECT_FALSE(t->text);  // the empty-element tag follows the start tag directly
  EXPECT_THAT(ChildNames(t.get()), ElementsAre("e", "c"));
  EXPECT_FALSE(t->subnode->text);  // "hi" follows an empty-element tag: dropped
  EXPECT_EQ(t->subnode->next->text, "t");
  EXPECT_FALSE(t->next);
}

TEST_F(XmlTest, TextKeepsWhiteSpaceAndDecodesOnlyTheFiveEntities) {
  auto t = ParseXml("<a>\n  <b>x &amp; y &lt;z&gt; &#65; &nbsp; &apos;&quot;</b></a>");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "\n  ");
  EXPECT_EQ(t->subnode->text, "x & y <z> &#65; &nbsp; '\"");
}

TEST_F(XmlTest, AttributeValues) {
  // Entities decoded; any byte allowed (UTF-8 included); an empty value is
  // present with no value; the other kind of quote is data.
  auto t = ParseXml("<a n='&lt;Пётр&amp;co&gt;' e='' m=\"x'\"/>");
  ASSERT_TRUE(t);
  EXPECT_THAT(AttrList(t.get()), ElementsAre("n=<Пётр&co>", "e", "m=x'"));
  EXPECT_EQ(XML_Get_Attr_Value("e", t->attr.get()), nullptr);
  EXPECT_EQ(XML_Get_Attr_Value("q", t->attr.get()), nullptr);
  EXPECT_STREQ(XML_Get_Attr_Value("n", t->attr.get()), "<Пётр&co>");
}

// Names and values are found many bytes at a time: every length across
// those strides, the stopping byte at every place, and a packet that ends
// inside the stretch.
TEST_F(XmlTest, NamesAndValuesOfEveryLength) {
  for (size_t n = 1; n <= 40; ++n) {
    std::string name = "n";
    for (size_t i = 1; i < n; ++i) name += "aZ9_-:"[i % 6];
    std::string value(n, 'v');
    std::string xml = "<" + name + " " + name + "='" + value + "'>" + value + "</" + name + ">";
    auto t = ParseXml(xml);
    ASSERT_TRUE(t) << n;
    EXPECT_EQ(t->name, name);
    EXPECT_THAT(AttrList(t.get()), ElementsAre(name + "=" + value));
    EXPECT_EQ(t->text, value);
    // The value cut short by the packet: the element is never made.
    EXPECT_FALSE(ParseExact(xml, name.size() * 2 + 4 + n - 1)) << n;
    // A name stopped by a byte no name holds.
    EXPECT_FALSE(ParseXml("<" + name + "!>")) << n;

    for (size_t at = 0; at < n; ++at) {
      std::string with_amp = value.substr(0, at) + "&amp;" + value.substr(at + 1);
      std::string expect = value.substr(0, at) + "&" + value.substr(at + 1);
      auto u = ParseXml("<a k='" + with_amp + "'>" + with_amp + "</a>");
      ASSERT_TRUE(u);
      EXPECT_THAT(AttrList(u.get()), ElementsAre("k=" + expect)) << n << " " << at;
      EXPECT_EQ(u->text, expect);
      // The other quote at every place is data; the value's own ends it.
      std::string with_quot = value.substr(0, at) + "\"" + value.substr(at + 1);
      auto q = ParseXml("<a k='" + with_quot + "' j=\"" + value.substr(0, at) + "'\"/>");
      ASSERT_TRUE(q);
      EXPECT_THAT(AttrList(q.get()),
                  ElementsAre("k=" + with_quot, "j=" + value.substr(0, at) + "'"));
    }
  }
}

TEST_F(XmlTest, DeclarationThenOpenStreamHeader) {
  auto t = ParseXml(
      "<?xml version='1.0' encoding=\"UTF-8\" ?>\n<stream:stream xmlns='jabber:client' "
      "id='4711'>");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "stream:stream");
  EXPECT_THAT(AttrList(t.get()), ElementsAre("xmlns=jabber:client", "id=4711"));
  EXPECT_FALSE(t->subnode);
  EXPECT_FALSE(t->next);
  EXPECT_FALSE(t->text);
}

TEST_F(XmlTest, TopLevelSiblingsAndLooseEndTags) {
  // Elements after the root's end are its siblings; end tags are never
  // compared with the open element and extra ones change nothing; text
  // after an end tag is dropped.
  auto t = ParseXml("<a/><b></b></x></y>tail<c><d></wrong><e/></c>");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "a");
  ASSERT_TRUE(t->next);
  EXPECT_EQ(t->next->name, "b");
  EXPECT_FALSE(t->next->text);
  ASSERT_TRUE(t->next->next);
  const XMLNode* c = t->next->next.get();
  EXPECT_EQ(c->name, "c");
  EXPECT_THAT(ChildNames(c), ElementsAre("d", "e"));
  EXPECT_FALSE(c->next);
}

TEST_F(XmlTest, WhiteSpaceInsideTags) {
  auto t = ParseXml("  \r\n\t<? xml v='1' ?>< a  k = \"v\" ><b\t/></ a >");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "a");
  EXPECT_THAT(AttrList(t.get()), ElementsAre("k=v"));
  EXPECT_THAT(ChildNames(t.get()), ElementsAre("b"));
}

// Values in either kind of quote hold the other kind, and '>', '<' and '/'
// as well, as the framer reads them.
TEST_F(XmlTest, ValueEndsAtTheQuoteThatOpenedIt) {
  const struct {
    const char* xml;
    Strings attrs;
  } cases[] = {
      {"<item jid=\"a@x\" name=\"Ann's phone\"/>", {"jid=a@x", "name=Ann's phone"}},
      {"<item name='say \"hi\"' jid='b@x'/>", {"name=say \"hi\"", "jid=b@x"}},
      {"<a x=\"'\" y='\"'/>", {"x='", "y=\""}},
      {"<a x=\"it's > 'that' </a>\" y = 'z'></a>", {"x=it's > 'that' </a>", "y=z"}},
      {"<a x=\"&apos;'&quot;\" y='&quot;\"&apos;'/>", {"x=''\"", "y=\"\"'"}},
      {"<a x=\"''\"/>", {"x=''"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    size_t stopped = 0;
    XmlTree t = ParseXml(c.xml, &stopped);
    ASSERT_TRUE(t);
    EXPECT_EQ(AttrList(t.get()), c.attrs);
    EXPECT_FALSE(t->subnode);
    EXPECT_EQ(stopped, std::strlen(c.xml));
  }
  // A value whose own quote never comes takes the rest of the packet: no
  // element.
  EXPECT_FALSE(ParseXml("<a v=\"it's'/><b/>"));
}

// Markup that makes no element: comments, processing instructions (the
// XML declaration among them), other "<!" markup and CDATA sections are
// passed over; a CDATA section's content is data as written, and data
// around such markup is joined.
struct MarkupCase {
  const char* xml;
  Strings top;
  Strings children;
  const char* first_text;
};

TEST_F(XmlTest, MarkupThatMakesNoElement) {
  const MarkupCase cases[] = {
      {"<a><b>t</b><!-- c --><d/></a>", {"a"}, {"b", "d"}, nullptr},
      {"<a>x<!-- <b/> -- > - ' \" -->y</a>", {"a"}, {}, "xy"},
      {"<a>x<![CDATA[<b>&amp;'\"]]>y&amp;</a>", {"a"}, {}, "x<b>&amp;'\"y&"},
      {"<a><![CDATA[]]]]></a>", {"a"}, {}, "]]"},
      {"<a><![CDATA[]]></a>", {"a"}, {}, nullptr},
      {"<a>1<?pi '?'>?>2<!DOCTYPE x>3</a>", {"a"}, {}, "123"},
      {"<a><b/><![CDATA[dropped]]>dropped</a>", {"a"}, {"b"}, nullptr},
      {"<a><!--x-->t</a>", {"a"}, {}, "t"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", {"a"}, {}, nullptr},
      {"<?xml?><a/>", {"a"}, {}, nullptr},
      {"<?php echo 1 ?><a/>", {"a"}, {}, nullptr},
      {"<!DOCTYPE a><a/>", {"a"}, {}, nullptr},
      {"<!----><a/><!-- between --><b/>", {"a", "b"}, {}, nullptr},
      {"<a>x<!--never closed</a>", {"a"}, {}, nullptr},  // data at the end is dropped
      {"<a>x<![CDATA[never closed</a>", {"a"}, {}, nullptr},
  };
  for (const MarkupCase& c : cases) {
    SCOPED_TRACE(c.xml);
    size_t stopped = 0;
    XmlTree t = ParseXml(c.xml, &stopped);
    EXPECT_EQ(stopped, std::strlen(c.xml));
    Strings top;
    for (const XMLNode* n = t.get(); n; n = n->next.get()) top.push_back(n->name);
    EXPECT_EQ(top, c.top);
    if (!t) continue;
    EXPECT_EQ(ChildNames(t.get()), c.children);
    if (c.first_text)
      EXPECT_EQ(t->text, c.first_text);
    else
      EXPECT_FALSE(t->text);
  }
}

// Inputs whose parse stops; the names of the top-level chain and the
// children of the first element that survive, or nothing at all, and the
// offset of the byte that stopped it.
struct StopCase {
  const char* xml;
  Strings top;
  Strings children;
  size_t stopped_at;
};

TEST_F(XmlTest, StopsAtWhatItDoesNotKnow) {
  const StopCase cases[] = {
      {"x<a/>", {}, {}, 0},                            // data before the first tag
      {"<a b><c/></a>", {}, {}, 4},                    // attribute without a value
      {"<a b=c/>", {}, {}, 5},                         // unquoted value
      {"<\xC3\xA4/>", {}, {}, 1},                      // non-ASCII name
      {"<a><b/ ></a>", {"a"}, {}, 6},                  // space after the slash
      {"<a><b c='1'\"/></a>", {"a"}, {}, 11},          // stray quote in a tag
      {"<a/><1/>", {"a"}, {}, 5},                      // name starting with a digit
      {"<a><b c=\"1\" d=\"x'/></a>", {"a"}, {}, 23},  // the value never ends: all read
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.xml);
    size_t stopped = 0;
    XmlTree t = ParseXml(c.xml, &stopped);
    EXPECT_EQ(stopped, c.stopped_at);
    Strings top;
    for (const XMLNode* n = t.get(); n; n = n->next.get()) top.push_back(n->name);
    EXPECT_EQ(top, c.top);
    if (!t) continue;
    EXPECT_EQ(ChildNames(t.get()), c.children);
    EXPECT_FALSE(t->text);
  }
}

TEST_F(XmlTest, EmptyInputAndTheLengthGiven) {
  EXPECT_EQ(XMLDecode("<a/>", 0), nullptr);
  EXPECT_EQ(XMLDecode(nullptr, 5), nullptr);
  // Only the given bytes count: the rest of the string is never looked at,
  // and text still being collected at the end is dropped.
  auto t = ParseExact("<a>text</a><b/>", 7);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "a");
  EXPECT_FALSE(t->text);
  EXPECT_FALSE(t->next);
}

TEST_F(XmlTest, EveryPrefixParsesWithinItsLength) {
  const std::string xml =
      "<?xml version='1.0'?><iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
      "<item jid='a@b.c' name='A &amp; B' subscription='both'><group>Друзья</group></item>"
      "<item jid='d@e.f'/></query></iq><presence from='x@y'/>";
  size_t last_count = 0;
  for (size_t len = 1; len <= xml.size(); ++len) {
    auto t = ParseExact(xml, len);  // exact-size copy: ASan sees any overread
    size_t count = 0;
    std::vector<const XMLNode*> todo;
    if (t) todo.push_back(t.get());
    while (!todo.empty()) {
      const XMLNode* n = todo.back();
      todo.pop_back();
      ++count;
      if (n->next) todo.push_back(n->next.get());
      if (n->subnode) todo.push_back(n->subnode.get());
    }
    ASSERT_GE(count, last_count) << "prefix " << len;
    last_count = count;
  }
  EXPECT_EQ(last_count, 6u);
}

TEST_F(XmlTest, OpenElementStackHoldsAtMost256) {
  std::string deep;
  for (int i = 0; i < 256; ++i) deep += "<d>";
  std::string xml = deep + "<over/><x/>";
  auto t = ParseXml(xml);
  ASSERT_TRUE(t);
  int depth = 0;
  const XMLNode* n = t.get();
  for (; n->subnode; n = n->subnode.get()) ++depth;
  EXPECT_EQ(depth, 255);  // 256 elements open, the 257th stopped the parse
  EXPECT_EQ(n->name, "d");
  EXPECT_FALSE(n->next);

  // Closing and reopening keeps the depth bounded without stopping.
  std::string wide = "<r>";
  for (int i = 0; i < 1000; ++i) wide += "<c><d/></c>";
  wide += "</r>";
  auto w = ParseXml(wide);
  ASSERT_TRUE(w);
  EXPECT_EQ(ChildNames(w.get()).size(), 1000u);
}

TEST_F(XmlTest, TagsOfNoElementDropTheirAttributes) {
  auto t = ParseXml("<a></a x='1'><?pi k='v'?><b/>");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->next);
  EXPECT_EQ(t->next->name, "b");
  EXPECT_FALSE(t->next->attr);
}

TEST_F(XmlTest, EachCallStartsFromAnEmptyTree) {
  auto first = ParseXml("<a><b/>");
  auto second = ParseXml("<c/>");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->name, "c");
  EXPECT_FALSE(second->next);
  EXPECT_THAT(ChildNames(first.get()), ElementsAre("b"));
  DestroyTree(nullptr);  // only resets
}

TEST_F(XmlTest, ChildLookups) {
  auto t = ParseXml(
      "<query><item jid='a'/><group/><item jid='b' name='B'><item jid='c'/></item>"
      "<item jid='c'/></query>");
  ASSERT_TRUE(t);
  EXPECT_EQ(XML_Get_Child_Node_By_Name(t.get(), "query"), nullptr);  // not itself
  XMLNode* first = XML_Get_Child_Node_By_Name(t.get(), "item");
  ASSERT_TRUE(first);
  EXPECT_STREQ(XML_Get_Attr_Value("jid", first->attr.get()), "a");
  EXPECT_EQ(XML_Get_Child_Node_By_Name(t.get(), "ITEM"), nullptr);

  XMLNode* b = XML_Get_Child_Node_By_Name_And_Attr(t.get(), "item", "jid", "b");
  ASSERT_TRUE(b);
  EXPECT_STREQ(XML_Get_Attr_Value("name", b->attr.get()), "B");
  // The later direct child, not the grandchild under b.
  XMLNode* c = XML_Get_Child_Node_By_Name_And_Attr(t.get(), "item", "jid", "c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c, b->next.get());
  EXPECT_EQ(XML_Get_Child_Node_By_Name_And_Attr(t.get(), "item", "jid", "z"), nullptr);
  EXPECT_EQ(XML_Get_Child_Node_By_Name_And_Attr(t.get(), "group", "jid", "a"), nullptr);
  EXPECT_EQ(XML_Get_Child_Node_By_Name(nullptr, "item"), nullptr);
}

TEST_F(XmlTest, AttrLookupSkipsUnnamedAndTakesTheFirstMatch) {
  XMLAttr a;
  a.value = "unnamed";
  a.next = std::make_unique<XMLAttr>();
  a.next->name = "k";
  a.next->value = "1";
  a.next->next = std::make_unique<XMLAttr>();
  a.next->next->name = "k";
  a.next->next->value = "2";
  EXPECT_STREQ(XML_Get_Attr_Value("k", &a), "1");
  EXPECT_EQ(XML_Get_Attr_Value("", &a), nullptr);
  EXPECT_EQ(XML_Get_Attr_Value("k", nullptr), nullptr);
}

// The one-walk lookups answer what the single lookups answer for each
// name: the first of the name, none for an empty value or a missing name.
TEST_F(XmlTest, SeveralNamesInOneWalkAnswerAsOneByOne) {
  auto t = ParseXml(
      "<p a='1' b='' a='2' c='3' d='4'><x>one</x><y/><x>two</x><z>three</z><w/></p>");
  ASSERT_TRUE(t);
  static constexpr std::string_view names[] = {"c", "a", "b", "missing", "d", "z", "x"};
  constexpr size_t n = sizeof names / sizeof *names;
  const char* values[n];
  XMLNode* children[n];
  XML_Get_Attr_Values(t->attr.get(), names, values);
  XML_Get_Children(t.get(), names, children);
  for (size_t i = 0; i < n; ++i) {
    const std::string name(names[i]);
    const char* one = XML_Attr(t.get(), name.c_str());
    EXPECT_EQ(values[i] ? std::string(values[i]) : "(none)", one ? std::string(one) : "(none)") << name;
    EXPECT_EQ(children[i], XML_Get_Child_Node_By_Name(t.get(), name.c_str())) << name;
  }
  EXPECT_STREQ(values[1], "1");
  EXPECT_STREQ(XML_Text(children[6]), "one");
  XML_Get_Children(nullptr, names, children);
  for (XMLNode* c : children) EXPECT_EQ(c, nullptr);
}

TEST_F(XmlTest, LongChainsAndDeepTreesReleaseWithoutRecursion) {
  // Far beyond what a recursive release could take on the stack.
  constexpr int kCount = 1000000;
  auto root = std::make_unique<XMLNode>();
  XMLNode* n = root.get();
  for (int i = 0; i < kCount; ++i) {
    n->subnode = std::make_unique<XMLNode>();
    n->subnode->next = std::make_unique<XMLNode>();
    n = n->subnode.get();
  }
  XMLAttr* a = nullptr;
  root->attr = std::make_unique<XMLAttr>();
  a = root->attr.get();
  for (int i = 0; i < kCount; ++i) {
    a->next = std::make_unique<XMLAttr>();
    a = a->next.get();
  }
  DestroyTree(root.release());

  std::string many;
  for (int i = 0; i < 20000; ++i) many += "<p/>";
  auto t = ParseXml(many);
  size_t count = 0;
  for (const XMLNode* p = t.get(); p; p = p->next.get()) ++count;
  EXPECT_EQ(count, 20000u);
}

// A parsed tree's long texts live in its arena: a text moved or copied out
// of the tree owns its bytes and outlives the tree, whatever is parsed next.
TEST_F(XmlTest, TextsTakenFromATreeOutliveIt) {
  const std::string value = "a value longer than fifteen bytes";
  const std::string text = "a text longer than fifteen bytes";
  auto t = ParseXml("<a k='" + value + "' s='short'>" + text + "</a>");
  ASSERT_TRUE(t);
  CompactText moved_value = std::move(t->attr->value);
  CompactText moved_text;
  moved_text = std::move(t->text);
  CompactText copied = t->attr->next->value;
  std::string name = t->attr->name;
  t.reset();
  auto other = ParseXml("<b k='" + std::string(200, 'x') + "'>" + std::string(200, 'y') + "</b>");
  ASSERT_TRUE(other);
  EXPECT_EQ(moved_value, value);
  EXPECT_EQ(moved_text, text);
  EXPECT_EQ(copied, "short");
  EXPECT_EQ(name, "k");
}

// Every node, attribute and text of a tree, in document order, each read
// up to its terminator, as the handlers read them.
std::string TreeText(const XMLNode* n) {
  std::string out;
  std::vector<std::pair<const XMLNode*, int>> todo;
  if (n) todo.push_back({n, 0});
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    out += std::to_string(depth) + "<" + node->name.c_str();
    for (const XMLAttr* a = node->attr.get(); a; a = a->next.get())
      out += std::string(" [") + a->name.c_str() + (a->value ? std::string("=") + a->value.c_str() : "") + "]";
    out += node->text ? std::string("{") + node->text.c_str() + "}" : "";
    if (node->next) todo.push_back({node->next.get(), depth});
    if (node->subnode) todo.push_back({node->subnode.get(), depth + 1});
  }
  return out;
}

// Parsing in place gives the tree a copy gives, on every prefix of packets
// that exercise each place a text is terminated or decoded in place.
TEST_F(XmlTest, InPlaceParseGivesTheSameTree) {
  const std::vector<std::string> packets = {
      "<iq type='result' id='r1'><query xmlns='jabber:iq:roster'><item jid='a@b.c' "
      "name='A &amp; B &lt;C&gt;' subscription='both'><group>Друзья &quot;1&quot;</group></item>"
      "<item jid=\"d@e.f\" name=\"it's\"/></query></iq>",
      "<m>one<!-- c -->two<![CDATA[<three>]]>four &amp; five<?pi x?>six</m><n a='1'/>",
      "<a  b = 'x' c=\"y\" ></a ><b/>text<c>&apos;</c>",
      "<a b='1'><c d='open",
      "<a><b>&amp;</b><c>x<d/>y</c>z</a>",
      "<a b='1' = 'x'/>",
  };
  for (const std::string& xml : packets) {
    for (size_t len = 1; len <= xml.size(); ++len) {
      const std::string want = TreeText(ParseExact(xml, len).get());
      auto buf = std::make_unique<char[]>(len);  // exact size: ASan sees any overread
      std::memcpy(buf.get(), xml.data(), len);
      XmlTree t(XMLDecodeInPlace(buf.get(), len));
      ASSERT_EQ(TreeText(t.get()), want) << xml.substr(0, len);
    }
  }
  EXPECT_EQ(XMLDecodeInPlace(nullptr, 3), nullptr);
}
