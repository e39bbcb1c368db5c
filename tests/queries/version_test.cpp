// The client's identity, the version and disco#info replies and requests.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "app/wiring.h"
#include "core/connection.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/sim/sim.h"
#include "contacts/contact_list.h"
#include "core/dispatch.h"
#include "queries/version.h"
#include "xml/xml_parser.h"

namespace {

class Version : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    App_Reset();
    My_JID_full = "alice@a.example/Tavik";
    // The socket has to be in the session before the next line connects it, because SocketConnect
    // takes it from there.
    Session_SetSock(plat::SocketCreate());
    plat::SocketConnect(Session().sock, plat::StrToIp("127.0.0.1"), 0x6614);
    Session_SetLink(CS_STREAM_OPEN);
  }
  // Runs the worker first, so queued requests are written before the bytes are read. Reading also
  // takes the bytes out: a second call in a test returns only what was sent since the first.
  std::string Sent() {
    sim::RunWorkerUntilIdle();
    return sim::ClientWritten(Session().sock);
  }
};

TEST_F(Version, IdentityConstants) {
  // These values are also spelled out inside the replies expected below, such as 2.8.8-Z-r1436. A
  // change of version or name has to be made in both places.
  EXPECT_STREQ(VERSION_NAME, "Tavik");
  EXPECT_STREQ(VERSION_VERS, "2.8.8-Z");
  EXPECT_EQ(VERSION_REV, 1436);
  EXPECT_STREQ(OS, "NewSGOLD_ELKA_ELF-Platform");
  // regex_match needs the whole string to fit. A one-digit day must be padded with a zero, as in
  // "Jan 05 2024"; the space that __DATE__ puts there would fail.
  EXPECT_TRUE(std::regex_match(CMP_DATE, std::regex(
                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] 20[0-9][0-9]")))
      << CMP_DATE;
}

TEST_F(Version, VersionReplyCarriesTheIdentityAndThePhone) {
  plat::RunInWorker([] { Report_VersionInfo(std::string("abc"), "bob@b.example/res"); });
  EXPECT_EQ(Sent(), std::string("<iq type='result' id='abc' from='alice@a.example/Tavik' "
                                "to='bob@b.example/res'>\r\n<query xmlns='jabber:iq:version'>\r\n"
                                "<name>Tavik</name><version>2.8.8-Z-r1436 (") +
                        CMP_DATE +
                        ")</version><os>SIE-EL71/52 NewSGOLD_ELKA_ELF-Platform</os>\r\n"
                        "</query>\r\n</iq>");
  plat::RunInWorker([] { Report_VersionInfo(std::nullopt, "bob@b.example/res"); });
  // With no id the attribute is left out and two spaces remain in its place. rfind with position 0
  // can match only at the start, so this compares the opening tag and ignores the rest.
  EXPECT_EQ(Sent().rfind("<iq type='result'  from='alice@a.example/Tavik' to='bob@b.example/res'>", 0),
            0u);
}

TEST_F(Version, DiscoReplyListsTheFeaturesInOrder) {
  const std::string head =
      "<iq type='result' id='d1' from='alice@a.example/Tavik' to='bob@b.example/res'>\r\n"
      "<query xmlns='http://jabber.org/protocol/disco#info'>\r\n"
      "<identity category='client' type='mobile'/>"
      "<feature var='http://jabber.org/protocol/disco#info'/>"
      "<feature var='jabber:iq:version'/>"
      "<feature var='http://jabber.org/protocol/muc'/>";
  // Features added to the client's own list follow it.
  const std::string tail = "<feature var='urn:xmpp:ping'/>\r\n</query>\r\n</iq>";
  // The expected reply is split where the optional feature goes: jabber:x:event appears between
  // the muc and ping features when DELIVERY_EVENTS is 1, and nothing else changes.
  DELIVERY_EVENTS = 0;
  plat::RunInWorker([] { Report_DiscoInfo(std::string("d1"), "bob@b.example/res"); });
  EXPECT_EQ(Sent(), head + tail);
  DELIVERY_EVENTS = 1;
  plat::RunInWorker([] { Report_DiscoInfo(std::string("d1"), "bob@b.example/res"); });
  EXPECT_EQ(Sent(), head + "<feature var='jabber:x:event'/>" + tail);
}

TEST_F(Version, RequestsGoOutFromTheWorkerWithTheFixedIds) {
  std::string jid = "bob@b.example/" + std::string(200, 'r');  // longer than 128
  Send_Version_Request(jid.c_str());
  Send_DiscoInfo_Request(jid.c_str());
  // The text is overwritten in place at the same length, 214 characters. A request that had kept
  // the pointer would now send a row of x.
  jid.assign(jid.size(), 'x');  // the requests hold their own copies
  // Reads the socket directly, since Sent() would run the worker and so spoil the check.
  EXPECT_EQ(sim::ClientWritten(Session().sock), "");  // nothing before the worker runs
  const std::string to = "bob@b.example/" + std::string(200, 'r');
  // Both requests come out in one string, in the order of the calls.
  EXPECT_EQ(Sent(), "<iq type='get' id='Tavik_vers_req' from='alice@a.example/Tavik' to='" + to +
                        "'>\r\n<query xmlns='jabber:iq:version'/>\r\n</iq>"
                        "<iq type='get' id='Tavik_discoinfo' from='alice@a.example/Tavik' to='" +
                        to + "'>\r\n<query xmlns='http://jabber.org/protocol/disco#info'/>\r\n</iq>");
}

// Passes the answer through the real dispatcher, so whether it counts is decided by its id, its
// sender and the requests still pending.
void Serve(const std::string& xml) {
  XMLNode* n = XMLDecode(xml.data(), xml.size());
  ASSERT_NE(n, nullptr);
  Process_Decoded_XML(n);
  DestroyTree(n);
}

std::string VersionAnswer(const std::string& from) {
  return "<iq type='result' id='Tavik_vers_req' from='" + from +
         "'><query xmlns='jabber:iq:version'><name>Psi</name><version>1</version>"
         "<os>Linux</os></query></iq>";
}

TEST_F(Version, AnswersCountOnlyFromThePartyAsked) {
  const std::string shown = "Version Info:\nName:Psi\nVersion:1\nOS:Linux";
  // 100 answers from strangers: nothing shown, no contact made.
  for (int i = 0; i < 100; ++i) Serve(VersionAnswer("s" + std::to_string(i) + "@x.example/r"));
  EXPECT_TRUE(sim::Boxes().empty());
  // The head of the list and the counter are both checked, so a contact added by either trace
  // would show.
  EXPECT_EQ(cltop, nullptr);
  EXPECT_EQ(NContacts, 0);

  // Asked, but not in the list: the notice, and still no contact.
  Send_Version_Request("Carol@C.example/Home");
  Serve(VersionAnswer("eve@e.example/x"));
  Serve(VersionAnswer("carol@c.example"));  // the bare JID was not asked
  EXPECT_TRUE(sim::Boxes().empty());
  Serve(VersionAnswer("carol@c.example/home"));
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].utf8, shown);
  EXPECT_EQ(cltop, nullptr);
  Serve(VersionAnswer("carol@c.example/home"));  // answered already
  // The accepted answer used up the request, so the same stanza sent again adds no second box.
  EXPECT_EQ(sim::Boxes().size(), 1u);

  // A disco request does not admit a version answer; a party in the list
  // gets the answer in its conversation.
  std::string bob = "bob@b.example";
  CList_AddContact(bob, "Bob", SUBSCR_BOTH, 0, 0);
  Resource* r = CList_AddResourceWithPresence("bob@b.example/res", PRES_ONLINE, nullptr);
  Send_DiscoInfo_Request("bob@b.example/res");
  Serve(VersionAnswer("bob@b.example/res"));
  // The count stays at 1 although this very JID has a request pending: a pending request is
  // matched by its kind as well as by its party.
  EXPECT_EQ(sim::Boxes().size(), 1u);
  Send_Version_Request("bob@b.example/res");
  Serve(VersionAnswer("bob@b.example/res"));
  // A party in the list still gets the box, and the conversation entry checked below comes on top
  // of it.
  EXPECT_EQ(sim::Boxes().size(), 2u);
  ASSERT_NE(r->messages(), nullptr);
  EXPECT_EQ(r->messages()->type, LOG_SYSTEM);
  // The text is searched for, not compared whole, so the log entry may hold more around it.
  EXPECT_NE(r->messages()->text.find(shown), std::string::npos);
}

TEST_F(Version, UnansweredRequestsAreBounded) {
  // The oldest of many unanswered requests gives way to newer ones.
  Send_Version_Request("old@o.example/r");
  // With 40 newer requests the first one must be forgotten, so at most 40 can be pending. The test
  // does not fix the exact limit, only that the oldest goes first and the newest, n39, is kept.
  for (int i = 0; i < 40; ++i) Send_Version_Request(("n" + std::to_string(i) + "@x.example/r").c_str());
  Serve(VersionAnswer("old@o.example/r"));
  EXPECT_TRUE(sim::Boxes().empty());
  Serve(VersionAnswer("n39@x.example/r"));
  EXPECT_EQ(sim::Boxes().size(), 1u);
}

}  // namespace
