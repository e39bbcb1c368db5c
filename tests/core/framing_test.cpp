// Framing of the incoming stream into top-level elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/framing.h"
#include "core/reference_framer.h"
#include "core/simple_framer.h"

namespace {

using Packets = std::vector<std::string>;

constexpr char kDecl[] = "<?xml version='1.0'?>";
// The header is a start tag with no end tag until the session closes. A framer has to leave it out
// of the nesting depth, or every stanza after it would count as nested and none would be cut.
constexpr char kHeader[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='123' from='localhost' version='1.0' xml:lang='en'>";

// Feeds the chunks in order; returns every packet cut.
template <class F>
Packets FeedChunks(F& framer, const std::vector<std::string>& chunks) {
  // The framer belongs to the caller and keeps its state from chunk to chunk, so a test can still
  // ask it for Pending() afterwards. The fault that Feed() may return is dropped here; tests about
  // faults call Feed() themselves.
  Packets out;
  for (const auto& c : chunks) framer.Feed(c.data(), c.size(), &out);
  return out;
}

// Ten bytes cut by 4 give chunks of 4, 4 and 2, since substr() stops at the end of the string. An
// empty string gives no chunk, so Feed() is not called at all. A size of 0 would leave the loop
// running forever.
std::vector<std::string> Cut(const std::string& s, size_t size) {
  std::vector<std::string> chunks;
  for (size_t at = 0; at < s.size(); at += size) chunks.push_back(s.substr(at, size));
  return chunks;
}

// One row of the table: the chunks are separate receives, and where they split can change the
// packets. A declaration that arrives together with its header shares a packet with it, while one
// that arrives earlier is a packet by itself.
struct Case {
  const char* what;
  std::vector<std::string> chunks;
  Packets expected;
  std::string pending;  // left in the buffer
};

// The rows use only brackets that are real markup, so the plain counting of ReferenceFramer must
// give the same packets as Framer. That makes this table a check of the reference too, which the
// random tests further down rely on.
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
    // Each row gets new framers, since bytes left waiting by one row, such as the unfinished iq,
    // would run into the next.
    Framer f;
    Packets got = FeedChunks(f, c.chunks);
    EXPECT_EQ(got, c.expected) << c.what;
    // Pending() counts bytes that have arrived but are not in a packet yet. The unfinished iq
    // leaves all of its bytes here, and a keep-alive space would count until the next stanza takes
    // it along.
    EXPECT_EQ(f.Pending(), c.pending.size()) << c.what;
    ReferenceFramer r;
    EXPECT_EQ(FeedChunks(r, c.chunks), c.expected) << c.what << " (reference)";
  }
}

// Traffic that plain bracket counting mis-frames: the packets must be the
// stanzas, whatever the chunk size.
TEST(Framing, MarkupOnlyIsCounted) {
  // ReferenceFramer is left out of this test because it counts every bracket. The expected packets
  // are the stanzas themselves, and the input is those stanzas joined with nothing between them.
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
    // A chunk size of n puts a boundary after byte n, so over all sizes every position in the
    // stream is split once at least: inside a quoted value, between the two dashes of a comment's
    // end, or within the end of a CDATA section.
    for (size_t size = 1; size <= stream.size(); ++size) {
      Framer f;
      Packets got = FeedChunks(f, Cut(stream, size));
      ASSERT_EQ(got, c.stanzas) << c.what << ", chunks of " << size;
      // An empty buffer at the end shows that the last stanza was cut as soon as its final byte
      // came, without waiting for more input.
      ASSERT_EQ(f.Pending(), 0u);
    }
  }
}

