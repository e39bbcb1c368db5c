// The main screen's key map: results, switches, cursor keys, the task
// switcher message, reconnect, groups, and keys that do nothing.
#include <gtest/gtest.h>

#include "contacts/contact_list.h"
#include "core/connection.h"
#include "app/main_task.h"
#include "core/session_control.h"
#include "core/session_state.h"
#include "ui/alerts.h"
#include "ui/cursor.h"
#include "ui/main_screen.h"
#include "ui/ui_fixture.h"
#include "xml/ansi_literal.h"

namespace {

// Thirty contacts with one line apiece, so contact number and line number agree. The screen is
// drawn once because the page size comes from the drawing, and the cases work out their pages from
// P instead of a fixed number.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ResetAll();
    for (int i = 1; i <= 30; ++i) {
      Contact* c = list.AddContact("c" + std::to_string(i) + "@x.example", "c");
      list.AddResource(c, std::nullopt, PRES_ONLINE);
    }
    MainScreen_Create();
    sim::Render();  // counts lines and rows per page
    P = N_cont_disp;
  }
  // Calls the screen's key handler directly and hands back its result, which the cases check along
  // with the side effects. No drawing happens here, so ActiveContact keeps its old value after a
  // cursor key until a case draws or sets it.
  int Press(int code, int kind = plat::KEY_DOWN) {
    return maingui_methods.onKey(nullptr, plat::KeyEvent{kind, code});
  }
  uitest::ListBuilder list;
  int P = 0;
};

TEST_F(Keys, CursorKeys) {
  ASSERT_GT(P, 1);
  ASSERT_LT(P, 30);
  const struct { int kind, code, start, want; } cases[] = {
      {plat::KEY_DOWN, '8', 1, 2},           {plat::KEY_DOWN, plat::DOWN_BUTTON, 1, 2},
      {plat::KEY_DOWN, '2', 2, 1},           {plat::KEY_DOWN, plat::UP_BUTTON, 2, 1},
      {plat::KEY_DOWN, '2', 1, 30},          {plat::KEY_DOWN, '9', 3, 30},
      {plat::KEY_DOWN, '1', 30, 1},          {plat::LONG_PRESS, '8', 5, 6},
      {plat::LONG_PRESS, plat::DOWN_BUTTON, 5, 6}, {plat::LONG_PRESS, '2', 5, 4},
      {plat::LONG_PRESS, plat::UP_BUTTON, 5, 4},
  };
  for (const auto& c : cases) {
    CursorPos = c.start;
    Active_page = (c.start - 1) / P + 1;
    EXPECT_EQ(Press(c.code, c.kind), 0) << c.code;
    EXPECT_EQ(CursorPos, c.want) << c.kind << " " << c.code;
    EXPECT_EQ(Active_page, (c.want - 1) / P + 1) << c.code;
  }
}

TEST_F(Keys, VibraSwitchAndTaskSwitcher) {
  EXPECT_EQ(Press('*'), 0);
  EXPECT_EQ(Is_Vibra_Enabled, 0);
  EXPECT_EQ(Press('*'), 0);
  EXPECT_EQ(Is_Vibra_Enabled, 1);
  EXPECT_TRUE(sim::IpcLog().empty());

  // A long press arrives as a key press and repeats: each one switches.
  sim::LongPress('*', 2);
  EXPECT_EQ(Is_Vibra_Enabled, 0);
  ASSERT_EQ(sim::IpcLog().size(), 2u);
  EXPECT_EQ(sim::IpcLog()[0].receiver, "XTask");
  EXPECT_EQ(sim::IpcLog()[0].sender, "Tavik");
  EXPECT_EQ(sim::IpcLog()[0].subcode, 1);
}

TEST_F(Keys, LongHashLocksKeypad) {
  ASSERT_TRUE(plat::IsKeypadUnlocked());
  EXPECT_EQ(Press('#', plat::LONG_PRESS), -1);
  EXPECT_EQ(sim::IpcLog().size(), 1u);
  EXPECT_FALSE(plat::IsKeypadUnlocked());
  // The message goes out again although the keypad is already locked, and the result stays -1.
  EXPECT_EQ(Press('#', plat::LONG_PRESS), -1);
  EXPECT_EQ(sim::IpcLog().size(), 2u);
}

TEST_F(Keys, HashGoesToNextUnread) {
  CList_SetUnread(cltop->next->next->resources.get(), 1);  // line 3
  EXPECT_EQ(Press('#'), 0);
  EXPECT_EQ(CursorPos, 3);
}

TEST_F(Keys, ZeroTogglesOfflineLines) {
  EXPECT_EQ(Press('0'), 0);
  EXPECT_EQ(Display_Offline, 0);
  EXPECT_EQ(Press('0'), 0);
  EXPECT_EQ(Display_Offline, 1);
}

TEST_F(Keys, SevenClosesConnectionInWorker) {
  EXPECT_EQ(Press('7'), 0);
  // The key only queues the work. The queue is not run here, so the case proves the handing over
  // and not the closing itself.
  EXPECT_EQ(sim::WorkerQueueLength(), 1u);
}

