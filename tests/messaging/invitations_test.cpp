// Invitations to a room: the box with room, inviter and reason, and the
// join dialog it opens, filled with the room and the password.
#include "messaging/messaging_fixture.h"
#include "xml/ansi_literal.h"

namespace msgtest {
namespace {

// Feeds invitation stanzas in, answers the yes/no box, and checks the join dialog's fields and the
// presence that the green key sends. Fields() reads eight fields of whatever screen is on top, so
// it is called only after the top is known to be a dialog; field 1 is the room, 3 the nick and 7
// the password.
class Invitations : public MessagingTest {
 protected:
  std::vector<std::string> Fields() {
    std::vector<std::string> v;
    for (int n = 0; n < 8; n++)
      v.push_back(plat::ws_2utf8(plat::GetDialogField(sim::TopId(), n), 512));
    return v;
  }
};

TEST_F(Invitations, BoxThenJoinDialogWithRoomAndPassword) {
  std::strcpy(DEFAULT_MUC_NICK, "me");
  // In the direct form the room is the jid of the x element and the inviter is the stanza's
  // sender. Through the room it is the other way round: the sender is the room, and the invite
  // element names the inviter.
  struct Case {
    const char* what;
    std::string xml, box, room, password, join;
  } cases[] = {
      {"direct",
       "<message from='bob@b.example/home'><x xmlns='jabber:x:conference' jid='talk@conf.example' "
       "password='s&amp;cret' reason='come in'/></message>",
       "Приглашение в talk@conf.example от bob@b.example/home: come in. Войти?",
       "talk@conf.example", "s&cret",
       "<presence from='me@a.example/Tavik' to='talk@conf.example/me'><x "
       "xmlns='http://jabber.org/protocol/muc'><history maxstanzas='20'/><password>s&amp;cret"
       "</password></x></presence>"},
      {"through the room",
       "<message from='talk@conf.example'><x xmlns='http://jabber.org/protocol/muc#user'>"
       "<invite from='bob@b.example/home'><reason>hi</reason></invite></x></message>",
       "Приглашение в talk@conf.example от bob@b.example/home: hi. Войти?", "talk@conf.example",
       "",
       "<presence from='me@a.example/Tavik' to='talk@conf.example/me'><x "
       "xmlns='http://jabber.org/protocol/muc'><history maxstanzas='20'/></x></presence>"},
  };
  for (const Case& c : cases) {
    // The cases share one test, so each starts from a new SetUp and ends with TearDown. The
    // framework's own SetUp has already run, so SetUp must stand being called twice in a row.
    SetUp();
    // Set after SetUp, which starts the state over; the nick ends up as the resource in the join's
    // address.
    std::strcpy(DEFAULT_MUC_NICK, "me");
    Receive(c.xml);
    ASSERT_FALSE(sim::Boxes().empty()) << c.what;
    EXPECT_EQ(sim::Boxes().back().kind, sim::BoxRecord::YesNo) << c.what;
    EXPECT_EQ(sim::Boxes().back().utf8, c.box) << c.what;
    EXPECT_EQ(cltop, nullptr) << c.what;  // no line logged, no contact made
    ASSERT_TRUE(sim::AnswerYesNo(0)) << c.what;
    ASSERT_EQ(sim::TopKind(), "dialog") << c.what;
    std::vector<std::string> f = Fields();
    EXPECT_EQ(f[1], c.room) << c.what;
    EXPECT_EQ(f[3], "me") << c.what;
    // The password arrives as "s&amp;cret", is shown decoded as "s&cret", and is escaped again in
    // the join.
    EXPECT_EQ(f[7], c.password) << c.what;
    sim::Key(plat::GREEN_BUTTON);
    EXPECT_EQ(Written(), c.join) << c.what;
    TearDown();
  }
  // Declined: nothing opens, nothing is sent.
  SetUp();
  Receive(cases[0].xml);
  // Answer 0 accepts, 1 declines.
  ASSERT_TRUE(sim::AnswerYesNo(1));
  EXPECT_NE(sim::TopKind(), "dialog");
  EXPECT_EQ(Written(), "");
}

}  // namespace
}  // namespace msgtest
