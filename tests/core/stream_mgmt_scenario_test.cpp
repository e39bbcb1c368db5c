// Stream management against a scripted server that offers it: enabling
// after the session, answering ack requests with the exact count of handled
// stanzas, keeping what the server has not acknowledged, resuming after a
// cut with exactly that sent again, and a full login when the server
// cannot resume. A server without the feature sees the design's bytes
// (the login scenarios).
#include <string>
#include <vector>

#include "core/login_scenario.h"
#include "core/stream_mgmt.h"
#include "messaging/outbox.h"
#include "ui/cursor.h"

namespace logintest {
namespace {

const std::string kSmFeatures =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/><sm xmlns='urn:xmpp:sm:2'/>"
    "<sm xmlns='urn:xmpp:sm:3'/></stream:features>";
const std::string kEnable = "<enable xmlns='urn:xmpp:sm:3' resume='true'/>";
const std::string kR = "<r xmlns='urn:xmpp:sm:3'/>";
const std::string kResume = "<resume xmlns='urn:xmpp:sm:3' h='2' previd='sm-1'/>";
const std::string kInitialPresence =
    "<presence><priority>16</priority><status>Online</status>"
    "<c xmlns='http://jabber.org/protocol/caps' node='Tavik' ver='2.8.8-Z-r1436' /></presence>";
const std::string kRosterResult =
    "<iq type='result' id='Tavik_rost_req' to='alice@a.example/Tavik'>"
    "<query xmlns='jabber:iq:roster'><item jid='bob@a.example' name='Bob' "
    "subscription='both'/></query></iq>";
// The user's message to bob's entry (his bare JID: no presence came).
std::string Hi(int num) {
  return "<message to='bob@a.example' id='Tavik_" + std::to_string(num) +
         "' type='chat'><body>hi</body><x xmlns='jabber:x:event'></x></message>";
}

std::string Ack(int h) { return "<a xmlns='urn:xmpp:sm:3' h='" + std::to_string(h) + "'/>"; }
std::string FromBob(const char* id, const char* body) {
  return std::string("<message from='bob@a.example/pc' type='chat' id='") + id + "'><body>" +
         body + "</body></message>";
}

class StreamMgmt : public LoginScenario {
 protected:
  // The DIGEST-MD5 login up to the point where the server's post-login
  // features have been answered.
  std::vector<Step> Login() {
    std::vector<Step> steps = {
        {ServerHeader(true) + Features(false, kBoth),
         "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>",
         JS_SASL_STARTED}};
    auto rest = DigestToSession(kSame(), kSame(), kSmFeatures);
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
  }
  static Wrap kSame() {
    return [](const std::string& s) { return s; };
  }

  // A first login with stream management on, bob's message handled and
  // the user's "hi" sent but not acknowledged: the server has counted two
  // stanzas of ours (roster query, presence), we have handled two of its
  // (roster result, bob's message).
  void OnlineWithOneUnacked() {
    ASSERT_EQ(Start(), ClientHeader(true));
    auto steps = Login();
    steps.back().client = kEnable + RosterQuery();
    Play(steps, 0, "first login");
    ASSERT_EQ(Serve("<enabled xmlns='urn:xmpp:sm:3' id='sm-1' resume='true' max='120'/>"), "");
    ASSERT_EQ(Serve(kRosterResult), "");
    sim::Advance(216);
    sim::Pump();
    ASSERT_EQ(sim::ClientWritten(sock_), kInitialPresence);
    ASSERT_EQ(Serve(kR), Ack(1));
    ASSERT_EQ(Serve(FromBob("m1", "hello")), "");
    Contact* bob = CList_FindContactByJID("bob@a.example");
    ASSERT_NE(bob, nullptr);
    bob_ = bob->resources.get();
    ASSERT_NE(bob_, nullptr);
    ASSERT_EQ(bob_->jid(), "bob@a.example");
    ASSERT_TRUE(Outbox_Submit(bob_, "hi"));
    sim::Pump();
    ASSERT_EQ(sim::ClientWritten(sock_), Hi(0) + kR);
    ASSERT_EQ(Serve(Ack(2)), "");
    EXPECT_EQ(LastOwnLine(), std::string("[00:00] ") + kOutboxWaitingMark + "hi");
  }

