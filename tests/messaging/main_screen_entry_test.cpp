// From the main screen into the conversation: the centre key opens the
// chat window on an entry, the green key the editor while online.
#include "messaging/messaging_fixture.h"
#include "ui/main_screen.h"
#include "ui/cursor.h"

namespace msgtest {
namespace {

// Opens conversations from the main screen by key, with one contact online, and checks which
// screen comes up. The keys act on ActiveContact, which the tests check only after a drawing that
// follows the cursor's move. Pop-ups are off, so an incoming message puts no box over the main
// screen.
class FromMainScreen : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    DISPLAY_POPUPS = 0;
    COMPOSING_EVENTS = 1;
    MainScreen_Create();
    std::string me = My_JID;
    CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
    AddContact("bob@b.example");
    bob_ = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
    Written();
  }
  Resource* bob_ = nullptr;
};

TEST_F(FromMainScreen, UnreadThenCentreShowsTheLineAndReadsIt) {
  Receive("<message from='bob@b.example/home' type='chat'><body>hello</body></message>");
  sim::Render();
  EXPECT_EQ(bob_->unread, 1);
  // This key brings the cursor to the entry with the unread line.
  sim::Key('#');
  sim::Render();
  ASSERT_EQ(ActiveContact, bob_);
  sim::Key(plat::ENTER_BUTTON);
  EXPECT_EQ(sim::TopKind(), "chat");
  EXPECT_NE(Message_gui_ID, 0);
  sim::Render();
  bool shown = false;
  for (const plat::DrawOp& op : sim::DisplayList())
    if (op.kind == plat::DrawOp::Text && op.utf8 == "[09:05] hello") shown = true;
  EXPECT_TRUE(shown);
  EXPECT_EQ(bob_->unread, 0);
  sim::Key(plat::RIGHT_SOFT);
  sim::DeliverMessages();  // the main task is not running: clear by hand
  EXPECT_EQ(sim::TopKind(), "main");
}

TEST_F(FromMainScreen, GreenOpensTheEditorOnlyOnlineAndNotOnAGroupHeader) {
  sim::Render();
  // Row 2 is bob's entry in the list this fixture builds.
  CursorPos = 2;
  sim::Render();
  ASSERT_EQ(ActiveContact, bob_);
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(Resource_Ex, bob_);
  EXPECT_NE(Written().find("<composing/>"), std::string::npos);
  plat::CloseTopScreen();
  // Closing the editor cancels its composing notice; that output is dropped here, so the empty
  // check at the end covers only the key presses below.
  Written();

  Session_SetLogin(JS_NONE);  // not online: nothing opens
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(sim::TopKind(), "main");

  Session_SetLogin(JS_ONLINE);
  // The header lives on the stack, so ActiveContact must stop pointing at it before the test
  // returns.
  Resource header;
  header.kind = ENTRY_GROUP;
  ActiveContact = &header;
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(sim::TopKind(), "main");
  ActiveContact = nullptr;
  // With no entry selected, neither key may open anything or follow the null pointer.
  sim::Key(plat::GREEN_BUTTON);
  sim::Key(plat::ENTER_BUTTON);
  EXPECT_EQ(sim::TopKind(), "main");
  EXPECT_EQ(Written(), "");
}

}  // namespace
}  // namespace msgtest
