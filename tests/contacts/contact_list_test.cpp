// The contact list model: lookups, insertion order, resources and the
// placeholder, the NContacts invariant, release of long chains.
#include "contacts_fixture.h"

#include <cstring>

using ContactList = ContactsTest;

TEST_F(ContactList, ResourceNameIsTextAfterFirstSlash) {
  const struct { const char* jid; const char* res; } cases[] = {
      {"room@conf.example/bob/x", "bob/x"},
      {"user@a.example", nullptr},
      {"user@a.example/", ""},
  };
  for (const auto& c : cases) {
    const char* r = Get_Resource_Name_By_FullJID(c.jid);
    if (!c.res) {
      EXPECT_EQ(r, nullptr) << c.jid;
    } else {
      ASSERT_NE(r, nullptr) << c.jid;
      EXPECT_STREQ(r, c.res);
    }
  }
}

TEST_F(ContactList, LookupMatchesWholeBareJidOnly) {
  AddMe();
  Contact* ann = Add("ann@a.example");
  Contact* ann_net = Add("ann@a.example.net");
  EXPECT_EQ(CList_FindContactByJID("ann@a.example.net/phone"), ann_net);
  EXPECT_EQ(CList_FindContactByJID("ANN@A.example/phone"), ann);
  EXPECT_EQ(CList_FindContactByJID("ann@a.example"), ann);
  EXPECT_EQ(CList_FindContactByJID("ann@a.ex"), nullptr);
  EXPECT_EQ(CList_FindContactByJID(nullptr), nullptr);

  // A group header named like the start of a JID does not capture it.
  Contact* work = Add("work", 1);
  work->resources->kind = ENTRY_GROUP;
  Contact* mate = Add("workmate@a.example", 1);
  EXPECT_EQ(CList_FindContactByJID("workmate@a.example/pc"), mate);
  EXPECT_EQ(CList_FindContactByJID("work"), work);

  // Cyrillic capitals fold as ASCII ones do.
  Contact* ivan = Add("Иван@а.example");
  EXPECT_EQ(ivan->bare_jid, "иван@а.example");
  EXPECT_EQ(CList_FindContactByJID("ИВАН@А.example/дом"), ivan);
  EXPECT_EQ(CList_IsResourceInList("иван@а.EXAMPLE"), ivan->resources.get());

  // A contact linked in by hand, without a key, is compared by its text.
  auto hand = std::make_unique<Contact>();
  hand->bare_jid = "hand@h.example";
  hand->resources = std::make_unique<Resource>();
  hand->resources->jid = "hand@h.example/x";
  hand->res_count = 1;
  Contact* h = hand.get();
  Contact* tail = cltop.get();
  while (tail->next) tail = tail->next.get();
  tail->next = std::move(hand);
  EXPECT_EQ(CList_FindContactByJID("Hand@H.example/x"), h);
  EXPECT_EQ(CList_IsResourceInList("hand@h.example/X"), h->resources.get());
}

TEST_F(ContactList, AddLowersJidAndMakesPlaceholder) {
  AddMe();
  std::string jid = "Bob@B.Example";
  Contact* c = CList_AddContact(jid, nullptr, SUBSCR_TO, 1, 0);
  EXPECT_EQ(jid, "bob@b.example");  // the caller's text is lowered
  EXPECT_EQ(c->bare_jid, "bob@b.example");
  EXPECT_EQ(c->display_name, "bob@b.example");
  EXPECT_EQ(c->subscr, SUBSCR_TO);
  EXPECT_EQ(c->ask, 1);
  EXPECT_EQ(c->shown, 1);
  ASSERT_EQ(c->res_count, 1);
  EXPECT_EQ(c->resources->kind, ENTRY_BARE);
  EXPECT_EQ(c->resources->presence, PRES_UNAVAILABLE);
  EXPECT_EQ(c->resources->jid, "bob@b.example");
  EXPECT_FALSE(c->resources->resource);

  EXPECT_EQ(Add("server.example")->resources->kind, ENTRY_SERVICE);
  EXPECT_TRUE(sim::Boxes().empty());

  Contact* room = Add("room@conf.example", 129);
  EXPECT_EQ(room->resources->kind, ENTRY_ROOM);
  EXPECT_EQ(room->resources->presence, PRES_ONLINE);
  EXPECT_EQ(BoxTexts(sim::BoxRecord::Notice),
            std::vector<std::string>{"Conference created OK"});
  EXPECT_EQ(NContacts, 4);
  EXPECT_EQ(CountEntries(), NContacts);
}