  // The connection is cut in the middle of a stanza; the reconnect runs the
  // login again up to the post-login features.
  void CutAndLogInAgain(const std::string& answer_to_features, LoginStep after) {
    sim::ServerSend(sock_, "<message from='bob@a.example/pc' type='chat' id='m2'><body>par");
    sim::Pump();
    sim::PeerClose(sock_);
    sim::Pump();
    LogInAgain(2160, answer_to_features, after);
  }

  // The reconnect `ticks` after the close, and the login up to the
  // post-login features.
  void LogInAgain(long ticks, const std::string& answer_to_features, LoginStep after) {
    if (ticks > 1) {
      sim::Advance(ticks - 1);
      sim::Pump();
      ASSERT_EQ(sim::LastSocket(), sock_) << "reconnected too early";
    }
    sim::Advance(1);
    sim::Pump();
    ASSERT_NE(sim::LastSocket(), sock_);
    sock_ = sim::LastSocket();
    sim::CompleteConnect(sock_);
    sim::Pump();
    ASSERT_EQ(sim::ClientWritten(sock_), ClientHeader(true));
    auto steps = Login();
    steps.resize(steps.size() - 2);  // up to the features
    steps.back().client = answer_to_features;
    steps.back().state = after;
    Play(steps, 0, "second login");
  }

  std::string LastOwnLine() const {
    std::string last;
    for (LogMessage* m = bob_->messages(); m; m = m->next.get())
      if (m->type == LOG_OWN) last = m->text;
    return last;
  }

