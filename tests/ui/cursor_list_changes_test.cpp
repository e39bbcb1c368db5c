// The cursor on the list's changes, through the model's own functions and
// the wiring: back to line 1, following a replaced placeholder, letting go
// of entries before they are freed (run under the sanitizers this catches
// a cursor left on a freed entry), holding its entry, the offline switch;
// and the list's notices over the main screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "ui/cursor.h"
#include "ui/main_screen.h"
#include "ui/ui_fixture.h"
#include "xml/ansi_literal.h"

namespace {

class CursorListChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ResetAll();
    InitGroupsList();
    Build();
  }
  void TearDown() override {
    CList_Destroy();
    KillGroupsList();
  }
  // (Me), ann with her placeholder, bob on one resource.
  void Build() {
    CList_Destroy();
    me = Add("me@a.example");
    ann = Add("ann@a.example");
    bob = Add("bob@b.example");
    bob_home = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
    ASSERT_NE(bob_home, nullptr);
  }
  static Contact* Add(const char* jid, uint8_t group = 0) {
    std::string j = jid;
    return CList_AddContact(j, nullptr, SUBSCR_BOTH, 0, group);
  }
  void Away() {
    CursorPos = 5;
    Active_page = 2;
  }

 public:  // for the cases' functions
  Contact *me = nullptr, *ann = nullptr, *bob = nullptr;
  Resource* bob_home = nullptr;
};

TEST_F(CursorListChanges, ChangesOfTheLinesSendItToLineOne) {
  const struct {
    const char* what;
    void (*change)(CursorListChanges*);
    bool home;
  } cases[] = {
      {"a contact added", [](CursorListChanges*) { Add("carl@c.example"); }, true},
      {"a room added", [](CursorListChanges*) { Add("room@conf.example", RoomGroup(0)); }, true},
      {"a resource added",
       [](CursorListChanges*) {
         CList_AddResourceWithPresence("bob@b.example/work", PRES_AWAY, nullptr);
       },
       true},
      {"a placeholder replaced",
       [](CursorListChanges*) {
         CList_AddResourceWithPresence("ann@a.example/pc", PRES_ONLINE, nullptr);
       },
       true},
      {"a presence for nobody in the list",
       [](CursorListChanges*) {
         EXPECT_EQ(CList_AddResourceWithPresence("zed@z.example/r", PRES_ONLINE, nullptr), nullptr);
       },
       true},
      {"a contact removed", [](CursorListChanges* t) { EXPECT_TRUE(CList_RemoveContact(t->ann)); },
       true},
      {"a known entry's presence, in other letter case",
       [](CursorListChanges*) {
         EXPECT_EQ(CList_AddResourceWithPresence("BOB@b.example/HOME", PRES_DND, "busy"),
                   CList_IsResourceInList("bob@b.example/home"));
       },
       false},
      {"the head is not removed",
       [](CursorListChanges* t) { EXPECT_FALSE(CList_RemoveContact(t->me)); }, false},
      {"a status text", [](CursorListChanges* t) { CList_SetStatus(t->bob_home, PRES_XA, "x"); },
       false},
  };
  for (const auto& c : cases) {
    Build();
    Away();
    const int redraws = sim::RedrawRequests();
    c.change(this);
    EXPECT_EQ(CursorPos, c.home ? 1 : 5) << c.what;
    EXPECT_EQ(Active_page, c.home ? 1 : 2) << c.what;
    EXPECT_EQ(sim::RedrawRequests(), redraws) << c.what;  // the list's owner redraws
  }
}

TEST_F(CursorListChanges, FollowsAReplacedPlaceholder) {
  Resource* placeholder = ann->resources.get();
  ActiveContact = placeholder;
  Resource* pc = CList_AddResourceWithPresence("ann@a.example/pc", PRES_ONLINE, nullptr);
  ASSERT_NE(pc, nullptr);
  ASSERT_EQ(ann->resources.get(), pc);  // the placeholder is gone
  EXPECT_EQ(ActiveContact, pc);
  EXPECT_EQ(CList_GetActiveContact(), pc);

  // Another entry under the cursor stays there.
  Contact* carl = Add("carl@c.example");
  ActiveContact = bob_home;
  CList_AddResourceWithPresence("carl@c.example/x", PRES_ONLINE, nullptr);
  EXPECT_NE(carl->resources.get(), nullptr);
  EXPECT_EQ(ActiveContact, bob_home);

  // A placeholder with unread lines stays, and so does the cursor on it.
  Contact* dora = Add("dora@d.example");
  CList_AddMessage("dora@d.example", LOG_CHAT, "hi");
  ActiveContact = dora->resources.get();
  CList_AddResourceWithPresence("dora@d.example/y", PRES_ONLINE, nullptr);
  EXPECT_EQ(ActiveContact, dora->resources.get());
  EXPECT_EQ(ActiveContact->kind, ENTRY_BARE);
}

