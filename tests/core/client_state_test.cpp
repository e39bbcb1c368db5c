// Client state: "inactive" and "active" follow the user, once per change,
// only on an online session whose server offered them.
#include <gtest/gtest.h>

#include "core/client_state.h"
#include "core/spine_fixture.h"

namespace {

constexpr char kInactive[] = "<inactive xmlns='urn:xmpp:csi:0'/>";
constexpr char kActive[] = "<active xmlns='urn:xmpp:csi:0'/>";

class ClientStateTest : public SpineTest {
 protected:
  int Online(bool offer) {
    int s = StartConnected();
    XMLNode* f = XMLDecode(offer ? "<stream:features><csi xmlns='urn:xmpp:csi:0'/></stream:features>"
                                 : "<stream:features/>",
                           offer ? 63 : 18);
    ClientState_OnFeatures(f);
    DestroyTree(f);
    Session_SetLogin(JS_ONLINE);
    return s;
  }
  void Away(bool away) {
    sim::SetUserAway(away);
    sim::Pump();
  }
};

TEST_F(ClientStateTest, EachChangeIsSaidOnce) {
  int s = Online(true);
  Away(true);
  EXPECT_EQ(sim::ClientWritten(s), kInactive);
  Away(true);
  plat::PostMessage(0, 0, 0);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(s), "");
  Away(false);
  EXPECT_EQ(sim::ClientWritten(s), kActive);
}

TEST_F(ClientStateTest, NothingWithoutTheOfferOrBeforeOnline) {
  int s = Online(false);
  Away(true);
  EXPECT_EQ(sim::ClientWritten(s), "");

  ClientState_Reset();
  XMLNode* f = XMLDecode("<stream:features><csi xmlns='urn:xmpp:csi:0'/></stream:features>", 63);
  ClientState_OnFeatures(f);
  DestroyTree(f);
  Session_SetLogin(JS_BIND_SENT);
  Away(false);
  Away(true);
  EXPECT_EQ(sim::ClientWritten(s), "");
  // Online at last: the server learns where the user is.
  Session_SetLogin(JS_ONLINE);
  plat::PostMessage(0, 0, 0);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(s), kInactive);
}

TEST_F(ClientStateTest, ANewStreamStartsActive) {
  int s = Online(true);
  Away(true);
  EXPECT_EQ(sim::ClientWritten(s), kInactive);
  // Another session on another socket while the user is still away.
  int s2 = plat::SocketCreate();
  plat::SocketConnect(s2, plat::StrToIp("127.0.0.1"), 0x6614);
  sim::CompleteConnect(s2);
  Session_SetSock(s2);
  plat::PostMessage(0, 0, 0);
  sim::Pump();
  EXPECT_NE(sim::ClientWritten(s2).find(kInactive), std::string::npos);
}

}  // namespace