TEST_F(ContactList, InsertionFollowsGroupOfFollowingContacts) {
  AddMe();
  Add("a@x", 1);
  Add("b@x", 2);
  Add("c@x", 1);   // after a, the first of group 1
  Add("d@x", 0);   // the head is never compared: appended
  Add("e@x", 0);   // after d
  Add("r1@conf", 129);
  Add("r2@conf", 129);  // after the first room
  Add("f@x", 3);        // a new group goes to the end
  EXPECT_EQ(Names(), (std::vector<std::string>{"(Me)", "a@x", "c@x", "b@x",
                                               "d@x", "e@x", "r1@conf",
                                               "r2@conf", "f@x"}));
  EXPECT_EQ(CursorPos, 1);
  EXPECT_EQ(Active_page, 1);
}

TEST_F(ContactList, FirstResourceReplacesPlaceholderWithoutUnread) {
  AddMe();
  Contact* ann = Add("ann@a.example");
  CList_AddMessage("ann@a.example", LOG_CHAT, "old line");  // unread 1
  ann->resources->unread = 0;  // read in the chat window
  CursorPos = 5;
  Active_page = 2;
  ActiveContact = ann->resources.get();

  Resource* r = CList_AddResourceWithPresence("ann@a.example/phone", PRES_DND,
                                              "busy");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ann->resources.get(), r);  // the placeholder went with its log
  EXPECT_EQ(ann->res_count, 1);
  EXPECT_EQ(r->kind, ENTRY_RESOURCE);
  EXPECT_EQ(*r->resource, "phone");
  EXPECT_EQ(r->presence, PRES_DND);
  EXPECT_EQ(*r->status_text, "busy");
  EXPECT_EQ(ActiveContact, r);
  EXPECT_EQ(CursorPos, 1);
  EXPECT_EQ(Active_page, 1);
  EXPECT_EQ(NContacts, 2);
  EXPECT_EQ(CountEntries(), NContacts);
  // A status text on an empty log is not logged.
  EXPECT_EQ(r->message_count, 0u);
}

TEST_F(ContactList, PlaceholderWithUnreadLinesStaysFirst) {
  AddMe();
  Contact* ann = Add("ann@a.example");
  CList_AddMessage("ann@a.example", LOG_CHAT, "hi");
  Resource* bare = ann->resources.get();
  Resource* r =
      CList_AddResourceWithPresence("ann@a.example/phone", PRES_ONLINE, nullptr);
  EXPECT_EQ(ann->resources.get(), bare);
  EXPECT_EQ(bare->next.get(), r);
  EXPECT_EQ(ann->res_count, 2);
  Resource* r2 =
      CList_AddResourceWithPresence("ann@a.example/pc", PRES_AWAY, nullptr);
  EXPECT_EQ(r->next.get(), r2);
  EXPECT_EQ(NContacts, 4);
  EXPECT_EQ(CountEntries(), NContacts);

  // The same full JID in other letter case updates the entry in place.
  CursorPos = 3;
  EXPECT_EQ(CList_AddResourceWithPresence("ANN@a.example/PC", PRES_XA, "x"),
            r2);
  EXPECT_EQ(r2->presence, PRES_XA);
  EXPECT_EQ(CursorPos, 3);
  EXPECT_EQ(NContacts, 4);
}

