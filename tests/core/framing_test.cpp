// Framing of the incoming stream into top-level elements.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/framing.h"
#include "core/reference_framer.h"

namespace {

using Packets = std::vector<std::string>;

constexpr char kDecl[] = "<?xml version='1.0'?>";
constexpr char kHeader[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='123' from='localhost' version='1.0' xml:lang='en'>";

// Feeds the chunks in order; returns every packet cut.
template <class F>
Packets FeedChunks(F& framer, const std::vector<std::string>& chunks) {
  Packets out;
  for (const auto& c : chunks) framer.Feed(c.data(), c.size(), &out);
  return out;
}

std::vector<std::string> Cut(const std::string& s, size_t size) {
  std::vector<std::string> chunks;
  for (size_t at = 0; at < s.size(); at += size) chunks.push_back(s.substr(at, size));
  return chunks;
}

struct Case {
  const char* what;
  std::vector<std::string> chunks;
  Packets expected;
  std::string pending;  // left in the buffer
};

TEST(Framing, CutsTopLevelElementsAsTheBracketRuleDoes) {
  const std::string decl = kDecl, header = kHeader;
  const std::string features = "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>";
  const Case cases[] = {
      {"declaration, header and features in one chunk",
       {decl + header + features}, {decl + header, features}, ""},
      {"declaration alone, then the header",
       {decl, header}, {decl, header}, ""},
      {"a stanza over two chunks is posted whole",
       {"<message to='a'><body>hel", "lo</body></message>"},
       {"<message to='a'><body>hello</body></message>"}, ""},
      {"an unfinished stanza waits",
       {"<iq type='get'><query/>"}, {}, "<iq type='get'><query/>"},
      {"top-level empty-element tag",
       {"<presence from='a@b/c'/>"}, {"<presence from='a@b/c'/>"}, ""},
      {"two stanzas in one chunk, in order",
       {"<message><body>1</body></message><presence/>"},
       {"<message><body>1</body></message>", "<presence/>"}, ""},
      {"keep-alive space rides with the next stanza",
       {"<presence/>", " ", "<iq/>"}, {"<presence/>", " <iq/>"}, ""},
      {"the stream's end tag is never posted",
       {"<presence/></stream:stream>"}, {"<presence/>"}, "</stream:stream>"},
  };
  for (const auto& c : cases) {
    Framer f;
    Packets got = FeedChunks(f, c.chunks);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(f.Pending(), c.pending.size()) << c.what;
    ReferenceFramer r;
    EXPECT_EQ(FeedChunks(r, c.chunks), c.expected) << c.what << " (reference)";
  }
}

// Traffic that plain bracket counting mis-frames: the packets must be the
// stanzas, whatever the chunk size.
TEST(Framing, MarkupOnlyIsCounted) {
  const struct {
    const char* what;
    Packets stanzas;
  } cases[] = {
      {"'>' raw in attribute values",
       {"<presence from='room@conference.localhost/ni>ck' to='me@localhost/Tavik'><x xmlns='http://jabber.org/protocol/muc#user'><item nick=\"a>b\"/></x></presence>",
        "<iq type='result' id='Tavik_priv_req'><query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'><conference name='&lt;3 >>' jid='r@c'/></storage></query></iq>"}},
      {"'>' in character data",
       {"<message from='a@b'><body>2 > 1 and a->b</body></message>", "<presence/>"}},
      {"quotes in character data do not open a value",
       {"<message><body>don't \"quote\" me</body></message>", "<presence from='x'/>"}},
      {"comments and CDATA sections",
       {"<message><!-- <b> > </b> --><body><![CDATA[<a> ]]> ]]></body></message>",
        "<!-- between stanzas > -->", "<presence/>"}},
      {"processing instruction",
       {"<message><?app <x> ?><body>x</body></message>"}},
  };
  for (const auto& c : cases) {
    std::string stream;
    for (const auto& s : c.stanzas) stream += s;
    for (size_t size = 1; size <= stream.size(); ++size) {
      Framer f;
      Packets got = FeedChunks(f, Cut(stream, size));
      ASSERT_EQ(got, c.stanzas) << c.what << ", chunks of " << size;
      ASSERT_EQ(f.Pending(), 0u);
    }
  }
}

TEST(Framing, AnyXmlDeclarationIsDiscounted) {
  const std::string header = kHeader;
  const std::string features = "<stream:features/>";
  for (std::string decl : {std::string(kDecl), std::string("<?xml version=\"1.0\"?>"),
                           std::string("<?xml version='1.0' encoding='UTF-8'?>"),
                           std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n")}) {
    std::string stream = decl + header + features + "<presence/>";
    for (size_t size = 1; size <= stream.size(); ++size) {
      Framer f;
      Packets got = FeedChunks(f, Cut(stream, size));
      // The declaration comes alone when the header was not complete yet.
      if (got.size() == 4) {
        got[0] += got[1];
        got.erase(got.begin() + 1);
      }
      ASSERT_EQ(got, (Packets{decl + header, features, "<presence/>"}))
          << decl << ", chunks of " << size;
    }
  }
}

// Random traffic whose every '<' and '>' is markup: well-formed sessions and
// unbalanced token soup with declarations and stream headers anywhere.
std::string RandomSession(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  std::string s = std::string(kDecl) + kHeader;
  s += "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>";
  int n = 8 + pick(8);
  for (int i = 0; i < n; ++i) {
    switch (pick(6)) {
      case 0: s += "<presence from='a@b/r" + std::to_string(i) + "'/>"; break;
      case 1: s += "<message type='chat' from='x@y'><body>hi there " + std::to_string(i) + "</body><active xmlns='http://jabber.org/protocol/chatstates'/></message>"; break;
      case 2: s += "<iq type='result' id='r'><query xmlns='jabber:iq:roster'><item jid='c@d' name='C'><group>G</group></item><item jid='e@f'/></query></iq>"; break;
      case 3: s += pick(2) ? " " : "\n"; break;
      case 4: s += "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>" + std::string(kDecl) + kHeader; break;
      case 5: s += "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>bm9uY2U9IjEyMyI=</challenge>"; break;
    }
  }
  if (pick(2)) s += "</stream:stream>";
  return s;
}

std::string RandomSoup(std::mt19937& rng) {
  static const char* const tokens[] = {
      "<a>", "</a>", "<b x='1'/>", " ", "text", kDecl, "<stream:stream to='s'>",
      "</stream:stream>", "<c k=\"v\">", "</c>", "<d/>", "\n"};
  std::string s;
  int n = 10 + static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) s += tokens[rng() % std::size(tokens)];
  return s;
}

void ExpectSameAsReference(const std::string& stream, const std::vector<std::string>& chunks,
                           const std::string& what) {
  Framer f;
  ReferenceFramer r;
  Packets a, b;
  for (const auto& c : chunks) {
    f.Feed(c.data(), c.size(), &a);
    r.Feed(c.data(), c.size(), &b);
    ASSERT_EQ(a, b) << what << "\nstream: " << stream;
    ASSERT_EQ(f.Pending(), r.Pending()) << what;
  }
}

TEST(Framing, SameAsTheRescanningRuleOnEveryChunkSize) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 12; ++round) {
    std::string stream = round % 2 ? RandomSoup(rng) : RandomSession(rng);
    for (size_t size = 1; size <= stream.size(); ++size)
      ExpectSameAsReference(stream, Cut(stream, size),
                            "round " + std::to_string(round) + ", chunks of " + std::to_string(size));
    // and chunks of random sizes
    for (int k = 0; k < 20; ++k) {
      std::vector<std::string> chunks;
      for (size_t at = 0; at < stream.size();) {
        size_t n = 1 + rng() % 40;
        chunks.push_back(stream.substr(at, n));
        at += n;
      }
      ExpectSameAsReference(stream, chunks, "round " + std::to_string(round) + ", random chunks");
    }
  }
}

