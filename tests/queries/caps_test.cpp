// Entity capabilities: the verification string, the client's own answer to
// a query for its caps node, what peers' caps teach, and the switch of the
// presence to the hashed form once the server has answered its query.
#include <gtest/gtest.h>

#include <string>

#include "app/wiring.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/dispatch.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/sim/sim.h"
#include "queries/caps.h"
#include "queries/caps_hash.h"
#include "queries/server_features.h"
#include "xml/xml_parser.h"

namespace {

struct TreeDeleter {
  void operator()(XMLNode* n) const { DestroyTree(n); }
};
using Tree = std::unique_ptr<XMLNode, TreeDeleter>;

Tree Parse(const std::string& xml) { return Tree(XMLDecode(xml.data(), xml.size())); }

// The two examples of the capabilities protocol's own text.
TEST(CapsHash, VerificationStringsOfTheProtocolExamples) {
  struct Case {
    const char* name;
    std::string query;
    std::string ver;
  } cases[] = {
      {"simple (Exodus)",
       "<query xmlns='http://jabber.org/protocol/disco#info'>"
       "<identity category='client' name='Exodus 0.9.1' type='pc'/>"
       "<feature var='http://jabber.org/protocol/disco#info'/>"
       "<feature var='http://jabber.org/protocol/disco#items'/>"
       "<feature var='http://jabber.org/protocol/muc'/>"
       "<feature var='http://jabber.org/protocol/caps'/></query>",
       "QgayPKawpkPSDYmwT/WM94uAlu0="},
      {"complex (Psi, two identities and a form)",
       "<query xmlns='http://jabber.org/protocol/disco#info'>"
       "<identity xml:lang='en' category='client' name='Psi 0.11' type='pc'/>"
       "<identity xml:lang='el' category='client' name='\xCE\xA8 0.11' type='pc'/>"
       "<feature var='http://jabber.org/protocol/disco#info'/>"
       "<feature var='http://jabber.org/protocol/disco#items'/>"
       "<feature var='http://jabber.org/protocol/muc'/>"
       "<feature var='http://jabber.org/protocol/caps'/>"
       "<x xmlns='jabber:x:data' type='result'>"
       "<field var='FORM_TYPE' type='hidden'><value>urn:xmpp:dataforms:softwareinfo</value></field>"
       "<field var='ip_version'><value>ipv4</value><value>ipv6</value></field>"
       "<field var='os'><value>Mac</value></field>"
       "<field var='os_version'><value>10.5.1</value></field>"
       "<field var='software'><value>Psi</value></field>"
       "<field var='software_version'><value>0.11</value></field></x></query>",
       "q07IKJEyjvHSyhy//CH0CxmKi8w="},
  };
  for (const Case& c : cases) {
    Tree t = Parse(c.query);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(Caps_VerSha1(Caps_ReadDiscoInfo(t.get())), c.ver) << c.name;
  }
}

class Caps : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    App_Reset();
    std::strcpy(JABBER_SERVER, "a.example");
    My_JID = "alice@a.example";
    My_JID_full = "alice@a.example/Tavik";
    Session_SetSock(plat::SocketCreate());
    plat::SocketConnect(Session().sock, plat::StrToIp("127.0.0.1"), 0x6614);
    Session_SetLink(CS_STREAM_OPEN);
    Session_SetLogin(JS_ONLINE);
  }
  std::string Sent() {
    sim::RunWorkerUntilIdle();
    return sim::ClientWritten(Session().sock);
  }
  static void Serve(const std::string& xml) {
    Tree t = Parse(xml);
    ASSERT_TRUE(t) << xml;
    Process_Decoded_XML(t.get());
  }
  static std::string Presence(const std::string& from, const std::string& ver) {
    return "<presence from='" + from + "'><c xmlns='http://jabber.org/protocol/caps' hash='sha-1' "
           "node='http://peer.example' ver='" + ver + "'/></presence>";
  }
  static std::string CapsQuery(const std::string& to, const std::string& ver) {
    return "<iq type='get' id='Tavik_caps_req' from='alice@a.example/Tavik' to='" + to +
           "'><query xmlns='http://jabber.org/protocol/disco#info' node='http://peer.example#" +
           ver + "'/></iq>";
  }
  static std::string CapsAnswer(const std::string& from, const std::string& ver,
                                const std::string& features) {
    return "<iq type='result' id='Tavik_caps_req' from='" + from +
           "'><query xmlns='http://jabber.org/protocol/disco#info' node='http://peer.example#" +
           ver + "'><identity category='client' type='pc'/>" + features + "</query></iq>";
  }
};

// The answer to a query for the own node lists every feature, the added
// ones after the first four, echoes the node, and hashes to the ver the
// presence names.
TEST_F(Caps, OwnNodeAnswerHashesToTheAnnouncedVer) {
  for (int events : {0, 1}) {
    DELIVERY_EVENTS = static_cast<uint8_t>(events);
    std::string node = Caps_OwnNode();
    Serve("<iq type='get' id='q1' from='bob@b.example/r'><query "
          "xmlns='http://jabber.org/protocol/disco#info' node='" + node + "'/></iq>");
    std::string sent = Sent();
    EXPECT_EQ(sent.rfind("<iq type='result' id='q1' from='alice@a.example/Tavik' "
                         "to='bob@b.example/r'>\r\n<query "
                         "xmlns='http://jabber.org/protocol/disco#info' node='" + node + "'>\r\n"
                         "<identity category='client' type='mobile'/>"
                         "<feature var='http://jabber.org/protocol/disco#info'/>"
                         "<feature var='jabber:iq:version'/>"
                         "<feature var='http://jabber.org/protocol/muc'/>" +
                         std::string(events ? "<feature var='jabber:x:event'/>" : "") +
                         "<feature var='urn:xmpp:ping'/>"
                         "<feature var='http://jabber.org/protocol/caps'/>", 0),
              0u) << sent;
    Tree t = Parse(sent);
    ASSERT_TRUE(t);
    XMLNode* q = XML_Get_Child_Node_By_Name(t.get(), "query");
    EXPECT_EQ(Caps_VerSha1(Caps_ReadDiscoInfo(q)), Caps_OwnVer());
  }
  // Another node, from a party that announced nothing: the first four.
  Serve("<iq type='get' id='q2' from='bob@b.example/r'><query "
        "xmlns='http://jabber.org/protocol/disco#info' node='x#y'/></iq>");
  std::string plain = Sent();
  EXPECT_EQ(plain.find("node="), std::string::npos);
  EXPECT_EQ(plain.find("caps'/>"), std::string::npos);
}

