// Visible lines and counts, group and offline switches, the group list.
#include "contacts_fixture.h"

#include "contacts/roster.h"

class ClistCounts : public ContactsTest {
 protected:
  // (Me), header Family, ann (online), bob (offline), header "No group",
  // carl (two resources, one online), built by a roster fill.
  void SetUp() override {
    ContactsTest::SetUp();
    AddMe();
    Tree q = Parse(
        "<query xmlns='jabber:iq:roster'>"
        "<item jid='ann@x'><group>Family</group></item>"
        "<item jid='bob@x'><group>Family</group></item>"
        "<item jid='carl@x'/></query>");
    FillRoster(q->subnode.get());
    CList_AddResourceWithPresence("ann@x/a", PRES_ONLINE, nullptr);
    CList_AddResourceWithPresence("carl@x/1", PRES_AWAY, nullptr);
    CList_AddResourceWithPresence("carl@x/2", PRES_UNAVAILABLE, nullptr);
  }
};

TEST_F(ClistCounts, OnlineAndVisibleCounts) {
  EXPECT_EQ(Names(), (std::vector<std::string>{"(Me)", "Family", "ann@x",
                                               "bob@x", "No group", "carl@x"}));
  EXPECT_EQ(NContacts, 7);
  EXPECT_EQ(CountEntries(), NContacts);
  EXPECT_EQ(CList_GetNumberOfUsers(), 7);
  // Online: the two headers, ann, carl/1.
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 4);
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 7);

  // Unread lines keep an offline line visible but not online.
  CList_AddMessage("bob@x", LOG_CHAT, "hi");
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 4);

  EXPECT_EQ(CList_GetVisibilityForGroup(1), 1);
  CList_ToggleVisibilityForGroup(1);
  EXPECT_EQ(CList_GetVisibilityForGroup(1), 0);
  // Closed Family counts one line; its header is still online.
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 1 + 1 + 1 + 2);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 3);
  CList_ToggleVisibilityForGroup(1);
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 7);

  // Group 0 holds the own entry too, which has no header of its own.
  CList_ToggleVisibilityForGroup(0);
  EXPECT_EQ(cltop->shown, 0);
  EXPECT_EQ(CList_GetVisibilityForGroup(0), 0);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 3);  // headers and ann
  EXPECT_EQ(CList_GetVisibilityForGroup(77), 1);
}

// With a group closed the visible lines are counted again after every
// change of the chains or the order, and only then.
TEST_F(ClistCounts, VisibleLinesFollowChangesWhileAGroupIsClosed) {
  CList_ToggleVisibilityForGroup(1);
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 5);  // (Me), Family, No group, carl x2
  CList_AddResourceWithPresence("carl@x/3", PRES_ONLINE, nullptr);
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 6);
  std::string dora = "dora@x";
  CList_AddContact(dora, nullptr, SUBSCR_BOTH, 0, 1);  // under the closed header
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 6);
  std::string eve = "eve@x";
  CList_AddContact(eve, nullptr, SUBSCR_BOTH, 0, 0);
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 7);
  CList_Ch_Status(CList_IsResourceInList("carl@x/3"), PRES_AWAY, nullptr);
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 7);
  CList_AddResourceWithPresence("dora@x/d", PRES_ONLINE, nullptr);  // replaces the placeholder
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), 7);
  // Headers, carl/1, carl/3, and dora/d: a contact starts shown, even
  // under a closed header.
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 5);
  CList_ToggleVisibilityForGroup(1);  // flips every contact of the group
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), NContacts);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 5);  // ann in, dora out
}

// The switch flips Display_Offline, tells the cursor and asks for a redraw.
TEST_F(ClistCounts, OfflineSwitchTellsTheCursor) {
  static std::vector<int> told;  // Display_Offline when told
  told.clear();
  clist_view_hooks.offline_toggled = [] { told.push_back(Display_Offline); };
  int redraws = sim::RedrawRequests();
  CList_ToggleOfflineDisplay();
  EXPECT_EQ(Display_Offline, 0);
  EXPECT_GT(sim::RedrawRequests(), redraws);
  CList_ToggleOfflineDisplay();
  EXPECT_EQ(Display_Offline, 1);
  EXPECT_EQ(told, (std::vector<int>{0, 1}));
}

TEST_F(ContactsTest, GroupList) {
  EXPECT_EQ(GetGroupByID(0)->name, "No group");
  EXPECT_EQ(AddGroup(nullptr), 0);
  EXPECT_EQ(GetGroupByID(1), nullptr);
  EXPECT_EQ(AddGroup("Work"), 1);
  EXPECT_EQ(AddGroup("Work"), 2);  // no duplicate check
  EXPECT_EQ(GetGroupID("Work"), 1);
  EXPECT_EQ(GetGroupID("work"), 0);  // letter case counts
  EXPECT_EQ(GetGroupID(nullptr), 0);
  EXPECT_EQ(GetGroupID("No group"), 0);
  EXPECT_EQ(GetGroupByID(2)->name, "Work");
  EXPECT_EQ(GetGroupByID(-1), nullptr);
  KillGroupsList();
  EXPECT_EQ(GR_ROOT, nullptr);
  EXPECT_EQ(GetGroupID("Work"), 0);
}
