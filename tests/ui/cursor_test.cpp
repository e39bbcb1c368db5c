// Cursor movement with wrap and paging, moving to an entry, next unread.
#include <gtest/gtest.h>

#include "contacts/contact_list.h"
#include "ui/cursor.h"
#include "ui/main_screen.h"
#include "ui/ui_fixture.h"

namespace {

class Cursor : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ResetAll(); }
  uitest::ListBuilder list;
};

enum Op { UP, DOWN, HOME, END };

TEST_F(Cursor, MovesWrapsAndPages) {
  const struct {
    const char* what;
    int n, p, pos, page;
    Op op;
    int want_pos, want_page;
  } cases[] = {
      {"end to last page", 20, 10, 1, 1, END, 20, 2},
      {"up from first wraps to end", 20, 10, 1, 1, UP, 20, 2},
      {"down from last wraps", 7, 10, 7, 1, DOWN, 1, 1},
      {"down from last of many pages wraps", 25, 10, 25, 3, DOWN, 1, 1},
      {"down within page", 20, 10, 4, 1, DOWN, 5, 1},
      {"down over page end", 20, 10, 10, 1, DOWN, 11, 2},
      {"up over page start", 20, 10, 11, 2, UP, 10, 1},
      {"up within page", 20, 10, 15, 2, UP, 14, 2},
      {"home", 20, 10, 17, 2, HOME, 1, 1},
      {"end of a partial page", 21, 10, 1, 1, END, 21, 3},
      {"end on a full page", 10, 10, 3, 1, END, 10, 1},
      {"nothing to move over: up", 0, 10, 1, 1, UP, 1, 1},
      {"nothing to move over: down", 0, 10, 1, 1, DOWN, 1, 1},
      {"nothing to move over: end", 0, 10, 1, 1, END, 1, 1},
  };
  for (const auto& c : cases) {
    // The contact list stays empty here. The counts that drawing normally works out are written by
    // hand, so a case can have any size without building contacts.
    N_Disp_Contacts = c.n;
    N_cont_disp = c.p;
    CursorPos = c.pos;
    Active_page = c.page;
    const int redraws = sim::RedrawRequests();
    switch (c.op) {
      case UP: CList_MoveCursorUp(); break;
      case DOWN: CList_MoveCursorDown(); break;
      case HOME: CList_MoveCursorHome(); break;
      case END: CList_MoveCursorEnd(); break;
    }
    EXPECT_EQ(CursorPos, c.want_pos) << c.what;
    EXPECT_EQ(Active_page, c.want_page) << c.what;
    // A move asks for exactly one redraw, also when it wraps. With no lines there must be no
    // request, since nothing on the screen changed.
    EXPECT_EQ(sim::RedrawRequests() - redraws, c.n ? 1 : 0) << c.what;
  }
}

TEST_F(Cursor, MoveToCountsLikeTheCursor) {
  Display_Offline = 0;
  Contact* me = list.AddContact("me@a.example", "(Me)");
  list.AddResource(me, "Tavik", PRES_ONLINE);                       // 1
  Contact* work = list.AddGroupHeader("Work", 1);                   // 2 (closed)
  Contact* ann = list.AddContact("ann@a.example", "Ann", SUBSCR_BOTH, 1);
  Resource* ann_r = list.AddResource(ann, "pc", PRES_ONLINE);       // hidden
  Contact* bob = list.AddContact("bob@b.example", "Bob", SUBSCR_BOTH, 2);
  list.AddResource(bob, "a", PRES_UNAVAILABLE);                     // not counted
  Resource* bob_b = list.AddResource(bob, "b", PRES_AWAY);          // 3
  Resource* bob_c = list.AddResource(bob, "c", PRES_UNAVAILABLE);   // target: 4
  // The header and its member are marked separately. The closed header keeps its own line, while
  // Ann's entry drops out of the count.
  CList_SetShown(work, 0);
  CList_SetShown(ann, 0);
  N_cont_disp = 2;

  MoveCursorTo(bob_b);
  EXPECT_EQ(CursorPos, 3);
  EXPECT_EQ(Active_page, 2);
  // The target is offline and offline lines are hidden, yet it gets the place after the counted
  // lines before it: Tavik 1, Work 2, bob_b 3, so 4.
  MoveCursorTo(bob_c);
  EXPECT_EQ(CursorPos, 4);
  MoveCursorTo(work->resources.get());
  EXPECT_EQ(CursorPos, 2);
  EXPECT_EQ(Active_page, 1);

  // Inside a closed group, missing, or none: nothing moves.
  CursorPos = 3;
  // This entry belongs to no contact, so a walk over the list does not meet it.
  Resource stranger;
  for (Resource* r : {ann_r, &stranger, static_cast<Resource*>(nullptr)}) {
    MoveCursorTo(r);
    EXPECT_EQ(CursorPos, 3);
  }

  Display_Offline = 1;
  // Now Bob's first entry counts too: Tavik 1, Work 2, then a, b and c on 3, 4 and 5. Ann stays
  // out because her group is still closed.
  MoveCursorTo(bob_c);
  EXPECT_EQ(CursorPos, 5);
}