TEST_F(Keys, EnterOnGroupHeaderToggles) {
  Contact* hdr = list.AddGroupHeader("Work", 3);
  Contact* ann = list.AddContact("ann@a.example", "Ann", SUBSCR_BOTH, 3);
  list.AddResource(ann, std::nullopt, PRES_ONLINE);
  // Enter acts on ActiveContact, not on CursorPos. The header was added after the only drawing, so
  // it is put under the cursor by hand.
  ActiveContact = hdr->resources.get();
  EXPECT_EQ(Press(plat::ENTER_BUTTON), 0);
  EXPECT_EQ(hdr->shown, 0);
  EXPECT_EQ(ann->shown, 0);
  EXPECT_EQ(Press(plat::ENTER_BUTTON), 0);
  EXPECT_EQ(hdr->shown, 1);
  EXPECT_EQ(ann->shown, 1);

  // A header named like a contact's JID still answers for its own line.
  Contact* named = list.AddGroupHeader("bob@a.example", 4);
  Contact* bob = list.AddContact("bob@a.example", "Bob", SUBSCR_BOTH, 4);
  list.AddResource(bob, std::nullopt, PRES_ONLINE);
  ActiveContact = named->resources.get();
  EXPECT_EQ(Press(plat::ENTER_BUTTON), 0);
  EXPECT_EQ(named->shown, 0);
  // The group number ties a member to its header: closing group 4 hides Bob and leaves group 3
  // open. The counts kept by the list must still agree afterwards.
  EXPECT_EQ(bob->shown, 0);
  EXPECT_EQ(hdr->shown, 1);
  EXPECT_TRUE(CList_CountsConsistent());

  // An ordinary entry or no entry changes no group.
  ActiveContact = ann->resources.get();
  EXPECT_EQ(Press(plat::ENTER_BUTTON), 0);
  ActiveContact = nullptr;
  EXPECT_EQ(Press(plat::ENTER_BUTTON), 0);
  EXPECT_EQ(hdr->shown, 1);
  // Bob is a member of the closed group 4. Enter on a member must not open it again; only the
  // header's own entry does that.
  ActiveContact = bob->resources.get();
  EXPECT_EQ(Press(plat::ENTER_BUTTON), 0);
  EXPECT_EQ(named->shown, 0);
}

TEST_F(Keys, GreenReconnectsOnlyWithoutSocket) {
  Session_SetLink(CS_NONE);
  // The link says not connected in both halves, so the socket alone decides: 5 stands for an open
  // one and blocks the reconnect, -1 means there is none.
  Session_SetSock(5);
  EXPECT_EQ(Press(plat::GREEN_BUTTON), 0);
  EXPECT_EQ(sim::WorkerQueueLength(), 0u);
  Session_SetSock(-1);
  CursorPos = 7;
  EXPECT_EQ(Press(plat::GREEN_BUTTON), 0);
  EXPECT_GE(sim::WorkerQueueLength(), 1u);  // the connect is handed on
  EXPECT_EQ(CursorPos, 1);
}

TEST_F(Keys, RightSoftAsksToQuit) {
  EXPECT_EQ(Press(plat::RIGHT_SOFT), 0);
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_EQ(sim::Boxes().back().kind, sim::BoxRecord::YesNo);
  EXPECT_EQ(sim::Boxes().back().utf8, "Покинуть Tavik?");
}

TEST_F(Keys, WhileQuittingEveryKeyCloses) {
  Quit_Required = 1;
  for (int code : {int('1'), int('*'), int('#'), int('3'), plat::GREEN_BUTTON, plat::RIGHT_SOFT})
    for (int kind : {plat::KEY_DOWN, plat::LONG_PRESS}) EXPECT_EQ(Press(code, kind), 1);
  // Several of these keys would normally act, such as the vibra switch or the message sent on a
  // long press. The unchanged values show that the quit check comes before the key map.
  EXPECT_EQ(Is_Vibra_Enabled, 1);
  EXPECT_EQ(CursorPos, 1);
  EXPECT_TRUE(sim::IpcLog().empty());
}

TEST_F(Keys, OtherKeysDoNothing) {
  CursorPos = 4;
  for (int code : {int('3'), plat::LEFT_BUTTON, plat::RIGHT_BUTTON, plat::RED_BUTTON})
    EXPECT_EQ(Press(code), 0) << code;
  // 1, 9 and 0 act on a key press but not on a long one, unlike 2 and 8, which move the cursor
  // either way.
  for (int code : {'1', '9', '0', '5', '3'}) EXPECT_EQ(Press(code, plat::LONG_PRESS), 0) << code;
  EXPECT_EQ(CursorPos, 4);
  EXPECT_EQ(Display_Offline, 1);
  EXPECT_EQ(sim::WorkerQueueLength(), 0u);
  EXPECT_TRUE(sim::IpcLog().empty());
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(sim::TopKind(), "main");
}

TEST_F(Keys, LeftSoftOpensTheMainMenuAndFiveTheInfoView) {
  // The info view needs an entry under the cursor, so the first contact's is set explicitly.
  ActiveContact = cltop->resources.get();
  EXPECT_EQ(Press(plat::LEFT_SOFT), 0);
  EXPECT_EQ(sim::TopKind(), "menu");
  EXPECT_EQ(plat::TopScreenTitle(), A1251("Меню"));
  // The menu has to go first, so that the next check sees only what the key 5 opened.
  plat::CloseTopScreen();
  EXPECT_EQ(Press('5'), 0);
  EXPECT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(plat::TopScreenTitle(), "Contact Info");
  plat::CloseTopScreen();
  ActiveContact = nullptr;  // no line under the cursor: no view
  EXPECT_EQ(Press('5'), 0);
  EXPECT_EQ(sim::TopKind(), "main");
}

}  // namespace