  Resource* bob_ = nullptr;
};

TEST_F(StreamMgmt, ResumedStreamSendsExactlyTheUnackedAgain) {
  OnlineWithOneUnacked();
  if (HasFatalFailure()) return;
  CursorPos = 2;  // on bob's entry
  CutAndLogInAgain(kResume, JS_BIND_SENT);
  if (HasFatalFailure()) return;
  // The server handled two of ours: "hi" goes again, and only it.
  EXPECT_EQ(Serve("<resumed xmlns='urn:xmpp:sm:3' h='2' previd='sm-1'/>"), Hi(0) + kR);
  EXPECT_EQ(Session().login, JS_ONLINE);
  EXPECT_EQ(CursorPos, 2);  // the list stays as it was
  EXPECT_EQ(LastOwnLine(), std::string("[00:00] ") + kOutboxWaitingMark + "hi");
  EXPECT_EQ(Serve(Ack(3)), "");
  EXPECT_EQ(LastOwnLine(), "[00:00] hi");
  EXPECT_EQ(Outbox_Count(), 0u);
  // The stanza the cut interrupted was never counted; the one it becomes
  // on the resumed stream counts once.
  EXPECT_EQ(Serve(kR), Ack(2));
  EXPECT_EQ(Serve(FromBob("m2", "part two")), "");
  EXPECT_EQ(Serve(kR), Ack(3));
  EXPECT_EQ(SM_Unacked(), 0u);
}

TEST_F(StreamMgmt, FailedResumptionLogsInFullyAndSendsTheMessageAgain) {
  OnlineWithOneUnacked();
  if (HasFatalFailure()) return;
  CursorPos = 2;
  CutAndLogInAgain(kResume, JS_BIND_SENT);
  if (HasFatalFailure()) return;
  EXPECT_EQ(CursorPos, 2);
  EXPECT_EQ(Serve("<failed xmlns='urn:xmpp:sm:3'><item-not-found "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>"),
            "<iq type='set' id='Tavik_bind_req'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
            "<resource>Tavik</resource></bind></iq>");
  EXPECT_EQ(CursorPos, 1);  // a full login starts from the top
  EXPECT_EQ(Serve("<iq id='Tavik_bind_req' type='result'><bind "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@a.example/Tavik</jid>"
                  "</bind></iq>"),
            "<iq type='set' id='Tavik_sess_req'><session "
            "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>");
  // A later login sends the presence at once; the message waits for it.
  EXPECT_EQ(Serve("<iq type='result' from='a.example' id='Tavik_sess_req'/>"),
            kEnable + kInitialPresence + Hi(1) + kR);
  EXPECT_EQ(Serve("<enabled xmlns='urn:xmpp:sm:3' id='sm-2' resume='true'/>"), "");
  EXPECT_EQ(LastOwnLine(), std::string("[00:00] ") + kOutboxWaitingMark + "hi");
  EXPECT_EQ(Serve(Ack(2)), "");
  EXPECT_EQ(LastOwnLine(), "[00:00] hi");
}

TEST_F(StreamMgmt, ResumptionNotOfferedAgainGivesTheOldStreamUp) {
  OnlineWithOneUnacked();
  if (HasFatalFailure()) return;
  // The new stream's features lack the feature: a full login, the message
  // goes again after it.
  sim::PeerClose(sock_);
  sim::Pump();
  sim::Advance(2160);
  sim::Pump();
  sock_ = sim::LastSocket();
  sim::CompleteConnect(sock_);
  sim::Pump();
  sim::ClientWritten(sock_);
  std::vector<Step> steps = {
      {ServerHeader(true) + Features(false, kBoth),
       "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>", JS_SASL_STARTED}};
  auto rest = DigestToSession(kSame(), kSame());
  rest.pop_back();
  steps.insert(steps.end(), rest.begin(), rest.end());
  Play(steps, 0, "login without the feature");
  EXPECT_FALSE(SM_CanResume());
  EXPECT_EQ(Serve("<iq type='result' from='a.example' id='Tavik_sess_req'/>"),
            kInitialPresence + Hi(1));
  EXPECT_EQ(LastOwnLine(), "[00:00] hi");
}

const std::string kBind =
    "<iq type='set' id='Tavik_bind_req'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<resource>Tavik</resource></bind></iq>";
const std::string kBound =
    "<iq id='Tavik_bind_req' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<jid>alice@a.example/Tavik</jid></bind></iq>";
const std::string kSessionResult = "<iq type='result' from='a.example' id='Tavik_sess_req'/>";

// The server goes on sending but takes nothing of ours any more (Prosody
// after a cut inside one of our stanzas): 30 s after the question the
// connection closes, and the next login resumes the stream once more and
// asks at once. The full login that follows a silent one sends both
// messages again.
class Retiring : public StreamMgmt {
 protected:
  void StuckThenResumedOnceMore() {
    OnlineWithOneUnacked();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Outbox_Submit(bob_, "hi"));
    sim::Pump();
    ASSERT_EQ(sim::ClientWritten(sock_), Hi(1) + kR);
    sim::Advance(29 * 216);
    Serve(FromBob("m3", "still here"));  // bytes come: the link itself is alive
    EXPECT_FALSE(sim::SocketClosed(sock_));
    sim::Advance(216);
    sim::Pump();
    EXPECT_TRUE(sim::SocketClosed(sock_));
    EXPECT_TRUE(SM_Retiring());
    CutAndLogInAgain("<resume xmlns='urn:xmpp:sm:3' h='3' previd='sm-1'/>", JS_BIND_SENT);
    if (HasFatalFailure()) return;
    // Nothing of ours goes on it but the question; what the server held
    // is handled and counted.
    ASSERT_EQ(Serve("<resumed xmlns='urn:xmpp:sm:3' h='2' previd='sm-1'/>" +
                    FromBob("m4", "held for you")),
              kR);
    EXPECT_NE(Session().login, JS_ONLINE);
  }
};

// Silent once more: the connection goes, and a new one at once resumes the
// stream only to close it, in one write that the server reads with a fresh
// parser; the full login follows at once.
TEST_F(Retiring, ASilentStreamIsClosedByOneMoreResumption) {
  StuckThenResumedOnceMore();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Serve(kR), Ack(4));  // the server's own question is answered
  sim::Advance(5 * 216 - 1);
  sim::Pump();
  EXPECT_FALSE(sim::SocketClosed(sock_));
  sim::Advance(1);
  sim::Pump();
  EXPECT_TRUE(sim::SocketClosed(sock_));
  EXPECT_EQ(sim::ClientWritten(sock_), "");
  LogInAgain(1, "<resume xmlns='urn:xmpp:sm:3' h='4' previd='sm-1'/></stream:stream>",
             JS_BIND_SENT);
  if (HasFatalFailure()) return;
  // What came since is handled; nothing more of ours goes on this stream.
  EXPECT_EQ(Serve("<resumed xmlns='urn:xmpp:sm:3' h='2' previd='sm-1'/>" +
                  FromBob("m5", "one more") + kR),
            "");
  sim::ClearBoxes();
  Serve(Ack(2) + "</stream:stream>");
  EXPECT_TRUE(sim::SocketClosed(sock_));
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_FALSE(SM_CanResume());
  LogInAgain(1, kBind, JS_BIND_SENT);
  if (HasFatalFailure()) return;
  Serve(kBound);
  EXPECT_EQ(Serve(kSessionResult), kEnable + kInitialPresence + Hi(2) + Hi(3) + kR);
}

TEST_F(Retiring, AStreamThatAnswersIsTakenUpForGood) {
  StuckThenResumedOnceMore();
  if (HasFatalFailure()) return;
  // The wait was the link's: both messages go on it first, with their
  // numbers (then what waited for the session to be online).
  const std::string out = Serve(Ack(2));
  EXPECT_EQ(out.rfind(Hi(0) + Hi(1), 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - kR.size()), kR) << out;
  EXPECT_FALSE(SM_Retiring());
  EXPECT_EQ(Session().login, JS_ONLINE);
  EXPECT_EQ(Serve(Ack(4)), "");
  EXPECT_EQ(Outbox_Count(), 0u);
  sim::Advance(10 * 216);
  sim::Pump();
  EXPECT_FALSE(sim::SocketClosed(sock_));
}

// The closing resumption's stream goes after 5 s if the server keeps it
// open; one the server no longer knows ends with its <failed/>. Either way
// the full login follows at once.
TEST_F(Retiring, AClosingResumptionEndsEvenWithoutTheServersClose) {
  const struct {
    const char* name;
    std::string answer;
    long wait;
  } cases[] = {
      {"kept open", "<resumed xmlns='urn:xmpp:sm:3' h='2' previd='sm-1'/>", 5 * 216},
      {"failed",
       "<failed xmlns='urn:xmpp:sm:3'><item-not-found "
       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWorld();
    StuckThenResumedOnceMore();
    if (HasFatalFailure()) return;
    sim::Advance(5 * 216);
    sim::Pump();
    ASSERT_TRUE(sim::SocketClosed(sock_));
    LogInAgain(1, "<resume xmlns='urn:xmpp:sm:3' h='4' previd='sm-1'/></stream:stream>",
               JS_BIND_SENT);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Serve(c.answer), "");
    if (c.wait) {
      sim::Advance(c.wait - 1);
      sim::Pump();
      EXPECT_FALSE(sim::SocketClosed(sock_));
      sim::Advance(1);
      sim::Pump();
    }
    EXPECT_TRUE(sim::SocketClosed(sock_));
    LogInAgain(1, kBind, JS_BIND_SENT);
    if (HasFatalFailure()) return;
    Serve(kBound);
    EXPECT_EQ(Serve(kSessionResult), kEnable + kInitialPresence + Hi(2) + Hi(3) + kR);
  }
}

// A resumed stream is asked for an ack at once, even with nothing kept; a
// server that cannot read it ends it with an error (its last ack first),
// and the full login follows at once instead of a resumption that would
// fail. A stream error without a resumption waits as ever.
TEST_F(StreamMgmt, AStreamErrorOnAResumedStreamLogsInFullyAtOnce) {
  OnlineWithOneUnacked();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Serve(Ack(3)), "");
  ASSERT_EQ(SM_Unacked(), 0u);
  CutAndLogInAgain("<resume xmlns='urn:xmpp:sm:3' h='2' previd='sm-1'/>", JS_BIND_SENT);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Serve("<resumed xmlns='urn:xmpp:sm:3' h='3' previd='sm-1'/>"), kR);
  EXPECT_EQ(Session().login, JS_ONLINE);
  Serve(Ack(3) +
        "<stream:error><not-well-formed xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
        "</stream:error></stream:stream>");
  EXPECT_TRUE(sim::SocketClosed(sock_));
  EXPECT_FALSE(SM_CanResume());
  LogInAgain(1, kBind, JS_BIND_SENT);
  if (HasFatalFailure()) return;
  Serve(kBound);
  EXPECT_EQ(Serve(kSessionResult), kEnable + kInitialPresence);
  ASSERT_EQ(Serve("<enabled xmlns='urn:xmpp:sm:3' id='sm-2' resume='true'/>"), "");
  // The same error on a stream that was not resumed: the usual wait.
  Serve("<stream:error><not-well-formed xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
        "</stream:error></stream:stream>");
  EXPECT_TRUE(sim::SocketClosed(sock_));
  sim::Advance(216);
  sim::Pump();
  EXPECT_EQ(sim::LastSocket(), sock_);
}