// Whatever arrives, the packets are the stream's bytes in order, and what
// is not cut yet is the rest: nothing is lost, doubled or reordered.
TEST(Framing, ArbitraryBytesAreNeitherLostNorDoubled) {
  std::mt19937 rng(7);
  const char alphabet[] = "<>/?!-[]'\" axmlCDATstream: \n";
  for (int round = 0; round < 200; ++round) {
    std::string stream;
    size_t n = 1 + rng() % 300;
    for (size_t i = 0; i < n; ++i) stream += alphabet[rng() % (sizeof alphabet - 1)];
    if (round % 3 == 0) stream = std::string(kDecl) + kHeader + stream;
    for (size_t size : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, stream.size()}) {
      Framer f;
      Packets got = FeedChunks(f, Cut(stream, size));
      std::string joined;
      for (const auto& p : got) {
        ASSERT_FALSE(p.empty());
        joined += p;
      }
      ASSERT_EQ(joined + stream.substr(joined.size()), stream) << "round " << round;
      ASSERT_EQ(joined.size() + f.Pending(), stream.size()) << "round " << round;
    }
  }
}

TEST(Framing, PacketsStayRightAcrossBufferCompaction) {
  // Many stanzas through one framer: the consumed front is dropped, so what
  // waits is only the unfinished tail.
  Framer f;
  Packets out;
  std::string stanza = "<message><body>" + std::string(100, 'x') + "</body></message>";
  std::string stream;
  for (int i = 0; i < 2000; ++i) stream += stanza;
  stream += "<message><bo";
  for (const auto& c : Cut(stream, 1024)) f.Feed(c.data(), c.size(), &out);
  EXPECT_EQ(out.size(), 2000u);
  EXPECT_EQ(out.back(), stanza);
  EXPECT_EQ(f.Pending(), std::string("<message><bo").size());
  f.Reset();
  EXPECT_EQ(f.Pending(), 0u);
}

}  // namespace