TEST(Framing, AnyXmlDeclarationIsDiscounted) {
  const std::string header = kHeader;
  const std::string features = "<stream:features/>";
  // The forms differ in quotes, encoding, the space before the end and a trailing newline, so a
  // framer that looked for one exact text would fail on some of them.
  for (std::string decl : {std::string(kDecl), std::string("<?xml version=\"1.0\"?>"),
                           std::string("<?xml version='1.0' encoding='UTF-8'?>"),
                           std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n")}) {
    std::string stream = decl + header + features + "<presence/>";
    for (size_t size = 1; size <= stream.size(); ++size) {
      Framer f;
      Packets got = FeedChunks(f, Cut(stream, size));
      // The declaration comes alone when the header was not complete yet.
      if (got.size() == 4) {
        // Joining the first two packets gives one expected list for both outcomes. With chunks of
        // 1 the declaration is cut before the header is complete, giving 4 packets; with the
        // stream in one chunk both share a packet, giving 3. The newline after the last
        // declaration may fall on either side of the split, as the joined text is the same. A
        // split at another place still fails the comparison below.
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
  // pick(n) gives 0 to n - 1. It draws from the caller's generator, so adding or removing a draw
  // changes every later stream made from the same seed.
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  std::string s = std::string(kDecl) + kHeader;
  s += "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>";
  int n = 8 + pick(8);
  for (int i = 0; i < n; ++i) {
    switch (pick(6)) {
      case 0: s += "<presence from='a@b/r" + std::to_string(i) + "'/>"; break;
      case 1: s += "<message type='chat' from='x@y'><body>hi there " + std::to_string(i) + "</body><active xmlns='http://jabber.org/protocol/chatstates'/></message>"; break;
      case 2: s += "<iq type='result' id='r'><query xmlns='jabber:iq:roster'><item jid='c@d' name='C'><group>G</group></item><item jid='e@f'/></query></iq>"; break;
      // White space between stanzas is no packet of its own; it goes in front of the next element,
      // or stays pending when nothing follows.
      case 3: s += pick(2) ? " " : "\n"; break;
      // A second declaration and header in the middle of the session, as after a SASL login. If
      // only the first header were left out of the depth, the stanzas after this one would no
      // longer be cut.
      case 4: s += "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>" + std::string(kDecl) + kHeader; break;
      case 5: s += "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>bm9uY2U9IjEyMyI=</challenge>"; break;
    }
  }
  // About half of the sessions end with the end tag, which must stay in the buffer and show up in
  // Pending().
  if (pick(2)) s += "</stream:stream>";
  return s;
}

std::string RandomSoup(std::mt19937& rng) {
  // Tokens are whole tags or text without brackets, and no attribute value holds a '>'. Keep it so
  // when adding tokens: the reference counts every bracket, and a quoted one would make the two
  // framers differ for a reason that is no error.
  static const char* const tokens[] = {
      "<a>", "</a>", "<b x='1'/>", " ", "text", kDecl, "<stream:stream to='s'>",
      "</stream:stream>", "<c k=\"v\">", "</c>", "<d/>", "\n"};
  std::string s;
  // This gives 10 to 49 tokens. Start and end tags are drawn independently, so the depth can go
  // below zero or never come back to it.
  int n = 10 + static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) s += tokens[rng() % std::size(tokens)];
  return s;
}

void ExpectSameAsReference(const std::string& stream, const std::vector<std::string>& chunks,
                           const std::string& what) {
  Framer f;
  ReferenceFramer r;
  // Both lists grow over the whole stream but are compared after each receive, so a packet that is
  // cut one receive too late fails even if the final lists would match.
  Packets a, b;
  for (const auto& c : chunks) {
    f.Feed(c.data(), c.size(), &a);
    r.Feed(c.data(), c.size(), &b);
    // A fatal assertion returns from this helper only. The loops in the calling test go on with
    // the next chunk size, so one fault in the framer may be reported many times.
    ASSERT_EQ(a, b) << what << "\nstream: " << stream;
    ASSERT_EQ(f.Pending(), r.Pending()) << what;
  }
}

TEST(Framing, SameAsTheRescanningRuleOnEveryChunkSize) {
  // The seed is fixed, so a failing round comes back with the same stream and the same chunks on
  // the next run.
  std::mt19937 rng(20261222);
  for (int round = 0; round < 12; ++round) {
    // Even rounds use a well-formed session and odd rounds the token soup, six of each.
    std::string stream = round % 2 ? RandomSoup(rng) : RandomSession(rng);
    for (size_t size = 1; size <= stream.size(); ++size)
      ExpectSameAsReference(stream, Cut(stream, size),
                            "round " + std::to_string(round) + ", chunks of " + std::to_string(size));
    // and chunks of random sizes
    for (int k = 0; k < 20; ++k) {
      std::vector<std::string> chunks;
      for (size_t at = 0; at < stream.size();) {
        // Chunks are 1 to 40 bytes long. The last may be shorter than n, in which case at passes
        // the end and the loop stops.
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
    // sizeof counts the terminating zero of the literal, so 1 is taken off; otherwise a zero byte
    // could be drawn as well.
    for (size_t i = 0; i < n; ++i) stream += alphabet[rng() % (sizeof alphabet - 1)];
    // Every third round puts a declaration and a header in front, so the random bytes are met both
    // inside an open stream and before any header.
    if (round % 3 == 0) stream = std::string(kDecl) + kHeader + stream;
    for (size_t size : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, stream.size()}) {
      Framer f;
      Packets got = FeedChunks(f, Cut(stream, size));
      std::string joined;
      for (const auto& p : got) {
        // An empty packet would add nothing to the joined text and so pass both checks below; it
        // needs a check of its own.
        ASSERT_FALSE(p.empty());
        joined += p;
      }
      // The tail is taken from the stream itself, so this can fail only if the joined packets are
      // not the beginning of the stream. The next check then ties the length of that tail to what
      // the framer says is waiting.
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
  // A stanza is 132 bytes, 15 before the text, 100 of text and 17 after it. 132 does not divide
  // the receive size of 1024, so stanzas keep running across receives.
  std::string stanza = "<message><body>" + std::string(100, 'x') + "</body></message>";
  std::string stream;
  for (int i = 0; i < 2000; ++i) stream += stanza;
  stream += "<message><bo";
  for (const auto& c : Cut(stream, 1024)) f.Feed(c.data(), c.size(), &out);
  EXPECT_EQ(out.size(), 2000u);
  EXPECT_EQ(out.back(), stanza);
  // Of the 264,012 bytes fed, only the 12 of the unfinished message may still be counted.
  EXPECT_EQ(f.Pending(), std::string("<message><bo").size());
  f.Reset();
  EXPECT_EQ(f.Pending(), 0u);
}

// ---------------------------------------------------------------- the fast scan

// The framer against the plain rule (tokenizing the whole buffer again
// after every receive): packets, what waits, and the fault reports after
// every receive.
void ExpectSameAsSimple(const std::string& stream, const std::vector<std::string>& chunks,
                        const std::string& what) {
  // This compares more than the reference helper does: the fault and the clean count must match
  // after each receive as well. The packet lists grow over the stream, while CleanPackets() speaks
  // of the latest receive alone.
  Framer f;
  SimpleFramer s;
  Packets a, b;
  for (const auto& c : chunks) {
    Framer::Fault fa = f.Feed(c.data(), c.size(), &a);
    Framer::Fault fb = s.Feed(c.data(), c.size(), &b);
    ASSERT_EQ(a, b) << what << "\nstream: " << stream;
    ASSERT_EQ(f.Pending(), s.Pending()) << what << "\nstream: " << stream;
    ASSERT_EQ(fa, fb) << what << "\nstream: " << stream;
    ASSERT_EQ(f.CleanPackets(), s.CleanPackets()) << what << "\nstream: " << stream;
  }
}

// A session with every construct that bracket counting gets wrong, as the
// server writes it (a new write after each of the client's turns), and the
// elements it must give.
const std::vector<std::string> kAwkwardWrites = {
    std::string(kDecl) + kHeader +
        "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5"
        "</mechanism></mechanisms></stream:features>",
    "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<stream:stream xmlns=\"jabber:client\" id=\"2\">"
    "<presence from='room@conference.s/ni>ck' to='me@s/Tavik'><x xmlns='http://jabber.org/protocol/muc#user'>"
    "<item nick=\"a>b\" role='moderator'/></x><status code=\"110\"/></presence>"
    " <message from='a@s'><body>2 > 1, a->b, don't \"quote\"</body><!-- <b> > -- </b> -->"
    "<html><![CDATA[<i> ]] ]]> ]]]></html><?app <x> ? ?></message>\n"
    "<!-- between > stanzas --><!DOCTYPE nothing><!-><!x>"
    "<iq type='result' id='Tavik_priv_req'><query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'>"
    "<conference name='&lt;3 >>' jid='r@c' autojoin='1'><nick>me/</nick></conference></storage></query></iq>"
    "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
    "<presence type='unavailable'/><s/><st a='1'/>",
    "<stream:streamx/>"};

TEST(Framing, AwkwardStreamGivesItsStanzasOnEveryReceiveSize) {
  Framer f;
  // The four writes are fed as they stand because the expected list depends on it: the second
  // declaration shares a packet with its header, newline included, only since both arrive in one
  // write.
  Packets got = FeedChunks(f, kAwkwardWrites);
  const Packets expected = {
      std::string(kDecl) + kHeader,
      kAwkwardWrites[0].substr(std::string(kDecl).size() + std::string(kHeader).size()),
      kAwkwardWrites[1],
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<stream:stream xmlns=\"jabber:client\" id=\"2\">",
      "<presence from='room@conference.s/ni>ck' to='me@s/Tavik'><x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item nick=\"a>b\" role='moderator'/></x><status code=\"110\"/></presence>",
      " <message from='a@s'><body>2 > 1, a->b, don't \"quote\"</body><!-- <b> > -- </b> -->"
      "<html><![CDATA[<i> ]] ]]> ]]]></html><?app <x> ? ?></message>",
      "\n<!-- between > stanzas -->",
      "<!DOCTYPE nothing>",
      "<!->",
      "<!x>",
      "<iq type='result' id='Tavik_priv_req'><query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'>"
      "<conference name='&lt;3 >>' jid='r@c' autojoin='1'><nick>me/</nick></conference></storage></query></iq>",
      "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
      "<presence type='unavailable'/>",
      "<s/>",
      "<st a='1'/>"};
  EXPECT_EQ(got, expected);
  // A name that begins like the stream header's is discounted like it.
  EXPECT_EQ(f.Pending(), kAwkwardWrites[3].size());

  std::string stream;
  for (const auto& w : kAwkwardWrites) stream += w;
  // The fixed list above would not hold for these sizes, as a declaration can be cut before its
  // header is complete. SimpleFramer, fed the same chunks, gives the expected result instead.
  for (size_t size = 1; size <= 300; ++size)
    ExpectSameAsSimple(stream, Cut(stream, size), "chunks of " + std::to_string(size));
}

TEST(Framing, ArbitraryMarkupSameAsTheSimpleRule) {
  // Unlike the soup above, this holds halves and stray characters, which join into new markup:
  // "<stream:str" followed by "eam" begins a stream header, and a lone quote may or may not open a
  // value depending on what precedes it.
  static const char* const tokens[] = {
      "<a>", "</a>", "<b x='1'/>", " ", "text", kDecl, "<?xml version=\"1.0\"?>", "<?xml?>",
      "<stream:stream to='s'>", "<stream:stream/>", "</stream:stream>", "</stream:stream >",
      "<c k=\"v>\">", "</c>", "<d/>", "\n", "<!-- x > -->", "<![CDATA[ <a> ]]>", "<?pi ?>", "<", ">",
      "'", "\"", "/", "!", "?", "-", "[", "]", "<!", "<!-", "<![CDATA[", "]]>", "-->", "<?",
      "?>", "<stream:str", "eam", "<s>", "</>", "<>", "</a/>", "<!DOCTYPE x>", "<![CDAX>"};
  std::mt19937 rng(1436);
  for (int round = 0; round < 400; ++round) {
    std::string stream;
    int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) stream += tokens[rng() % std::size(tokens)];
    // For a stream shorter than one of these sizes, Cut() gives a single chunk, which merely
    // repeats the last entry.
    for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{13}, size_t{64}, stream.size()})
      ExpectSameAsSimple(stream, Cut(stream, size), "round " + std::to_string(round));
    std::vector<std::string> chunks;  // random sizes, empty receives among them
    for (size_t at = 0; at < stream.size();) {
      // About one draw in seven gives an empty chunk, which leaves at where it is. Feed() is then
      // called with no bytes and must change neither the packets nor the pending count.
      size_t k = rng() % 7 == 0 ? 0 : 1 + rng() % 30;
      chunks.push_back(stream.substr(at, k));
      at += k;
    }
    ExpectSameAsSimple(stream, chunks, "round " + std::to_string(round) + ", random chunks");
  }
}

// The simple rule is itself the bracket rule where every '<' and '>' is
// markup.
TEST(Framing, SimpleRuleAgreesWithTheRescanningRule) {
  // This links the three framers: Framer is compared with each of the other two, and here those
  // two are compared with each other. Only the two generators without quoted brackets will do,
  // since the rules differ on any other input.
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    std::string stream = round % 2 ? RandomSoup(rng) : RandomSession(rng);
    for (size_t size : {size_t{1}, size_t{7}, size_t{40}, stream.size()}) {
      SimpleFramer s;
      ReferenceFramer r;
      Packets a, b;
      for (const auto& c : Cut(stream, size)) {
        s.Feed(c.data(), c.size(), &a);
        r.Feed(c.data(), c.size(), &b);
      }
      ASSERT_EQ(a, b) << stream;
      ASSERT_EQ(s.Pending(), r.Pending());
    }
  }
}

// ---------------------------------------------------------------- faults

TEST(Framing, StreamLevelEndTagsAreReported) {
  // Fed whole, the declaration and the header are one packet, so a case that opens with them
  // starts at a clean count of 1. The well-formed case reaches 3 with the presence and the iq.
  const std::string open = std::string(kDecl) + kHeader;
  const struct {
    const char* what;
    std::string stream;
    Framer::Fault fault;
    size_t clean;  // packets before it, the stream header's included, fed whole
  } cases[] = {
      {"well-formed", open + "<presence/><iq><query><item/></query></iq>", Framer::Fault::kNone, 3},
      {"the server ends the stream", open + "<presence/></stream:stream>", Framer::Fault::kStreamClosed, 2},
      {"with white space in the end tag", open + "</stream:stream >", Framer::Fault::kStreamClosed, 1},
      {"a stray end tag, then stanzas", open + "<presence/></x><message><body>x</body></message>",
       Framer::Fault::kStrayEndTag, 2},
      {"an empty end tag", open + "</x/>", Framer::Fault::kStrayEndTag, 1},
      {"a name that only begins like the stream's", open + "</stream:streams>", Framer::Fault::kStrayEndTag, 1},
      {"the first one counts", open + "</x></stream:stream>", Framer::Fault::kStrayEndTag, 1},
      {"before any stream header", "</a><stream:stream>", Framer::Fault::kStrayEndTag, 0},
      {"one end tag too many in a stanza", open + "<message></x></message>", Framer::Fault::kStrayEndTag, 2},
  };
  for (const auto& c : cases) {
    // Names of start and end tags are not matched, only counted. In the last case the message tag
    // raises the depth to 1 and the foreign end tag brings it back to 0, which cuts a packet: 2
    // clean with the header. The message's own end tag then finds nothing open and is the stray
    // one.
    Framer whole;
    Packets got;
    EXPECT_EQ(whole.Feed(c.stream.data(), c.stream.size(), &got), c.fault) << c.what;
    EXPECT_EQ(whole.CleanPackets(), c.clean) << c.what;
    for (size_t size : {size_t{1}, size_t{5}, size_t{64}}) {
      Framer f;
      Packets out;
      for (const auto& chunk : Cut(c.stream, size)) {
        // The fault is noted before the receive to tell apart a receive after the fault, where no
        // packet may count as clean, from one without any, where all of its packets must. The
        // receive that brings the fault is left to the comparison with SimpleFramer below.
        const Framer::Fault was = f.fault();
        const size_t before = out.size();
        f.Feed(chunk.data(), chunk.size(), &out);
        if (was != Framer::Fault::kNone) {
          EXPECT_EQ(f.CleanPackets(), 0u) << c.what;
        }
        if (f.fault() == Framer::Fault::kNone) {
          EXPECT_EQ(f.CleanPackets(), out.size() - before) << c.what;
        }
      }
      // The fault stays set until Reset(), and the first one is kept. The case with a stray tag
      // before the stream's end tag must therefore report the stray tag even when the two arrive
      // in different receives.
      EXPECT_EQ(f.fault(), c.fault) << c.what << ", chunks of " << size;
      ExpectSameAsSimple(c.stream, Cut(c.stream, size), c.what);
    }
  }
  // After a fault, Reset() starts the next stream clean.
  Framer f;
  Packets out;
  f.Feed("</x>", 4, &out);
  ASSERT_EQ(f.fault(), Framer::Fault::kStrayEndTag);
  f.Reset();
  EXPECT_EQ(f.fault(), Framer::Fault::kNone);
  EXPECT_EQ(f.Feed("<a/>", 4, &out), Framer::Fault::kNone);
  // The count is for this receive alone and does not depend on what out already holds.
  EXPECT_EQ(f.CleanPackets(), 1u);
}

// ---------------------------------------------------------------- memory

std::string Repeat(const std::string& s, size_t times) {
  std::string r;
  // Reserving first keeps the larger inputs, up to 4 MiB, from being copied again and again while
  // they are built.
  r.reserve(s.size() * times);
  for (size_t i = 0; i < times; ++i) r += s;
  return r;
}

// Stray end tags and unclosed start tags cost their bytes and no records;
// where records are needed (tag ends behind a discount), they are counted.
TEST(Framing, MemoryStaysWithTheBytes) {
  const struct {
    const char* what;
    std::string stream;
  } plain[] = {
      {"stray end tags", std::string(kDecl) + kHeader + Repeat("</a>", 1 << 20)},
      {"unclosed start tags", Repeat("<a>", 1 << 20)},
      {"a deep stanza", "<iq>" + Repeat("<a x='>'>", 1 << 18)},
  };
  for (const auto& c : plain) {
    Framer f;
    Packets out;
    size_t worst = 0;
    for (const auto& chunk : Cut(c.stream, 1024)) {
      f.Feed(chunk.data(), chunk.size(), &out);
      // Footprint() includes the framer's records on top of the waiting bytes, so being equal to
      // Pending() means that no record is held after any receive.
      EXPECT_EQ(f.Footprint(), f.Pending()) << c.what;
      worst = std::max(worst, f.Capacity());
    }
    // Twice the stream leaves room for a buffer that grows by doubling, plus 64 KiB. For the
    // 3,145,728 bytes of unclosed start tags the limit is 6,356,992.
    EXPECT_LE(worst, 2 * c.stream.size() + 65536) << c.what;
  }
  // Unclosed tags, then declarations: each one turns an earlier tag end
  // into a cut, so the tag ends are filed, and counted.
  const std::string deep = Repeat("<a>", 100000) + Repeat("<?xml?>", 1000);
  Framer f;
  SimpleFramer s;
  Packets a, b;
  size_t worst = 0;
  for (const auto& chunk : Cut(deep, 1024)) {
    f.Feed(chunk.data(), chunk.size(), &a);
    // Taking the waiting bytes off the footprint leaves the size of the records. The peak is kept
    // because records may be gone again by the last receive.
    worst = std::max(worst, f.Footprint() - f.Pending());
  }
  for (const auto& chunk : Cut(deep, 1024)) s.Feed(chunk.data(), chunk.size(), &b);
  EXPECT_GT(worst, 100000u * sizeof(uint32_t));  // records for the 100,000 tag ends
  // The input is 307,000 bytes, so the buffer and the records together may take up to 4,912,000.
  EXPECT_LE(f.Capacity(), 16 * deep.size());
  // Without this check, two empty lists would pass the comparison below even if the declarations
  // had caused no cut.
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

// The run the worker hands over holds, receive by receive, the packets the
// vector form gives, with the same faults, clean counts and pending bytes:
// on random streams, and on a large packet behind small ones in one
// receive (the buffer then becomes the run), before other packets of its
// receive, or behind packets the run already holds from an earlier receive
// (copied).
TEST(Framing, RunHoldsThePacketsOfEachReceive) {
  std::mt19937 rng(20261225);
  std::string large = "<iq type='result'><query xmlns='jabber:iq:roster'>";
  // The size is tested before each item is added, so the packet ends a little above 600 KiB, or
  // 614,400 bytes.
  for (int i = 0; large.size() < (size_t{600} << 10); ++i)
    large += "<item jid='u" + std::to_string(i) + "@s'/>";
  large += "</query></iq>";
  // Each stream is a list of receives. In the hand-made ones the place where a receive ends
  // matters as much as the content, so do not join or split them.
  std::vector<std::vector<std::string>> streams;
  for (int round = 0; round < 16; ++round) {
    std::string stream = round % 2 ? RandomSoup(rng) : RandomSession(rng);
    streams.push_back(Cut(stream, 1 + rng() % 64));
  }
  streams.push_back({std::string(kDecl) + kHeader + "<a/><b>x</b>" + large, "<c/><d"});
  streams.push_back({std::string(kDecl) + kHeader + "<a/>", "<b/>" + large, "<c/>"});
  // Here the large packet is begun in one receive and finished in the next, with the stream's end
  // tag and one more element behind it.
  streams.push_back({large.substr(0, 1000), large.substr(1000) + "<c/></stream:stream><e/>"});
  // A large packet with packets after it in its receive, and two large
  // packets in one receive (only the first can take the buffer).
  streams.push_back({std::string(kDecl) + kHeader + "<a/>" + large + "<c/><d/>" + large + "<e/><f"});
  std::string mid = "<iq type='result'><query xmlns='jabber:iq:roster'>";
  for (int i = 0; mid.size() < (size_t{300} << 10); ++i) mid += "<item jid='m" + std::to_string(i) + "@s'/>";
  mid += "</query></iq>";
  streams.push_back({large + "<c/>", large + mid + "<d/>", "<g/>"});
  for (size_t k = 0; k < streams.size(); ++k) {
    for (bool keep : {false, true}) {  // keep: the run is not emptied between receives
      // vec and run get the same chunks through the two forms of Feed(), so each receive can be
      // checked against the other form's result.
      Framer vec, run;
      PacketRun got;
      Packets all;
      for (const std::string& chunk : streams[k]) {
        Packets want;
        const Framer::Fault fv = vec.Feed(chunk.data(), chunk.size(), &want);
        if (!keep) got = PacketRun();
        // With keep set, the run still holds packets of earlier receives, so those of this receive
        // start at index before. Without it, before is 0.
        const size_t before = got.Count();
        const Framer::Fault fr = run.Feed(chunk.data(), chunk.size(), &got);
        ASSERT_EQ(fr, fv) << "stream " << k;
        ASSERT_EQ(run.CleanPackets(), vec.CleanPackets()) << "stream " << k;
        ASSERT_EQ(run.Pending(), vec.Pending()) << "stream " << k;
        ASSERT_EQ(got.Count() - before, want.size()) << "stream " << k;
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got.Packet(before + i), want[i]) << "stream " << k;
        // The last end offset must be the length of bytes. A buffer handed over as the run would
        // break this if unfinished bytes behind its last packet were left in it.
        ASSERT_EQ(got.ends.empty() ? 0 : got.ends.back(), got.bytes.size()) << "stream " << k;
        all.insert(all.end(), want.begin(), want.end());
      }
      if (keep) {
        // Earlier packets are read once more at the end, since adding to a kept run may move its
        // bytes and must not change what it already holds.
        ASSERT_EQ(got.Count(), all.size()) << "stream " << k;
        for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(got.Packet(i), all[i]) << "stream " << k;
      }
    }
  }
  PacketRun r;
  Framer f;
  const std::string three = "<a/><b/><c/>";
  f.Feed(three.data(), three.size(), &r);
  // The dropped packet's bytes must go along with it: 12 bytes become 8, and keeping none leaves
  // no bytes at all.
  r.KeepFirst(2);
  ASSERT_EQ(r.Count(), 2u);
  EXPECT_EQ(r.bytes, "<a/><b/>");
  r.KeepFirst(0);
  EXPECT_TRUE(r.bytes.empty());
}

TEST(Framing, LargePacketLeavesNoCapacityBehind) {
  std::string roster = "<iq type='result'><query xmlns='jabber:iq:roster'>";
  // Each name holds a raw '>' inside its quotes, so the 5 MiB packet also has thousands of
  // brackets that must not be counted.
  for (int i = 0; roster.size() < (size_t{5} << 20); ++i)
    roster += "<item jid='user" + std::to_string(i) + "@s' name='U>" + std::to_string(i) + "'><group>G</group></item>";
  roster += "</query></iq>";
  const std::string tail = "<presence/><message><bo";
  const std::string stream = roster + tail;
  // The sizes range from thousands of small receives, over which the buffer grows step by step, to
  // a single one that brings the packet and the tail behind it together.
  for (size_t size : {size_t{1024}, size_t{65536}, stream.size()}) {
    Framer f;
    Packets out;
    for (const auto& chunk : Cut(stream, size)) f.Feed(chunk.data(), chunk.size(), &out);
    ASSERT_EQ(out.size(), 2u) << size;
    EXPECT_EQ(out[0], roster) << size;
    EXPECT_EQ(out[1], "<presence/>") << size;
    EXPECT_EQ(f.Pending(), std::string("<message><bo").size()) << size;
    // For the small receives the buffer had to hold more than 5 MiB before the end of the roster
    // came. Once that packet is cut, less than 1 MiB may stay allocated for the 12 bytes still
    // waiting.
    EXPECT_LT(f.Capacity(), size_t{1} << 20) << size;
    const std::string rest = "dy>x</body></message>";
    out.clear();
    // Completing the message shows that the waiting bytes are still intact after the memory was
    // given back, not just counted correctly.
    f.Feed(rest.data(), rest.size(), &out);
    EXPECT_EQ(out, Packets{"<message><body>x</body></message>"}) << size;
  }
}

}  // namespace