TEST_F(StreamMgmt, AckRequestsAreAnsweredWithTheHandledCount) {
  ASSERT_EQ(Start(), ClientHeader(true));
  auto steps = Login();
  steps.back().client = kEnable + RosterQuery();
  Play(steps, 0, "login");
  if (HasFatalFailure()) return;
  // Before <enabled/> nothing is counted or answered.
  EXPECT_EQ(Serve(kR), "");
  EXPECT_EQ(Serve("<enabled xmlns='urn:xmpp:sm:3' id='x'/>"), "");
  EXPECT_FALSE(SM_CanResume());  // no resume='true'
  const struct {
    std::string in;
    int h;
  } cases[] = {
      {kRosterResult, 1},
      {"<presence from='bob@a.example/pc'/><presence from='bob@a.example/tab'/>", 3},
      {Ack(0) + " ", 3},  // the protocol's own elements and white space are no stanzas
      {"<iq type='get' id='v1' from='bob@a.example/pc'><query xmlns='jabber:iq:version'/></iq>", 4},
  };
  for (const auto& c : cases) {
    Serve(c.in);
    EXPECT_EQ(Serve(kR), Ack(c.h)) << c.in;
  }
  // An ack beyond what was sent takes only what was sent.
  sim::Advance(216);
  sim::Pump();
  sim::ClientWritten(sock_);
  EXPECT_GT(SM_Unacked(), 0u);
  Serve(Ack(1000));
  EXPECT_EQ(SM_Unacked(), 0u);
  EXPECT_EQ(SM_AckedCount(), SM_OutCount());
}