TEST_F(CursorListChanges, LetsGoOfEntriesBeforeTheyAreFreed) {
  const struct {
    const char* what;
    void (*change)(CursorListChanges*);
    bool lets_go;
  } cases[] = {
      {"its contact removed", [](CursorListChanges* t) { CList_RemoveContact(t->bob); }, true},
      {"another contact removed", [](CursorListChanges* t) { CList_RemoveContact(t->ann); },
       false},
      {"the list destroyed", [](CursorListChanges*) { CList_Destroy(); }, true},
      {"the list reset", [](CursorListChanges*) { CList_Reset(); }, true},
  };
  for (const auto& c : cases) {
    Build();
    // bob's second line under the cursor: not the first of his chain.
    Resource* work = CList_AddResourceWithPresence("bob@b.example/work", PRES_AWAY, nullptr);
    ASSERT_NE(work, nullptr);
    ActiveContact = work;
    c.change(this);
    EXPECT_EQ(ActiveContact, c.lets_go ? nullptr : work) << c.what;
    if (!c.lets_go) {
      EXPECT_EQ(CList_ContactOfEntry(ActiveContact), bob) << c.what;  // still listed
    }
  }
}

// The entry under the cursor is held: a contact full of resources frees an
// unavailable one for a new resource, never the cursor's.
TEST_F(CursorListChanges, HoldsItsEntry) {
  for (int i = 1; i < CLIST_RESOURCES_MAX; i++)
    CList_AddResourceWithPresence(("bob@b.example/r" + std::to_string(i)).c_str(), PRES_ONLINE,
                                  nullptr);
  ASSERT_EQ(bob->res_count, CLIST_RESOURCES_MAX);
  Resource* r1 = CList_IsResourceInList("bob@b.example/r1");
  Resource* r2 = CList_IsResourceInList("bob@b.example/r2");
  CList_SetStatus(r1, PRES_UNAVAILABLE, nullptr);
  CList_SetStatus(r2, PRES_UNAVAILABLE, nullptr);
  ActiveContact = r1;
  EXPECT_TRUE(CList_IsHeld(r1));
  EXPECT_FALSE(CList_IsHeld(r2));
  EXPECT_TRUE(CList_ContactHeld(bob));
  EXPECT_FALSE(CList_ContactHeld(ann));

  ASSERT_NE(CList_AddResourceWithPresence("bob@b.example/new", PRES_ONLINE, nullptr), nullptr);
  EXPECT_EQ(CList_IsResourceInList("bob@b.example/r1"), r1);
  EXPECT_EQ(CList_IsResourceInList("bob@b.example/r2"), nullptr);
  EXPECT_EQ(ActiveContact, r1);
}

// Hiding or showing the offline lines keeps the cursor within the online
// lines (none: 0). Online here: bob/home and bob/work.
TEST_F(CursorListChanges, OfflineSwitchKeepsItAmongTheOnlineLines) {
  CList_AddResourceWithPresence("bob@b.example/work", PRES_AWAY, nullptr);
  CList_AddResourceWithPresence("bob@b.example/old", PRES_UNAVAILABLE, nullptr);
  ASSERT_EQ(CList_GetNumberOfOnlineUsers(), 2);
  const int redraws = sim::RedrawRequests();
  CursorPos = 4;
  CList_ToggleOfflineDisplay();
  EXPECT_EQ(Display_Offline, 0);
  EXPECT_EQ(CursorPos, 2);
  EXPECT_GT(sim::RedrawRequests(), redraws);
  CursorPos = 3;
  CList_ToggleOfflineDisplay();  // showing them clamps too
  EXPECT_EQ(Display_Offline, 1);
  EXPECT_EQ(CursorPos, 2);
  CursorPos = 1;
  CList_ToggleOfflineDisplay();
  EXPECT_EQ(CursorPos, 1);

  CList_Destroy();
  Add("me@a.example");  // an unavailable placeholder only
  CursorPos = 1;
  CList_ToggleOfflineDisplay();
  EXPECT_EQ(CursorPos, 0);
}

// The list's notices, in Windows-1251: a room's contact, and the bare JID
// of a party the list did not know.
TEST_F(CursorListChanges, NoticesOfTheList) {
  sim::ClearBoxes();
  Add("room@conf.example", RoomGroup(0));
  Conversation_ContactFor("Пётр@b.example/дом");
  Conversation_ContactFor("Пётр@b.example/дом");  // known now: no notice
  std::vector<std::string> notices;
  for (const sim::BoxRecord& b : sim::Boxes()) {
    EXPECT_EQ(b.kind, sim::BoxRecord::Notice);
    EXPECT_EQ(b.flag, 1);
    notices.push_back(b.text_1251);
  }
  EXPECT_EQ(notices, (std::vector<std::string>{A1251("Conference created OK"),
                                               A1251("Пётр@b.example")}));
}

}  // namespace
