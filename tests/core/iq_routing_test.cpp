// The iq formatter and the routing of received get, result, set and error
// stanzas, played through the whole receive path.
#include <string>
#include <vector>

#include "core/iq_asked.h"
#include "core/login_scenario.h"
#include "queries/version.h"

namespace logintest {
namespace {

// Drives a client whose stream is open without SASL and compares what it writes, its login state,
// contact list and boxes with the expected ones. Formatting is tested from inside, through Iq,
// which runs SendIq in the worker. Routing is tested from outside: Serve plays a stanza in and
// returns the client's reply, and Feed is used where the state has to be looked at before
// sim::Pump runs. Contacts, timers, noted requests and the log text outlive a single stanza, so
// tests that play several either build on what the last one left or reset it first.
class IqRouting : public LoginScenario {
 protected:
  // USE_SASL has to be cleared before Start, which opens the stream with the header that depends
  // on it. No login runs here, so both JIDs are set by hand: the full one becomes the from of
  // formatted stanzas, and senders are compared with the account when the roster cases are played.
  void SetUp() override {
    LoginScenario::SetUp();
    USE_SASL = 0;
    Start();
    My_JID = "alice@a.example";
    My_JID_full = "alice@a.example/Tavik";
  }
  // The lambda copies the pointers and not the texts, so the caller's strings must live until the
  // worker has run; sim::Pump is called for that before returning. The result holds the bytes
  // written since the last read.
  std::string Iq(const char* to, const char* type, const char* id, const char* ns,
                 const char* payload) {
    plat::RunInWorker([=] { SendIq(to, type, id, ns, payload); });
    sim::Pump();
    return sim::ClientWritten(sock_);
  }
  // Starts with the name Bob and a subscription of both, so that a push changing either one can be
  // seen. Tests keep the returned pointer across Serve and count on the contact being updated in
  // place.
  Contact* AddBob() {
    std::string jid = "bob@b.example";
    return CList_AddContact(jid, "Bob", SUBSCR_BOTH, 0, 0);
  }
};

// Equal to Answer with bob's to attribute, "error" and kNotImplemented. Unlike SendIq's layout it
// puts to first, has no from and no line breaks.
const char kRefusal[] =
    "<iq to='bob@b.example/res' id='q1' type='error'><error type='cancel'><feature-not-implemented "
    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";

// The cases fix the layout byte for byte. A null to drops that attribute; a null id drops its
// attribute but leaves the two spaces around it, as in "type='result'  from=". A null payload
// gives a self-closed query. The id x'%s%n must come out with only its quote escaped, so it may
// not be taken as a format. The last case has an id of 200 characters and an address of 14 + 300 =
// 314, which must arrive uncut.
TEST_F(IqRouting, SendIqFormatsWholeEscapedStanzas) {
  const std::string long_id(200, 'i');
  const std::string long_to = "bob@b.example/" + std::string(300, 'r');
  const struct {
    // The payload is ready XML and goes in unescaped, while to and id are plain text that gets
    // escaped.
    const char *to, *type, *id, *ns, *payload;
    std::string out;
  } cases[] = {
      {nullptr, "get", "Tavik_rost_req", "jabber:iq:roster", nullptr, RosterQuery()},
      {"bob@b.example/res", "result", "abc", "jabber:iq:version", "<name>x</name>",
       "<iq type='result' id='abc' from='alice@a.example/Tavik' to='bob@b.example/res'>\r\n"
       "<query xmlns='jabber:iq:version'>\r\n<name>x</name>\r\n</query>\r\n</iq>"},
      {"bob@b.example/res", "result", nullptr, "jabber:iq:version", nullptr,
       "<iq type='result'  from='alice@a.example/Tavik' to='bob@b.example/res'>\r\n"
       "<query xmlns='jabber:iq:version'/>\r\n</iq>"},
      {"a'b<c>@d/\"e&f", "get", "x'%s%n", "jabber:iq:version", nullptr,
       "<iq type='get' id='x&apos;%s%n' from='alice@a.example/Tavik' "
       "to='a&apos;b&lt;c&gt;@d/&quot;e&amp;f'>\r\n<query xmlns='jabber:iq:version'/>\r\n</iq>"},
      {long_to.c_str(), "get", long_id.c_str(), "jabber:iq:version", nullptr,
       "<iq type='get' id='" + long_id + "' from='alice@a.example/Tavik' to='" + long_to +
           "'>\r\n<query xmlns='jabber:iq:version'/>\r\n</iq>"},
  };
  // One connection serves all the cases: reading the written bytes also removes them, so each
  // comparison sees just its own stanza.
  for (const auto& c : cases) EXPECT_EQ(Iq(c.to, c.type, c.id, c.ns, c.payload), c.out);
}

// to_attr is a whole attribute with its leading space, or "" for a reply without a to. body starts
// where the opening tag still has to be closed: Answer("", "result", "/>") gives <iq id='q1'
// type='result'/>.
std::string Answer(const char* to_attr, const char* type, const char* body) {
  return std::string("<iq") + to_attr + " id='q1' type='" + type + "'" + body;
}
// The leading > closes the iq tag that Answer leaves open. The case with the quoted sender writes
// that character itself and therefore appends kNotImplemented + 1.
const char kNotImplemented[] =
    "><error type='cancel'><feature-not-implemented "
    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
// Expected for a roster push from a sender that may not make one, to tell it from a request no
// handler knows.
const char kUnavailable[] =
    "><error type='cancel'><service-unavailable "
    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";

// Every get and set gets one answer: its row's, or the refusal; a request
// without a sender is answered to the server (no "to"); results and errors
// are never answered.
TEST_F(IqRouting, AnswerTable) {
  const char* const kBob = " to='bob@b.example/res'";
  // Replies carrying a query have SendIq's layout, with type first, the own full JID as from and
  // line breaks. Ping answers and errors are compact, with to first, so the table needs both
  // forms.
  const std::string reply_start =
      "<iq type='result' id='q1' from='alice@a.example/Tavik' to='bob@b.example/res'>\r\n";
  // Only the rest of the stanza: each case puts its own opening iq tag in front. The server's bare
  // domain is refused as the sender of a push, although the same domain is accepted as the sender
  // of a roster result.
  const std::string roster_push =
      "<query xmlns='jabber:iq:roster'><item jid='carol@c.example' subscription='both'/></query></iq>";
  const struct {
    const char* what;
    std::string in;
    std::string out;  // empty: nothing is sent
    bool prefix;      // out is the beginning of what is sent
  } cases[] = {
      // get, handled
      {"version", "<iq type='get' id='q1' from='bob@b.example/res'><query xmlns='jabber:iq:version'/></iq>",
       reply_start + "<query xmlns='jabber:iq:version'>\r\n<name>Tavik</name>", true},
      {"version without id",
       "<iq type='get' from='bob@b.example/res'><query xmlns='jabber:iq:version'/></iq>",
       "<iq type='result'  from='alice@a.example/Tavik' to='bob@b.example/res'>\r\n"
       "<query xmlns='jabber:iq:version'>", true},
      {"disco#info with a node",
       "<iq type='get' id='q1' from='bob@b.example/res'><query "
       "xmlns='http://jabber.org/protocol/disco#info' node='x#y'/></iq>",
       reply_start + "<query xmlns='http://jabber.org/protocol/disco#info'>\r\n<identity", true},
      {"version without from: refused to the server",
       "<iq type='get' id='q1'><query xmlns='jabber:iq:version'/></iq>", Answer("", "error", kNotImplemented),
       false},
      {"disco#info without from: refused to the server",
       "<iq type='get' id='q1'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>",
       Answer("", "error", kNotImplemented), false},
      {"ping from a peer", "<iq type='get' id='q1' from='bob@b.example/res'><ping xmlns='urn:xmpp:ping'/></iq>",
       Answer(kBob, "result", "/>"), false},
      {"ping from the server", "<iq type='get' id='q1' from='a.example'><ping xmlns='urn:xmpp:ping'/></iq>",
       "<iq to='a.example' id='q1' type='result'/>", false},
      {"ping without from", "<iq type='get' id='q1'><ping xmlns='urn:xmpp:ping'/></iq>",
       Answer("", "result", "/>"), false},
      {"disco#items", "<iq type='get' id='q1' from='bob@b.example/res'><query xmlns='http://jabber.org/protocol/disco#items'/></iq>",
       reply_start + "<query xmlns='http://jabber.org/protocol/disco#items'/>\r\n</iq>", false},
      {"disco#items without from",
       "<iq type='get' id='q1'><query xmlns='http://jabber.org/protocol/disco#items'/></iq>",
       "<iq type='result' id='q1' from='alice@a.example/Tavik'>\r\n"
       "<query xmlns='http://jabber.org/protocol/disco#items'/>\r\n</iq>", false},
      // get, unhandled
      {"other namespace", "<iq type='get' id='q1' from='bob@b.example/res'><query xmlns='jabber:iq:last'/></iq>",
       kRefusal, false},
      {"time", "<iq type='get' id='q1' from='bob@b.example/res'><time xmlns='urn:xmpp:time'/></iq>",
       kRefusal, false},
      {"other namespace without from", "<iq type='get' id='q1'><query xmlns='jabber:iq:last'/></iq>",
       Answer("", "error", kNotImplemented), false},
      {"query without namespace", "<iq type='get' id='q1' from='bob@b.example/res'><query/></iq>", kRefusal,
       false},
      {"no payload", "<iq type='get' id='q1' from='bob@b.example/res'/>", kRefusal, false},
      {"a sender with quotes is escaped",
       "<iq type='get' id='a&apos;b' from='x&apos;y@b.example'><time xmlns='urn:xmpp:time'/></iq>",
       "<iq to='x&apos;y@b.example' id='a&apos;b' type='error'>" + std::string(kNotImplemented + 1), false},
      {"other namespace without id: nothing to answer to",
       "<iq type='get' from='bob@b.example/res'><query xmlns='jabber:iq:last'/></iq>", "", false},
      {"ping without id", "<iq type='get' from='bob@b.example/res'><ping xmlns='urn:xmpp:ping'/></iq>", "",
       false},
      // set, handled: the roster push counts from the own account only
      {"roster push from a stranger", "<iq type='set' id='q1' from='bob@b.example/res'>" + roster_push,
       Answer(kBob, "error", kUnavailable), false},
      {"roster push from the server's domain", "<iq type='set' id='q1' from='a.example'>" + roster_push,
       Answer(" to='a.example'", "error", kUnavailable), false},
      // set, unhandled
      {"set of another namespace",
       "<iq type='set' id='q1' from='bob@b.example/res'><query xmlns='jabber:iq:last'/></iq>", kRefusal, false},
      {"set without from", "<iq type='set' id='q1'><query xmlns='jabber:iq:last'/></iq>",
       Answer("", "error", kNotImplemented), false},
      {"set without payload", "<iq type='set' id='q1' from='bob@b.example/res'/>", kRefusal, false},
      // never answered
      {"result of an unknown id", "<iq type='result' id='q1' from='bob@b.example/res'><ping xmlns='urn:xmpp:ping'/></iq>",
       "", false},
      {"result without from", "<iq type='result' id='q1'/>", "", false},
      {"error", "<iq type='error' id='q1' from='bob@b.example/res'><ping xmlns='urn:xmpp:ping'/>"
                "<error type='cancel'><feature-not-implemented xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                "</error></iq>", "", false},
      {"error without from", "<iq type='error' id='q1'><query xmlns='jabber:iq:last'/></iq>", "", false},
      {"no type", "<iq id='q1' from='bob@b.example/res'><query xmlns='jabber:iq:last'/></iq>", "", false},
      {"unknown type", "<iq type='foo' id='q1' from='bob@b.example/res'><query xmlns='jabber:iq:last'/></iq>",
       "", false},
  };
  // The cases share one connection and its session, so none of them may close the stream or leave
  // bytes for the next to read.
  for (const auto& c : cases) {
    std::string out = Serve(c.in);
    // A prefix is enough where the reply goes on with text this table does not fix, such as the
    // rest of the version data. A reply that is too short or empty still fails, since substr then
    // returns less than c.out.
    if (c.prefix)
      EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.what;
    else
      EXPECT_EQ(out, c.out) << c.what;
  }
}

TEST_F(IqRouting, TheOwnAccountsRosterPushIsAcknowledged) {
  AddBob();
  const struct {
    const char *from, *out;
  } cases[] = {
      {"", "<iq id='p1' type='result'/>"},
      {" from='alice@a.example'", "<iq to='alice@a.example' id='p1' type='result'/>"},
      {" from='ALICE@a.example'", "<iq to='ALICE@a.example' id='p1' type='result'/>"},
  };
  // The second and third pushes repeat an item already applied, so a push that changes nothing has
  // to be acknowledged too.
  for (const auto& c : cases)
    EXPECT_EQ(Serve(std::string("<iq type='set' id='p1'") + c.from +
                    "><query xmlns='jabber:iq:roster'><item jid='bob@b.example' name='Robert' "
                    "subscription='both'/></query></iq>"),
              c.out)
        << c.from;
}

// Accepted senders are none at all, the server's domain, the own bare JID and the own full JID,
// with case ignored in the domain and the name. Another resource of the same account is refused.
// The domain a.example.evil.example begins with the server's name, so comparing only the beginning
// would let it through.
TEST_F(IqRouting, RosterResultsAreTakenOnlyFromTheServerOrTheOwnAccount) {
  const char item[] =
      "<query xmlns='jabber:iq:roster'><item jid='bob@b.example' subscription='both'/></query></iq>";
  const struct {
    std::string from_attr;
    bool taken;
  } cases[] = {
      {" from='mallory@evil.example'", false},
      {" from='a.example.evil.example'", false},
      {" from='alice@a.example/other'", false},
      {"", true},
      {" from='A.EXAMPLE'", true},
      {" from='Alice@A.example'", true},
      {" from='alice@a.example/Tavik'", true},
  };
  // A result that is taken adds bob and starts the presence timer. Both are cleared before each
  // case, or one accepted result would make every later one look accepted.
  for (const auto& c : cases) {
    CList_Reset();
    plat::TimerStop(&TMR_Send_Presence);
    Serve("<iq type='result' id='Tavik_rost_req'" + c.from_attr + ">" + item);
    EXPECT_EQ(CList_FindContactByJID("bob@b.example") != nullptr, c.taken) << c.from_attr;
    EXPECT_EQ(plat::TimerRunning(&TMR_Send_Presence), c.taken) << c.from_attr;
  }
  // A result with the roster id but another namespace does nothing.
  CList_Reset();
  // The last row of the table was accepted and left the timer running, so the check below would
  // fail without this stop.
  plat::TimerStop(&TMR_Send_Presence);
  Serve("<iq type='result' id='Tavik_rost_req'><query xmlns='jabber:iq:private'>"
        "<item jid='bob@b.example'/></query></iq>");
  EXPECT_EQ(CList_FindContactByJID("bob@b.example"), nullptr);
  EXPECT_FALSE(plat::TimerRunning(&TMR_Send_Presence));
}

// Each foreign stanza carries the id of the request being waited for, so only its sender can make
// the router drop it. The states are set directly instead of playing the exchange that leads to
// them.
TEST_F(IqRouting, LoginResultsAdvanceTheSessionOnlyFromTheServer) {
  Session_SetLogin(JS_AUTH_SENT);
  EXPECT_EQ(Serve("<iq type='result' id='Tavik_auth_req' from='evil.example'/>"), "");
  EXPECT_EQ(Session().login, JS_AUTH_SENT);
  // An accepted error to this id would end the login and the connection, so the socket is checked
  // along with the state.
  EXPECT_EQ(Serve("<iq type='error' id='Tavik_auth_req' from='evil.example'><error code='401'/></iq>"), "");
  EXPECT_EQ(Session().login, JS_AUTH_SENT);
  EXPECT_FALSE(sim::SocketClosed(sock_));

  Session_SetLogin(JS_BIND_SENT);
  EXPECT_EQ(Serve("<iq type='result' id='Tavik_bind_req' from='x@evil.example'/>"), "");
  EXPECT_EQ(Session().login, JS_BIND_SENT);
  // Without a from the result counts as the server's own. It holds no bind payload and still moves
  // the login on to the session request.
  EXPECT_EQ(Serve("<iq type='result' id='Tavik_bind_req'/>"),
            "<iq type='set' id='Tavik_sess_req'><session "
            "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>");
  EXPECT_EQ(Session().login, JS_SESSION_SENT);
  EXPECT_STREQ(logmsg, "Session Init");
}

// With a contact already in the list, the result of the plain login takes the session from
// JS_AUTH_SENT straight to JS_ONLINE, and presence is the first thing written.
TEST_F(IqRouting, ALoginOnAReconnectSendsThePresenceInsteadOfTheRoster) {
  AddBob();  // the list survives from the first login of the run
  Session_SetLogin(JS_AUTH_SENT);
  std::string out = Serve("<iq type='result' id='Tavik_auth_req'/>");
  // rfind with position 0 matches only at the very beginning, so nothing may be sent before the
  // presence; what follows this prefix is left open.
  EXPECT_EQ(out.rfind("<presence><priority>16</priority><status>Online</status>", 0), 0u) << out;
  EXPECT_EQ(Session().login, JS_ONLINE);
  EXPECT_EQ(CList_FindContactByJID("alice@a.example"), nullptr);
}

// Each push gives bob a different name, so the name shows which push was applied last. Evil must
// leave Bob in place, then Robert and Bobby take effect in turn.
TEST_F(IqRouting, RosterPushesOnlyFromTheOwnAccount) {
  Contact* bob = AddBob();
  Serve("<iq type='set' id='p1' from='mallory@evil.example'><query xmlns='jabber:iq:roster'>"
        "<item jid='bob@b.example' name='Evil' subscription='both'/></query></iq>");
  EXPECT_EQ(bob->display_name, "Bob");
  Serve("<iq type='set' id='p2' from='ALICE@a.example'><query xmlns='jabber:iq:roster'>"
        "<item jid='bob@b.example' name='Robert' subscription='both'/></query></iq>");
  EXPECT_EQ(bob->display_name, "Robert");
  // This push also lowers the subscription from both to to, which shows that more than the name is
  // taken over.
  Serve("<iq type='set' id='p3'><query xmlns='jabber:iq:roster'>"
        "<item jid='bob@b.example' name='Bobby' subscription='to'/></query></iq>");
  EXPECT_EQ(bob->display_name, "Bobby");
  EXPECT_EQ(bob->subscr, SUBSCR_TO);
}

TEST_F(IqRouting, VersionAnswerIsLoggedAndShown) {
  Contact* bob = AddBob();
  sim::ClearBoxes();
  // Answers count only from the party asked (tests/queries has the rest).
  Send_Version_Request("bob@b.example/res");
  // The version element is present but empty, and is expected as "(no data)" in the box, while the
  // other two fields are shown as sent.
  Serve("<iq type='result' id='Tavik_vers_req' from='bob@b.example/res'><query "
        "xmlns='jabber:iq:version'><name>Psi</name><version/><os>Linux</os></query></iq>");
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Notice);
  EXPECT_EQ(sim::Boxes()[0].utf8, "Version Info:\nName:Psi\nVersion:(no data)\nOS:Linux");
  Resource* r = bob->resources.get();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->messages(), nullptr);
  EXPECT_EQ(r->messages()->type, LOG_SYSTEM);
  EXPECT_NE(r->messages()->text.find("Version Info:\nName:Psi"), std::string::npos);