TEST_F(StreamMgmt, EveryFifthUnackedStanzaAsksForAnAck) {
  ASSERT_EQ(Start(), ClientHeader(true));
  auto steps = Login();
  steps.back().client = kEnable + RosterQuery();
  Play(steps, 0, "login");
  if (HasFatalFailure()) return;
  Serve("<enabled xmlns='urn:xmpp:sm:3' id='x' resume='true'/>");
  Serve(kRosterResult);
  sim::Advance(216);
  sim::Pump();
  ASSERT_EQ(sim::ClientWritten(sock_), kInitialPresence);  // two kept: no question yet
  const std::string query =
      "<iq type='get' id='v%' from='bob@a.example/pc'><query xmlns='jabber:iq:version'/></iq>";
  for (int i = 3; i <= 7; ++i) {
    std::string q = query;
    q.replace(q.find('%'), 1, std::to_string(i));
    std::string answer = Serve(q);
    ASSERT_NE(answer.find("id='v" + std::to_string(i) + "'"), std::string::npos) << answer;
    bool asks = answer.size() >= kR.size() &&
                answer.compare(answer.size() - kR.size(), kR.size(), kR) == 0;
    EXPECT_EQ(asks, i == 5) << i;
  }
  Serve(Ack(7));
  EXPECT_EQ(SM_Unacked(), 0u);
}

}  // namespace
}  // namespace logintest