TEST_F(ContactList, UnknownJidAddsNothingButMovesCursor) {
  AddMe();
  CursorPos = 4;
  Active_page = 2;
  EXPECT_EQ(CList_AddResourceWithPresence("zed@z.example/r", PRES_ONLINE, "s"),
            nullptr);
  EXPECT_EQ(CursorPos, 1);
  EXPECT_EQ(Active_page, 1);
  EXPECT_EQ(NContacts, 1);
}

TEST_F(ContactList, StatusChangesAndRoles) {
  AddMe();
  Contact* room = Add("room@conf.example", 129);
  Resource* bob = CList_AddResourceWithPresence("room@conf.example/bob",
                                                PRES_ONLINE, nullptr);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->kind, ENTRY_OCCUPANT);
  EXPECT_EQ(room->resources->kind, ENTRY_ROOM);  // a room keeps its line

  CList_MUC_SetRole("room@conf.example/bob", AFF_MEMBER, ROLE_MODERATOR);
  EXPECT_EQ(bob->affiliation, AFF_MEMBER);
  EXPECT_EQ(bob->role, ROLE_MODERATOR);
  CList_MUC_SetRole("room@conf.example", AFF_OWNER, ROLE_MODERATOR);
  EXPECT_EQ(room->resources->affiliation, 0);  // only occupants

  CList_Ch_Status(bob, PRES_AWAY, "lunch");
  EXPECT_EQ(*bob->status_text, "lunch");
  CList_MakeAllResourcesOFFLINE(room);
  for (Resource* r = room->resources.get(); r; r = r->next.get()) {
    EXPECT_EQ(r->presence, PRES_UNAVAILABLE);
    EXPECT_FALSE(r->status_text);
  }
  CList_MakeAllResourcesOFFLINE(nullptr);
  CList_ChangeContactParams(nullptr, "x", 0, 0, 0);

  CList_ChangeContactParams(room, nullptr, SUBSCR_FROM, 1, 129);
  EXPECT_EQ(room->display_name, "room@conf.example");
  EXPECT_EQ(room->subscr, SUBSCR_FROM);
}

TEST_F(ContactList, IsGroupAndDestroy) {
  AddMe();
  Contact* g = Add("Family", 1);
  EXPECT_EQ(CList_isGroup(g), 0);
  g->resources->kind = ENTRY_GROUP;
  EXPECT_EQ(CList_isGroup(g), 1);
  EXPECT_EQ(CList_isGroup(nullptr), 0);
  CList_Display_Popup_Info(nullptr);  // nothing for none

  ActiveContact = g->resources.get();
  CList_Destroy();
  EXPECT_EQ(cltop, nullptr);
  EXPECT_EQ(NContacts, 0);
  EXPECT_EQ(ActiveContact, nullptr);
  EXPECT_FALSE(sim::LockHeld());
}

TEST_F(ContactList, LongChainsAreReleasedWithoutRecursion) {
  // Deep enough to overflow the stack if a destructor recursed.
  constexpr int N = 300000;
  auto head = std::make_unique<Contact>();
  Contact* c = head.get();
  for (int i = 0; i < N; i++) {
    c->next = std::make_unique<Contact>();
    c = c->next.get();
  }
  auto r = std::make_unique<Resource>();
  LogMessage* m = nullptr;
  r->messages = std::make_unique<LogMessage>();
  m = r->messages.get();
  for (int i = 0; i < N; i++) {
    m->next = std::make_unique<LogMessage>();
    m = m->next.get();
  }
  c->resources = std::move(r);
  cltop = std::move(head);
  CList_Destroy();
  EXPECT_EQ(cltop, nullptr);

  std::unique_ptr<LogMessage> log = std::make_unique<LogMessage>();
  m = log.get();
  for (int i = 0; i < N; i++) {
    m->next = std::make_unique<LogMessage>();
    m = m->next.get();
  }
  KillMsgList(std::move(log));
  EXPECT_EQ(log, nullptr);
}