  // Without a sender, or with another namespace, nothing is shown.
  sim::ClearBoxes();
  Serve("<iq type='result' id='Tavik_vers_req'><query xmlns='jabber:iq:version'/></iq>");
  Serve("<iq type='result' id='Tavik_vers_req' from='bob@b.example/res'><query xmlns='x'/></iq>");
  EXPECT_TRUE(sim::Boxes().empty());

  // A long answer is cut to 511 bytes on a character boundary.
  sim::ClearBoxes();
  // Asked afresh, so that the long answer counts whatever the earlier answers did to the first
  // request.
  Send_Version_Request("bob@b.example/res");
  std::string name;
  // Each letter takes two bytes in UTF-8, so the name is 600 bytes. With the 19 bytes of "Version
  // Info:\nName:" in front, the text would be 619 and has to be cut. 246 whole letters fit: 19 +
  // 492 = 511.
  for (int i = 0; i < 300; ++i) name += "я";
  Serve("<iq type='result' id='Tavik_vers_req' from='bob@b.example/res'><query "
        "xmlns='jabber:iq:version'><name>" + name + "</name></query></iq>");
  ASSERT_EQ(sim::Boxes().size(), 1u);
  const std::string& shown = sim::Boxes()[0].utf8;
  EXPECT_LE(shown.size(), 511u);
  EXPECT_GE(shown.size(), 509u);
  EXPECT_EQ(shown.rfind("Version Info:\nName:яя", 0), 0u);
}

// The steps build on each other: the ERR:503 left in logmsg by the second error is the previous
// text that the third one shows in its box and extends.
TEST_F(IqRouting, ErrorsShowTheCodeAndEndOnlyThePlainLogin) {
  logmsg_set("before");
  sim::ClearBoxes();
  Serve("<iq type='error' id='Tavik_vers_req' from='bob@b.example/res'/>");  // no error child
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_STREQ(logmsg, "before");

  Session_SetLogin(JS_AUTH_SENT);
  // Notes the request by hand, without sending it. An error from this party to this id would raise
  // no box otherwise.
  Iq_Asked("Tavik_discoinfo", "bob@b.example/res");
  Serve("<iq type='error' id='Tavik_discoinfo' from='bob@b.example/res'><error code='503'/></iq>");
  EXPECT_STREQ(logmsg, "ERR:503");
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Error);
  // The login was waiting for its own answer meanwhile; an error to another request must neither
  // fail it nor close the connection.
  EXPECT_EQ(Session().login, JS_AUTH_SENT);
  EXPECT_FALSE(sim::SocketClosed(sock_));

