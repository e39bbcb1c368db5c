// Login scenarios against a scripted server: the plain path, DIGEST-MD5
// with and without compression, and the ways a login ends in an error.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/login_scenario.h"
#include "xml/text_codec.h"
#include "xml/ansi_literal.h"

namespace logintest {
namespace {

// The exact bytes expected once the login is over, compared whole, so a change to the client's
// priority, status or caps text must be repeated here.
const std::string kInitialPresence =
    "<presence><priority>16</priority><status>Online</status>"
    "<c xmlns='http://jabber.org/protocol/caps' node='Tavik' ver='2.8.8-Z-r1436' /></presence>";

// The identity wrap: it lets DigestToSession build the same exchange for an uncompressed stream,
// where the bytes on the wire are the XML text itself.
const Wrap kSame = [](const std::string& s) { return s; };

// Builds the full uncompressed SASL script. The step made here answers header and features with
// the auth request, which leaves the client in JS_SASL_STARTED, and the steps of DigestToSession
// go on from that state, so they must come after it.
std::vector<Step> SaslPlainStream() {
  std::vector<Step> steps = {
      {ServerHeader(true) + Features(false, kBoth),
       "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>", JS_SASL_STARTED}};
  auto rest = DigestToSession(kSame, kSame);
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

// Replays the login without SASL once for every chunk size, from single bytes up to whole steps,
// so that each possible cut inside a tag or an entity is tried. The loop header has no bound
// because the steps are built inside the body; the break at the end stops it after the first pass
// in which even the longest step arrives whole.
TEST_F(LoginScenario, PlainPathReachesLoggedInThenOnline) {
  std::strcpy(PASSWORD, "se<&>cret");
  for (size_t chunk = 1;; ++chunk) {
    ResetWorld();
    USE_SASL = 0;
    // Has to follow ResetWorld, which copies "secret" back into PASSWORD. The markup characters
    // check the escaping: "se<&>cret" must go out as "se&lt;&amp;&gt;cret".
    std::strcpy(PASSWORD, "se<&>cret");
    ASSERT_EQ(Start(), ClientHeader(false));
    EXPECT_STREQ(logmsg, "Send Welcome");
    // The header without a version is answered with the auth request at once, as no features
    // follow it. The roster reply in the last step must draw no bytes, and the state stays
    // JS_LOGGED_IN until the presence goes out.
    const std::vector<Step> steps = {
        {ServerHeader(false),
         "<iq type='set' id='Tavik_auth_req' from='alice@a.example/Tavik'>\r\n"
         "<query xmlns='jabber:iq:auth'>\r\n<username>alice</username>\n"
         "<password>se&lt;&amp;&gt;cret</password>\n<resource>Tavik</resource>\r\n"
         "</query>\r\n</iq>",
         JS_AUTH_SENT},
        {"<iq type='result' id='Tavik_auth_req'/>", RosterQuery(), JS_LOGGED_IN},
        {"<iq type='result' id='Tavik_rost_req' to='alice@a.example/Tavik'>"
         "<query xmlns='jabber:iq:roster'><item jid='bob@a.example' name='Bob' "
         "subscription='both'><group>Friends</group></item></query></iq>",
         "", JS_LOGGED_IN},
    };
    Play(steps, chunk, "plain");
    // An ASSERT inside Play returns only from Play, so without this check the loop would go on
    // with the next chunk size after a failure.
    if (HasFatalFailure()) return;
    EXPECT_EQ(Session().link, CS_STREAM_OPEN);
    EXPECT_EQ(My_JID, "alice@a.example");
    EXPECT_EQ(My_JID_full, "alice@a.example/Tavik");
    // The user's own address is in the contact list besides the roster's items, under the fixed
    // display name "(Me)".
    ASSERT_NE(CList_FindContactByJID("alice@a.example"), nullptr);
    EXPECT_EQ(CList_FindContactByJID("alice@a.example")->display_name, "(Me)");
    EXPECT_NE(CList_FindContactByJID("bob@a.example"), nullptr);
    // The initial presence follows one second after the roster.
    sim::Advance(215);
    sim::Pump();
    // One second is 216 ticks here. After 215 nothing may have been written; the single tick that
    // follows brings the presence and the move to JS_ONLINE.
    EXPECT_EQ(sim::ClientWritten(sock_), "");
    sim::Advance(1);
    sim::Pump();
    EXPECT_EQ(sim::ClientWritten(sock_), kInitialPresence);
    EXPECT_EQ(Session().login, JS_ONLINE);
    // Tested at the end of the body so that the pass with whole steps is still played: with a
    // longest step of 300 bytes, chunk 300 is the last one.
    if (chunk >= Longest(steps)) break;
  }
}

TEST_F(LoginScenario, DigestLoginWithoutCompression) {
  // The script can be built once and replayed, since the nonces, the account and thus the digest
  // are the same in every pass.
  const auto steps = SaslPlainStream();
  for (size_t chunk = 1; chunk <= Longest(steps); ++chunk) {
    ResetWorld();
    USE_ZLIB = 1;  // asked for but not offered: DIGEST-MD5 starts at once
    ASSERT_EQ(Start(), ClientHeader(true));
    Play(steps, chunk, "sasl");
    if (HasFatalFailure()) return;
  }
  // These checks see only the last pass, in which every step was served whole. No roster reply is
  // played, so the roster request is still the last thing logged.
  EXPECT_EQ(Session().compressed.load(), 0);
  EXPECT_EQ(My_JID_full, "alice@a.example/Tavik");
  EXPECT_NE(CList_FindContactByJID("alice@a.example"), nullptr);
  EXPECT_STREQ(logmsg, "Send roster Q");
}

TEST_F(LoginScenario, DigestLoginWithCompression) {
  // The server's side of the stream after "compressed" is one zlib stream.
  ServerDeflate deflater;
  // The wrap holds a reference to one deflater whose state carries over from call to call. Texts
  // must therefore be compressed in the order in which they are served; a braced list evaluates
  // its elements from left to right, which keeps that order.
  const Wrap z = [&deflater](const std::string& s) { return deflater(s); };
  // Compression starts in the second step: the server's "compressed" is still plain text, while
  // the client's answer is already framed. The two bytes before that first block are the client's
  // zlib header, which is sent once; later answers are blocks alone.
  std::vector<Step> steps = {
      {ServerHeader(true) + Features(true, kBoth),
       "<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>",
       JS_ZLIB_ASKED},
      {"<compressed xmlns='http://jabber.org/protocol/compress'/>",
       std::string("\x38\x11") + Stored(ClientHeader(true)), JS_ZLIB_ON},
      {z(ServerHeader(true)), "", JS_ZLIB_ON},
      {z(Features(false, kBoth)),
       Stored("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>"),
       JS_SASL_STARTED},
  };
  // Called after the list above so that its texts continue the same deflate stream. Stored puts
  // five bytes before each text: for 300 bytes (0x012C) they are 00 2C 01 D3 FE, the last two
  // being the complement of the length.
  auto rest = DigestToSession(z, Stored);
  steps.insert(steps.end(), rest.begin(), rest.end());
  // The compressed bytes are replayed, not made anew: only the first output of the deflater
  // carries the zlib header, so steps rebuilt here with the same deflater would not form a stream
  // that a new connection could read.
  for (size_t chunk = 1; chunk <= Longest(steps); ++chunk) {
    ResetWorld();
    USE_ZLIB = 1;
    ASSERT_EQ(Start(), ClientHeader(true));
    Play(steps, chunk, "zlib");
    if (HasFatalFailure()) return;
    // The zlib header is not counted; every text is, with its block header.
    size_t texts = 0;
    // Starts at 2 because the first two steps are counted apart: the compress request went out
    // unframed, and the answer to "compressed" includes the two header bytes that are taken off
    // below.
    for (size_t i = 2; i < steps.size(); ++i) texts += steps[i].client.size();
    texts += steps[1].client.size() - 2;
    // The counter is compared with the bytes of a single login, so it has to start from zero in
    // each pass. The sum also takes in the first stream header, which Start has already read off
    // the socket.
    EXPECT_EQ(static_cast<size_t>(out_bytes_count),
              texts + ClientHeader(true).size() + steps[0].client.size());
  }
  EXPECT_EQ(Session().compressed.load(), 1);
}

TEST_F(LoginScenario, FeaturesWithTheHeaderInOnePacketAreDispatched) {
  // Some servers write the features together with the header; the parser
  // then sees them as the header's child.
  Start();
  sim::ServerSend(sock_, ServerHeader(true) + Features(false, kBoth));
  sim::Pump();
  // PLAIN stands first in the offer, yet DIGEST-MD5 is requested: the choice does not follow the
  // server's order.
  EXPECT_EQ(sim::ClientWritten(sock_),
            "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>");
  EXPECT_EQ(Support_MD5_Auth, 1);
  EXPECT_STREQ(logmsg, "Using IP address...\nSend Extended Welcome\nGetting features...\nDIGEST-MD5:  +");
}

// With no usable mechanism the client writes nothing and goes back to JS_NONE. Unlike a SASL
// failure later in the exchange, this leaves the socket open, so the error text is what tells the
// user.
TEST_F(LoginScenario, PlainOnlyFeaturesEndWithTheErrorTextAndNoRequest) {
  Start();
  EXPECT_EQ(Serve(ServerHeader(true) + Features(false, kPlainOnly)), "");
  EXPECT_EQ(Session().login, JS_NONE);
  EXPECT_STREQ(logmsg,
               "Using IP address...\nSend Extended Welcome\nGetting features...\nERROR:  No supported "
               "auth methods!\nOffered: PLAIN");
  EXPECT_FALSE(sim::SocketClosed(sock_));
}

TEST_F(LoginScenario, WrongRspauthClosesWithoutTheEmptyResponse) {
  std::string wrong = Rspauth();
  // Changes one digit and keeps the value well formed: a leading 'a' becomes 'b', anything else
  // becomes 'a', so the result differs from the right digest whatever that begins with.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // The second text is a readable challenge that has no rspauth at all; it must fail with the same
  // reason as a wrong one.
  for (const std::string& second : {"rspauth=" + wrong, std::string("qop=auth")}) {
    ResetWorld();
    Start();
    Serve(ServerHeader(true) + Features(false, kBoth));
    Serve("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Challenge1() + "</challenge>");
    ASSERT_EQ(Session().login, JS_SASL_RESPONSE_SENT);
    // A success in the same read, before the close, is not taken for a login.
    Feed("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + B64(second) + "</challenge>" +
         "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    // Read before Pump, because Feed stops short of the queued close, and the close resets the
    // session, after which JS_ERROR could no longer be seen.
    EXPECT_EQ(Session().login, JS_ERROR) << second;
    EXPECT_STREQ(logmsg, "SASL error!\nbad rspauth");
    sim::Pump();
    EXPECT_EQ(sim::ClientWritten(sock_), "") << second;
    EXPECT_TRUE(sim::SocketClosed(sock_)) << second;
  }
}

// A plain search for nonce=" would match inside cnonce=" and take "bogus" as the server's nonce.
// The response digest covers the nonce, so comparing the whole response shows which value was
// used.
TEST_F(LoginScenario, ChallengeDirectivesAreReadByWholeName) {
  // A cnonce before the nonce, spaces around the separators and an escaped
  // quote elsewhere: the nonce is still the server's.
  std::string challenge = B64(std::string("cnonce=\"bogus\" , realm=\"a\\\"b\", nonce=\"") +
                              kServerNonce + "\",qop=\"auth\",charset=utf-8");
  Start();
  Serve(ServerHeader(true) + Features(false, kBoth));
  Feed("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + challenge + "</challenge>");
  sim::Pump();
  EXPECT_EQ(Session().login, JS_SASL_RESPONSE_SENT);
  EXPECT_EQ(sim::ClientWritten(sock_), "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                           B64(ExpectedDigestText()) + "</response>");
}

TEST_F(LoginScenario, UnusableFirstChallengeEndsTheLogin) {
  // Each row gives the text inside the challenge element and the reason shown after "SASL error!".
  // A text that parses but lacks the directive gives "no nonce"; one that cannot be decoded or
  // parsed, is empty or is too long gives "bad challenge".
  const struct {
    std::string text;
    const char* reason;
  } bad[] = {
      {B64("qop=\"auth\",charset=utf-8"), "no nonce"},
      {B64("cnonce=\"OA6MG9tEQGm2hh\",qop=\"auth\""), "no nonce"},  // not inside cnonce
      {"cXFx*", "bad challenge"},                                     // not base64
      {"!!!!", "bad challenge"},                                      // garbage decodes to nothing
      {B64("nonce=\"abc"), "bad challenge"},                          // unterminated quote
      {B64("nonce=\"" + std::string(3000, '1') + "\""), "bad challenge"},  // over 2048 bytes
      {"", "bad challenge"},
  };
  for (const auto& [text, reason] : bad) {
    ResetWorld();
    Start();
    Serve(ServerHeader(true) + Features(false, kBoth));
    Feed("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + text + "</challenge>");
    // The nonce of 3000 digits makes 3008 bytes of text and 4012 of base64, more than the one read
    // done by Feed takes in. The loop stops as soon as JS_ERROR appears, before the worker can run
    // the close that would reset it; the limit of eight keeps a missing error from hanging the
    // test.
    for (int reads = 0; reads < 8 && Session().login != JS_ERROR; ++reads) {
      sim::RunWorkerOne();  // a long challenge takes several reads
      sim::DeliverMessages();
    }
    // Only shortens the failure messages, where the long challenge would otherwise be printed in
    // full.
    const std::string shown = text.substr(0, 40);
    EXPECT_EQ(Session().login, JS_ERROR) << shown;
    EXPECT_EQ(std::string(logmsg), std::string("SASL error!\n") + reason) << shown;
    sim::Pump();
    EXPECT_EQ(sim::ClientWritten(sock_), "") << shown;
    EXPECT_TRUE(sim::SocketClosed(sock_)) << shown;
  }
}

TEST_F(LoginScenario, NotAuthorizedFailureClosesAndReconnects) {
  Start();
  Serve(ServerHeader(true) + Features(false, kBoth));
  Serve("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Challenge1() + "</challenge>");
  // Feed is used instead of Serve because Serve pumps until the close has run, and the state would
  // then already be JS_NONE.
  Feed("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
  EXPECT_EQ(Session().login, JS_ERROR);
  EXPECT_STREQ(logmsg, "SASL error!\nnot-authorized\nBad password");
  sim::Pump();
  EXPECT_TRUE(sim::SocketShutdownCalled(sock_));
  EXPECT_TRUE(sim::SocketClosed(sock_));
  // The close resets the session; a new connection follows 10 s later.
  int first = sock_;
  EXPECT_EQ(Session().login, JS_NONE);
  sim::Advance(2159);
  sim::Pump();
  // Ten seconds are 2160 ticks: after 2159 the newest socket is still the old one, and one more
  // tick must create another.
  EXPECT_EQ(sim::LastSocket(), first);
  sim::Advance(1);
  sim::Pump();
  EXPECT_NE(sim::LastSocket(), first);
}

TEST_F(LoginScenario, PlainWrongPasswordNeverShowsThePassword) {
  USE_SASL = 0;
  std::strcpy(PASSWORD, "hunter2");
  Start();
  Serve(ServerHeader(false));
  ASSERT_EQ(Session().login, JS_AUTH_SENT);
  // Drops the boxes shown so far, so that the count of one below covers only what the error brings
  // up.
  sim::ClearBoxes();
  // The server echoes the request, password included.
  Feed("<iq type='error' id='Tavik_auth_req'><query xmlns='jabber:iq:auth'>"
        "<username>alice</username><password>hunter2</password><resource>Tavik</resource>"
        "</query><error code='401' type='auth'><not-authorized "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  EXPECT_EQ(Session().login, JS_AUTH_ERROR);
  EXPECT_STREQ(logmsg, "ERR:401\nAuth error!");
  sim::Pump();
  EXPECT_EQ(Session().login, JS_NONE);  // closed; the reconnect timer runs
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Error);
  // The box carries only the code, while logmsg has a second line. The exact comparison also rules
  // out any part of the echoed request in the box.
  EXPECT_EQ(sim::Boxes()[0].text_1251, "ERR:401");
  EXPECT_TRUE(sim::SocketClosed(sock_));
  EXPECT_EQ(std::string(logmsg).find("hunter2"), std::string::npos);
}

// A stream error closes the connection and shows the condition the server
// gave; a conflict (signed in elsewhere) waits for the user's reconnect.
TEST_F(LoginScenario, StreamErrorClosesTheConnection) {
  // The rows cover a condition with text, an error without any condition, and a conflict. The
  // conflict row must stay last: the code after the loop works on the world it leaves behind, with
  // the reconnect held.
  const struct {
    std::string error;
    std::string shown;  // UTF-8
    bool reconnects;
  } cases[] = {
      {"<stream:error><policy-violation xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
       "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>Encryption is required</text>"
       "</stream:error>",
       "Ошибка XML-потока\npolicy-violation: Encryption is required", true},
      {"<stream:error/>", "Ошибка XML-потока", true},
      {"<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
       "Ошибка XML-потока\nconflict\nВход с этим ресурсом выполнен в другом месте."
       "\nЗелёная клавиша: войти снова",
       false},
  };
  for (const auto& c : cases) {
    ResetWorld();
    Start();
    Serve(ServerHeader(true) + Features(false, kBoth));
    sim::ClearBoxes();
    Feed(c.error);
    EXPECT_EQ(Session().login, JS_ERROR);
    EXPECT_EQ(Session().link, CS_NONE);
    sim::Pump();
    // logmsg is kept in a single-byte encoding, so it is converted before the comparison with the
    // UTF-8 literal; the box record offers its text as UTF-8 directly.
    EXPECT_EQ(ANSI2UTF8(logmsg, LOGMSG_SIZE).c_str(), c.shown);
    ASSERT_FALSE(sim::Boxes().empty());
    EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Error);
    EXPECT_EQ(sim::Boxes()[0].utf8, c.shown);
    EXPECT_TRUE(sim::SocketClosed(sock_));
    EXPECT_EQ(plat::TimerRunning(&reconnect_tmr), c.reconnects) << c.error;
  }
  // The user's reconnect (the green key) lifts the hold.
  Do_Reconnect();
  // Do_Reconnect has to clear the hold itself, since no timer is running after a conflict. sock_
  // still names the closed socket, so a different newest socket proves that a new connection was
  // begun.
  EXPECT_EQ(Session().reconnect_held, 0);
  sim::Pump();
  EXPECT_NE(sim::LastSocket(), sock_);
}

// A refused compression setup ends the login like any failure; the next
// connection decides on its own stream's features, so a server that does
// not offer compression this time gets the DIGEST-MD5 request at once.
TEST_F(LoginScenario, CompressionFailureThenReconnectWithoutCompression) {
  USE_ZLIB = 1;
  Start();
  Serve(ServerHeader(true) + Features(true, kBoth));
  ASSERT_EQ(Session().login, JS_ZLIB_ASKED);
  Feed("<failure xmlns='http://jabber.org/protocol/compress'><setup-failed/></failure>");
  EXPECT_EQ(Session().login, JS_ERROR);
  EXPECT_STREQ(logmsg, "SASL error!\nsetup-failed");
  sim::Pump();
  ASSERT_TRUE(sim::SocketClosed(sock_));
  sim::Advance(2160);
  sim::Pump();
  ASSERT_NE(sim::LastSocket(), sock_);
  // The running task opened this socket from its timer, so Start, which creates the task, is not
  // used again. Serve writes to sock_, which must therefore be moved to the new socket, and the
  // connect is completed by hand.
  sock_ = sim::LastSocket();
  sim::CompleteConnect(sock_);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(sock_), ClientHeader(true));
  // USE_ZLIB is still 1 here, so it is the missing offer, not the setting, that makes the client
  // skip compression.
  EXPECT_EQ(Serve(ServerHeader(true) + Features(false, kBoth)),
            "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>");
  EXPECT_EQ(Session().login, JS_SASL_STARTED);
}


// Puts the session straight into a state and serves one element that does not belong there. A
// success in JS_SASL_RESPONSE_SENT matters most: the server has not yet sent its rspauth, so
// accepting it would skip the check that the server knows the password.
TEST_F(LoginScenario, ElementsOutOfTurnAreIgnored) {
  const struct {
    LoginStep state;
    const char* element;
  } cases[] = {
      {JS_NONE, "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>bm9uY2U9IjEi</challenge>"},
      {JS_NONE, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"},
      {JS_NONE, "<compressed xmlns='http://jabber.org/protocol/compress'/>"},
      {JS_SASL_RESPONSE_SENT, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"},
      {JS_LOGGED_IN, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>"},
      {JS_ONLINE, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><aborted/></failure>"},
  };
  for (const auto& c : cases) {
    ResetWorld();
    Start();
    Session_SetLogin(c.state);
    // A marker text: any handler that reported something would replace it, so finding it unchanged
    // shows that the element was dropped silently.
    logmsg_set("kept");
    EXPECT_EQ(Serve(c.element), "") << c.element;
    EXPECT_EQ(Session().login, c.state) << c.element;
    EXPECT_STREQ(logmsg, "kept") << c.element;
    EXPECT_EQ(Session().compressed.load(), 0) << c.element;
    EXPECT_FALSE(sim::SocketClosed(sock_)) << c.element;
  }
}

// Starts from JS_SASL_DONE without playing the digest exchange. The features offer a session but
// no bind, and the client must neither send a bind request nor skip ahead to the session request;
// it stays in JS_SASL_DONE with the stream open.
TEST_F(LoginScenario, NoBindingOfferedAfterSuccessLeavesTheSessionWaiting) {
  Start();
  Session_SetLogin(JS_SASL_DONE);
  EXPECT_EQ(Serve(ServerHeader(true) +
                  "<stream:features><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>"
                  "</stream:features>"),
            "");
  EXPECT_EQ(Session().login, JS_SASL_DONE);
  EXPECT_EQ(Session().link, CS_STREAM_OPEN);
}

}  // namespace
}  // namespace logintest
