// The user's roster changes: the JID check, the stanzas of each change and
// of the answers to a subscription request, the server's answers (done only
// on the result, the condition of an error), and a request from a party.
#include "contacts_fixture.h"

#include <vector>

#include "contacts/roster.h"
#include "core/dispatch.h"

namespace {

struct Told {
  RosterOp op;
  std::string jid;
  std::optional<std::string> condition;
};
std::vector<Told> g_told;
std::vector<std::pair<std::string, std::optional<std::string>>> g_requests;

class RosterManage : public OpenStreamTest {
 protected:
  void SetUp() override {
    OpenStreamTest::SetUp();
    My_JID_full = "me@a.example/Tavik";
    AddMe();
    g_told.clear();
    g_requests.clear();
    roster_hooks.answered = [](RosterOp op, const char* jid, const char* cond) {
      g_told.push_back({op, jid, cond ? std::optional<std::string>(cond) : std::nullopt});
    };
    roster_hooks.request = [](const char* jid, const char* nick) {
      g_requests.push_back({jid, nick ? std::optional<std::string>(nick) : std::nullopt});
    };
  }
  static void Fill(const std::string& items) {
    Tree q = Parse("<query xmlns='jabber:iq:roster'>" + items + "</query>");
    ASSERT_TRUE(q);
    FillRoster(q->subnode.get());
  }
  static void Receive(const std::string& xml) {
    Tree t = Parse(xml);
    ASSERT_TRUE(t);
    Process_Decoded_XML(t.get());
  }
  static std::string Set(const std::string& item) {
    return "<iq type='set' id='Tavik_rset_req' from='me@a.example/Tavik'>\r\n"
           "<query xmlns='jabber:iq:roster'>\r\n" + item + "\r\n</query>\r\n</iq>";
  }
};

TEST_F(RosterManage, JidCheck) {
  const std::string long_part(1023, 'a');
  const struct {
    std::string jid;
    bool good;
  } cases[] = {
      {"bob@b.example", true},
      {"b.example", true},  // a server or transport
      {"bob.smith+x@sub.b-example.org", true},
      {"юзер@пример.рф", true},
      {long_part + "@" + long_part, true},
      {"", false},
      {"@b.example", false},
      {"bob@", false},
      {"bob@b@example", false},
      {"bob smith@b.example", false},
      {"bob@b.example ", false},
      {"bob@b\texample", false},
      {"bob@b.example/res", false},
      {"bo'b@b.example", false},
      {"bo<b@b.example", false},
      {"bob@.b.example", false},
      {"bob@b..example", false},
      {"bob@b.example.", false},
      {long_part + "a@b.example", false},
      {"bob@" + long_part + "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Roster_JidValid(c.jid), c.good) << c.jid;
}

TEST_F(RosterManage, ABadJidSendsNothing) {
  EXPECT_FALSE(Roster_Add("bob smith@b.example", "Bob", ""));
  EXPECT_FALSE(Roster_Add("", "", ""));
  EXPECT_EQ(Sent(), "");
}

TEST_F(RosterManage, ChangesAreRosterSetsKeepingWhatTheyDoNotChange) {
  Fill("<item jid='a@x' name='A&amp;A'><group>Family</group></item>"
       "<item jid='b@x'/>");
  const struct {
    void (*act)();
    std::string bytes;
  } cases[] = {
      {[] { Roster_Add("Bob@B.example", "Bob <B>", "Friends"); },
       Set("<item jid='bob@b.example' name='Bob &lt;B&gt;'><group>Friends</group></item>")},
      {[] { Roster_Add("c@x", "", ""); }, Set("<item jid='c@x'/>")},
      {[] { Roster_Rename("a@x", "Anna"); }, Set("<item jid='a@x' name='Anna'><group>Family</group></item>")},
      {[] { Roster_Rename("b@x", "B'"); }, Set("<item jid='b@x' name='B&apos;'/>")},
      {[] { Roster_Move("a@x", "Work"); }, Set("<item jid='a@x' name='A&amp;A'><group>Work</group></item>")},
      {[] { Roster_Move("a@x", ""); }, Set("<item jid='a@x' name='A&amp;A'/>")},
      {[] { Roster_Move("b@x", "Work"); }, Set("<item jid='b@x'><group>Work</group></item>")},
      {[] { Roster_Remove("a@x"); }, Set("<item jid='a@x' subscription='remove'/>")},
      {[] { Roster_AskAgain("a@x"); }, "<presence to='a@x' type='subscribe'/>"},
      {[] { Roster_CancelRequest("a@x"); }, "<presence to='a@x' type='unsubscribe'/>"},
      {[] { Roster_Refuse("a@x"); }, "<presence to='a@x' type='unsubscribed'/>"},
  };
  for (const auto& c : cases) {
    c.act();
    EXPECT_EQ(Sent(), c.bytes);
  }
  EXPECT_TRUE(g_told.empty());  // nothing is done before the server answers
}

TEST_F(RosterManage, AnswersAreTakenInOrder) {
  Fill("<item jid='a@x' name='A'/>");
  Roster_Add("bob@b.example", "Bob", "");
  Roster_Rename("a@x", "Anna");
  Roster_Remove("a@x");
  Sent();

  // The add is taken: only then does the subscription request go out.
  Receive("<iq type='result' id='Tavik_rset_req'/>");
  EXPECT_EQ(Sent(), "<presence to='bob@b.example' type='subscribe'/>");
  // An answer from another party is not the server's.
  Receive("<iq type='error' id='Tavik_rset_req' from='mallory@evil.example'><error type='cancel'>"
          "<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  Receive("<iq type='error' id='Tavik_rset_req'><error type='modify'>"
          "<not-acceptable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
          "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>no</text></error></iq>");
  Receive("<iq type='error' id='Tavik_rset_req'><error code='500'/></iq>");
  Receive("<iq type='result' id='Tavik_rset_req'/>");  // nothing waits any more
  ASSERT_EQ(g_told.size(), 3u);
  EXPECT_EQ(g_told[0].op, RosterOp::Add);
  EXPECT_EQ(g_told[0].jid, "bob@b.example");
  EXPECT_EQ(g_told[0].condition, std::nullopt);
  EXPECT_EQ(g_told[1].op, RosterOp::Rename);
  EXPECT_EQ(g_told[1].condition, "not-acceptable");
  EXPECT_EQ(g_told[2].op, RosterOp::Remove);
  EXPECT_EQ(g_told[2].condition, "500");
  EXPECT_EQ(Sent(), "");  // errors are never answered, a refused add asks nothing
  EXPECT_TRUE(sim::Boxes().empty());  // the router left these errors to their row
}

TEST_F(RosterManage, RequestIsToldOnceAndStandsOnItsLineUntilAnswered) {
  Fill("<item jid='ann@a.example' name='Ann' subscription='none'/>"
       "<item jid='bob@b.example' name='Bob' subscription='to'/>");
  Receive("<presence from='ann@a.example' type='subscribe'/>");
  Receive("<presence from='ann@a.example' type='subscribe'/>");  // sent again: told once
  // A party not in the list gets a line under "No group", named by its nick.
  Receive("<presence from='Eve@E.example/x' type='subscribe'><nick "
          "xmlns='http://jabber.org/protocol/nick'>Eve E</nick></presence>");
  Receive("<presence from='bob@b.example' type='subscribe'/>");
  ASSERT_EQ(g_requests.size(), 3u);
  EXPECT_EQ(g_requests[0], (std::pair<std::string, std::optional<std::string>>{"ann@a.example", {}}));
  EXPECT_EQ(g_requests[1], (std::pair<std::string, std::optional<std::string>>{"eve@e.example", "Eve E"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"(Me)", "No group", "Eve E", "Ann", "Bob"}));
  Contact* eve = CList_FindContactByJID("eve@e.example");
  ASSERT_NE(eve, nullptr);
  EXPECT_EQ(eve->subscr, SUBSCR_NONE);
  EXPECT_EQ(CList_IsResourceInList("Eve@E.example/x")->presence, PRES_SUBSCRIBE);
  EXPECT_EQ(Sent(), "");  // nothing is answered by itself

  // Allowing one the user is not subscribed to asks back; one the user is
  // subscribed to does not. The lines stop asking.
  const struct {
    const char* jid;
    std::string bytes;
  } allow[] = {
      {"ann@a.example",
       "<presence to='ann@a.example' type='subscribed'/><presence to='ann@a.example' type='subscribe'/>"},
      {"bob@b.example", "<presence to='bob@b.example' type='subscribed'/>"},
  };
  for (const auto& a : allow) {
    Roster_Allow(a.jid);
    EXPECT_EQ(Sent(), a.bytes);
    EXPECT_EQ(CList_IsResourceInList(a.jid)->presence, PRES_UNAVAILABLE) << a.jid;
  }
  Roster_Refuse("eve@e.example");
  EXPECT_EQ(Sent(), "<presence to='eve@e.example' type='unsubscribed'/>");
  EXPECT_EQ(CList_IsResourceInList("eve@e.example/x")->presence, PRES_UNAVAILABLE);
  // A request after the answer is a new one.
  Receive("<presence from='ann@a.example' type='subscribe'/>");
  EXPECT_EQ(g_requests.size(), 4u);
}

}  // namespace