  // The plain login's error ends the connection even without a code; the
  // box shows the previous text.
  sim::ClearBoxes();
  // Feed is used so that the state, the text and the box are checked before sim::Pump, and the
  // closed socket after it. This error has no code, so no new ERR line appears and "Auth error!"
  // is added to the text already there.
  Feed("<iq type='error' id='Tavik_auth_req'><error type='auth'/></iq>");
  EXPECT_EQ(Session().login, JS_AUTH_ERROR);
  EXPECT_STREQ(logmsg, "ERR:503\nAuth error!");
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].text_1251, "ERR:503");
  sim::Pump();
  EXPECT_TRUE(sim::SocketClosed(sock_));
}

// An error raises a box only when it answers a request the client sent,
// from the party it went to; it answers that request, once.
TEST_F(IqRouting, ErrorBoxOnlyForOwnRequests) {
  const struct {
    const char* asked_id;  // null: nothing asked
    const char* asked_to;  // null: the own server
    const char* id;
    const char* from;      // null: no sender
    bool box;
  } cases[] = {
      {nullptr, nullptr, "Tavik_vers_req", "bob@b.example/res", false},
      {nullptr, nullptr, "anything", "eve@e.example", false},
      {nullptr, nullptr, nullptr, "eve@e.example", false},
      {"Tavik_vers_req", "bob@b.example/res", "Tavik_vers_req", "BOB@b.example/res", true},
      {"Tavik_vers_req", "bob@b.example/res", "Tavik_vers_req", "eve@e.example", false},
      {"Tavik_vers_req", "bob@b.example/res", "Tavik_vers_req", "bob@b.example", false},
      {"Tavik_vers_req", "bob@b.example/res", "Tavik_discoinfo", "bob@b.example/res", false},
      {"Tavik_adm", "room@conf.example", "Tavik_adm", "room@conf.example", true},
      {"Tavik_adm", "room@conf.example", "Tavik_adm", "room@conf.example/eve", false},
      {"Tavik_priv_req", nullptr, "Tavik_priv_req", nullptr, true},
      {"Tavik_priv_req", nullptr, "Tavik_priv_req", "a.example", true},
      {nullptr, nullptr, "Tavik_priv_req", nullptr, false},
      // The login's own requests (the router takes them only from the
      // server or the own account).
      {nullptr, nullptr, "Tavik_rost_req", nullptr, true},
      {nullptr, nullptr, "Tavik_rost_req", "eve@e.example", false},
  };
  for (const auto& c : cases) {
    Iq_AskedReset();
    if (c.asked_id) Iq_Asked(c.asked_id, c.asked_to);
    std::string from = c.from ? std::string(" from='") + c.from + "'" : "";
    std::string id = c.id ? std::string(" id='") + c.id + "'" : "";
    std::string stanza = "<iq type='error'" + id + from + "><error code='404'/></iq>";
    // Playing the stanza twice shows whether the request was used up. For Tavik_vers_req from the
    // right party the box counts are 1 and then 0; for Tavik_rost_req without a sender they are 1
    // and 1.
    for (int twice = 0; twice < 2; twice++) {
      sim::ClearBoxes();
      Serve(stanza);
      // A second error to a noted request is nobody's answer; the login's
      // own requests are not noted.
      bool box = c.box && (twice == 0 || !c.asked_id);
      EXPECT_EQ(sim::Boxes().size(), box ? 1u : 0u) << stanza << " #" << twice;
    }
  }
}

}  // namespace
}  // namespace logintest