TEST_F(Cursor, NextUnreadOpensGroupAndEndsOnLastContact) {
  Contact* me = list.AddContact("me@a.example", "(Me)");
  list.AddResource(me, "Tavik", PRES_ONLINE);                          // 1
  Contact* ann = list.AddContact("ann@a.example", "Ann");
  list.AddResource(ann, "x", PRES_ONLINE);                             // 2
  Resource* ann_y = list.AddResource(ann, "y", PRES_ONLINE, ENTRY_RESOURCE, 1);  // 3
  Contact* work = list.AddGroupHeader("Work", 1);                      // 4
  Contact* bob = list.AddContact("bob@b.example", "Bob", SUBSCR_BOTH, 1);
  list.AddResource(bob, std::nullopt, PRES_ONLINE, ENTRY_BARE, 2);                   // 5
  Contact* carl = list.AddContact("carl@c.example", "Carl", SUBSCR_BOTH, 1);
  Resource* carl_r = list.AddResource(carl, std::nullopt, PRES_ONLINE, ENTRY_BARE, 1);  // 6
  for (Contact* c : {work, bob, carl}) CList_SetShown(c, 0);
  MainScreen_Create();
  // Drawing sets ActiveContact from CursorPos, and the search passes over that entry. That is why
  // a drawing comes between the calls below; without it the next search would still pass over the
  // old entry.
  sim::Render();
  ASSERT_EQ(ActiveContact, me->resources.get());

  // Two unread contacts in one closed group open it once.
  nextUnread();
  EXPECT_EQ(work->shown, 1);
  EXPECT_EQ(bob->shown, 1);
  EXPECT_EQ(carl->shown, 1);
  EXPECT_EQ(CursorPos, 6);
  sim::Render();
  EXPECT_EQ(ActiveContact, carl_r);

  // The entry under the cursor is passed over: the last two alternate.
  nextUnread();
  EXPECT_EQ(CursorPos, 5);
  sim::Render();
  nextUnread();
  EXPECT_EQ(CursorPos, 6);

  // With only one other unread entry it is that one.
  CList_SetUnread(carl_r, 0);
  CList_SetUnread(bob->resources.get(), 0);
  sim::Render();
  nextUnread();
  EXPECT_EQ(CursorPos, 3);
  EXPECT_EQ(Active_page, 1);
  sim::Render();
  EXPECT_EQ(ActiveContact, ann_y);
}

TEST_F(Cursor, NextUnreadWithoutUnreadDoesNothing) {
  Contact* ann = list.AddContact("ann@a.example", "Ann");
  list.AddResource(ann, "x", PRES_ONLINE);
  list.AddResource(ann, "y", PRES_ONLINE);
  CursorPos = 2;
  N_cont_disp = 10;
  // The count is read after the list is built, so only requests made by nextUnread can change the
  // comparison.
  const int redraws = sim::RedrawRequests();
  nextUnread();
  EXPECT_EQ(CursorPos, 2);
  EXPECT_EQ(sim::RedrawRequests(), redraws);
}

}  // namespace