// Contacts that share a ver cost one query; the features count only once
// an answer from the party asked hashes to that ver.
TEST_F(Caps, OneQueryPerVerAndOnlyVerifiedAnswersCount) {
  const std::string feats = "<feature var='urn:xmpp:receipts'/>";
  Tree t = Parse(CapsAnswer("x", "", feats));
  const std::string ver =
      Caps_VerSha1(Caps_ReadDiscoInfo(XML_Get_Child_Node_By_Name(t.get(), "query")));
  Serve(Presence("bob@b.example/r1", ver));
  Serve(Presence("carol@c.example/r2", ver));
  EXPECT_EQ(Sent(), CapsQuery("bob@b.example/r1", ver));
  EXPECT_TRUE(Caps_PeerAnnounced("bob@b.example/r1"));

  struct Step {
    const char* what;
    std::string answer;
    bool counts;
  } steps[] = {
      {"from a party not asked", CapsAnswer("carol@c.example/r2", ver, feats), false},
      {"not hashing to the ver", CapsAnswer("bob@b.example/r1", ver,
                                            feats + "<feature var='extra'/>"), false},
      {"the right answer", CapsAnswer("bob@b.example/r1", ver, feats), true},
  };
  for (const Step& s : steps) {
    Serve(s.answer);
    EXPECT_EQ(Caps_PeerHas("carol@c.example/r2", "urn:xmpp:receipts"), s.counts) << s.what;
    EXPECT_EQ(Caps_PeerHas("bob@b.example", "urn:xmpp:receipts"), s.counts) << s.what;
    // A dropped answer leaves the ver unknown: the next presence asks again.
    if (!s.counts && std::string(s.what) != "from a party not asked") {
      Serve(Presence("bob@b.example/r1", ver));
      EXPECT_EQ(Sent(), CapsQuery("bob@b.example/r1", ver)) << s.what;
    }
  }
  EXPECT_FALSE(Caps_PeerHas("bob@b.example/r1", "http://jabber.org/protocol/chatstates"));
  EXPECT_FALSE(Caps_PeerHas("bob@b.example/other", "urn:xmpp:receipts"));
  // Known now: a third contact costs no query; going offline forgets.
  Serve(Presence("dave@d.example/r", ver));
  EXPECT_EQ(Sent(), "");
  Serve("<presence from='bob@b.example/r1' type='unavailable'/>");
  EXPECT_FALSE(Caps_PeerHas("bob@b.example", "urn:xmpp:receipts"));
  EXPECT_TRUE(Caps_PeerHas("dave@d.example/r", "urn:xmpp:receipts"));
}

// The login's presence keeps the old caps form; the server's answer to
// the query that follows it switches to the hashed form and
// sends the presence again, and enables carbons when it offers them.
TEST_F(Caps, ServerAnswerSwitchesThePresenceToTheHashedForm) {
  Session_SetLogin(JS_LOGGED_IN);
  ServerFeatures_OnLoggedIn();
  sim::Advance(plat::TICKS_PER_SECOND);
  EXPECT_EQ(Sent(), "");  // nothing before the initial presence
  plat::RunInWorker(Send_Initial_Presence_Helper);
  EXPECT_EQ(Sent(), "<presence><priority>16</priority><status>Online</status>"
                    "<c xmlns='http://jabber.org/protocol/caps' node='Tavik' "
                    "ver='2.8.8-Z-r1436' /></presence>");
  sim::Advance(1);
  EXPECT_EQ(Sent(), "<iq type='get' id='Tavik_srv_disco' from='alice@a.example/Tavik' "
                    "to='a.example'>\r\n<query xmlns='http://jabber.org/protocol/disco#info'/>"
                    "\r\n</iq>");
  // An answer from anyone but the server changes nothing.
  Serve("<iq type='result' id='Tavik_srv_disco' from='evil.example'><query "
        "xmlns='http://jabber.org/protocol/disco#info'/></iq>");
  EXPECT_EQ(Sent(), "");
  Serve("<iq type='result' id='Tavik_srv_disco' from='a.example'><query "
        "xmlns='http://jabber.org/protocol/disco#info'><feature var='urn:xmpp:ping'/>"
        "<feature var='urn:xmpp:carbons:2'/></query></iq>");
  const std::string hashed = "<c xmlns='http://jabber.org/protocol/caps' hash='sha-1' "
                             "node='https://tavik.example/caps' ver='" + Caps_OwnVer() + "'/>";
  EXPECT_EQ(Sent(), "<iq type='set' id='Tavik_carbons' from='alice@a.example/Tavik'><enable "
                    "xmlns='urn:xmpp:carbons:2'/></iq>"
                    "<presence><priority>16</priority><status>Online</status>" + hashed +
                        "</presence>");
  EXPECT_TRUE(ServerFeatures_Has("urn:xmpp:ping"));
}

}  // namespace
