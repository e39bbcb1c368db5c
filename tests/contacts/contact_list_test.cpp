// The contact list model: lookups, insertion order, resources and the
// placeholder, the NContacts invariant, release of long chains.
#include "contacts_fixture.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "xml/text_codec.h"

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

  // A group header named like the start of a JID does not capture it,
  // and a sender's JID never names a header: only its own entry does.
  Contact* work = Add("work", 1);
  work->resources->kind = ENTRY_GROUP;
  Contact* mate = Add("workmate@a.example", 1);
  EXPECT_EQ(CList_FindContactByJID("workmate@a.example/pc"), mate);
  EXPECT_EQ(CList_FindContactByJID("work"), nullptr);
  EXPECT_EQ(CList_ContactOfEntry(work->resources.get()), work);

  // Cyrillic capitals fold as ASCII ones do.
  Contact* ivan = Add("Иван@а.example");
  EXPECT_EQ(ivan->bare_jid, "иван@а.example");
  EXPECT_EQ(CList_FindContactByJID("ИВАН@А.example/дом"), ivan);
  EXPECT_EQ(CList_IsResourceInList("иван@а.EXAMPLE"), ivan->resources.get());

  // A contact made elsewhere and linked in (as the roster links its group
  // headers) is found like any other, letter case aside.
  auto hand = std::make_unique<Contact>();
  hand->bare_jid = "hand@h.example";
  hand->resources = std::make_unique<Resource>();
  hand->resources->resource = "x";
  hand->res_count = 1;
  Contact* h = hand.get();
  Contact* tail = cltop.get();
  while (tail->next) tail = tail->next.get();
  CList_InsertAfter(tail, std::move(hand));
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
  EXPECT_EQ(c->resources->jid(), "bob@b.example");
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
}

TEST_F(ContactList, FirstResourceReplacesPlaceholderWithoutUnread) {
  AddMe();
  Contact* ann = Add("ann@a.example");
  CList_AddMessage("ann@a.example", LOG_CHAT, "old line");  // unread 1
  CList_SetUnread(ann->resources.get(), 0);  // read in the chat window
  Resource* placeholder = ann->resources.get();
  static std::vector<std::pair<Resource*, Resource*>> told;
  told.clear();
  clist_view_hooks.entry_replaced = [](Resource* g, Resource* repl) { told.emplace_back(g, repl); };

  Resource* r = CList_AddResourceWithPresence("ann@a.example/phone", PRES_DND,
                                              "busy");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ann->resources.get(), r);  // the placeholder went with its log
  EXPECT_EQ(ann->res_count, 1);
  EXPECT_EQ(r->kind, ENTRY_RESOURCE);
  EXPECT_EQ(*r->resource, "phone");
  EXPECT_EQ(r->presence, PRES_DND);
  EXPECT_EQ(*r->status_text, "busy");
  // The cursor is told, so that it follows the placeholder to r.
  EXPECT_EQ(told, (std::vector<std::pair<Resource*, Resource*>>{{placeholder, r}}));
  EXPECT_EQ(NContacts, 2);
  EXPECT_EQ(CountEntries(), NContacts);
  // A status text on an empty log is not logged.
  EXPECT_EQ(r->message_count(), 0u);
}

// An entry keeps no copy of its contact's JID: it is made from the bare JID
// and the resource, unless the sender wrote it otherwise; a conversation or
// a real JID takes an extra block, given back once empty.
TEST_F(ContactList, EntryJidsAndExtraBlocks) {
  AddMe();
  Contact* ann = Add("ann@a.example");
  EXPECT_EQ(ann->resources->jid(), "ann@a.example");
  Resource* phone = CList_AddResourceWithPresence("ann@a.example/phone", PRES_ONLINE, "hi");
  Resource* pad = CList_AddResourceWithPresence("Ann@A.example/Pad/2", PRES_AWAY, nullptr);
  ASSERT_NE(phone, nullptr);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(phone->jid(), "ann@a.example/phone");
  EXPECT_EQ(phone->extra(), nullptr);
  EXPECT_EQ(pad->jid(), "Ann@A.example/Pad/2");  // as the sender wrote it
  EXPECT_EQ(*pad->resource, "Pad/2");
  EXPECT_EQ(CList_IsResourceInList("ann@a.EXAMPLE/PHONE"), phone);
  EXPECT_EQ(CList_IsResourceInList("ann@a.example/pad/2"), pad);
  EXPECT_EQ(CList_IsResourceInList("ann@a.example/pad"), nullptr);
  EXPECT_EQ(CList_IsResourceInList("ann@a.example/phone/x"), nullptr);
  EXPECT_EQ(CList_ContactOfEntry(pad), ann);

  CList_AddMessage("ann@a.example/phone", LOG_CHAT, "one");
  ASSERT_NE(phone->extra(), nullptr);
  EXPECT_EQ(Lines(phone), std::vector<std::string>{"[00:00] one"});
  Conversation_Clear(phone);
  EXPECT_EQ(phone->extra(), nullptr);
  EXPECT_EQ(phone->jid(), "ann@a.example/phone");
  Conversation_Clear(pad);  // its written JID stays
  EXPECT_EQ(pad->jid(), "Ann@A.example/Pad/2");
  EXPECT_EQ(CList_ExtraBlocks(), 1u);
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
  EXPECT_EQ(CList_AddResourceWithPresence("ANN@a.example/PC", PRES_XA, "x"),
            r2);
  EXPECT_EQ(r2->presence, PRES_XA);
  EXPECT_EQ(NContacts, 4);
}

TEST_F(ContactList, UnknownJidAddsNothing) {
  AddMe();
  EXPECT_EQ(CList_AddResourceWithPresence("zed@z.example/r", PRES_ONLINE, "s"),
            nullptr);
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

  static int cleared;
  cleared = 0;
  clist_view_hooks.cleared = [] { cleared++; };  // the cursor lets go
  CList_Destroy();
  EXPECT_EQ(cltop, nullptr);
  EXPECT_EQ(NContacts, 0);
  EXPECT_EQ(cleared, 1);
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
  r->Extra().messages = std::make_unique<LogMessage>();
  m = r->messages();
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

// The index answers as the walk of the list would: the first contact in
// list order whose bare JID ends at a slash of the JID or at its end, when
// several answer one JID and when the list changes underneath.
TEST_F(ContactList, LookupTakesFirstInListOrder) {
  AddMe();
  Add("a@x", 1);
  Add("b@x", 2);
  Contact* dup2 = Add("dup@x", 2);  // after b@x
  Contact* dup1 = Add("dup@x", 1);  // after a@x: earlier in the list
  EXPECT_EQ(Names(), (std::vector<std::string>{"(Me)", "a@x", "dup@x", "b@x", "dup@x"}));
  EXPECT_EQ(CList_FindContactByJID("DUP@x/home"), dup1);

  // A bare JID with a slash in it and a shorter one both answer.
  Contact* slashed = Add("dup@x/home", 1);  // after a@x, before dup1
  EXPECT_EQ(CList_FindContactByJID("dup@x/home/y"), slashed);
  EXPECT_EQ(CList_FindContactByJID("dup@x/homey"), dup1);
  EXPECT_EQ(CList_FindContactByJID("dup@x/home"), slashed);

  // Moves reorder them; the lookup follows the new order.
  CList_MoveToGroup(slashed, 2);
  CList_MoveToGroup(dup1, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"(Me)", "a@x", "b@x", "dup@x", "dup@x/home", "dup@x"}));
  EXPECT_EQ(cltop->next->next->next.get(), dup1);
  EXPECT_EQ(CList_FindContactByJID("dup@x/home/y"), dup1);
  std::unique_ptr<Contact> gone = CList_UnlinkAfter(cltop->next->next.get());
  EXPECT_EQ(gone.get(), dup1);
  EXPECT_EQ(CList_FindContactByJID("dup@x/home/y"), slashed);
  EXPECT_EQ(CList_FindContactByJID("dup@x"), dup2);
  EXPECT_EQ(NContacts, 5);
  EXPECT_EQ(CountEntries(), NContacts);
  EXPECT_EQ(CList_ContactOfEntry(gone->resources.get()), nullptr);
}

// Adding by the place table gives the order of the walking rule, whatever
// came before: a long random mix of adds in many groups, moves between
// groups, unlinks and header-like links, checked against the rule itself
// applied to a plain vector after every step.
TEST_F(ContactList, InsertionPlacesMatchTheWalkingRule) {
  AddMe();
  std::vector<std::pair<std::string, uint8_t>> model = {{"me@a.example", 0}};
  auto model_add = [&](const std::string& jid, uint8_t g) {
    size_t at = model.size() - 1;  // after the last one
    for (size_t i = 1; i < model.size(); i++)
      if (model[i].second == g) {
        at = i;
        break;
      }
    model.insert(model.begin() + static_cast<long>(at) + 1, {jid, g});
  };
  auto list_view = [] {
    std::vector<std::pair<std::string, uint8_t>> v;
    for (Contact* c = cltop.get(); c; c = c->next.get()) v.push_back({c->bare_jid, c->group_id});
    return v;
  };
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 3000; step++) {
    uint32_t op = rnd(10);
    if (op < 6 || model.size() < 3) {
      std::string jid = "u" + std::to_string(step) + "@x";
      uint8_t g = static_cast<uint8_t>(rnd(6));
      Add(jid.c_str(), g);
      model_add(jid, g);
    } else if (op < 8) {
      size_t i = 1 + rnd(static_cast<uint32_t>(model.size() - 1));
      uint8_t g = static_cast<uint8_t>(rnd(7));
      Contact* c = cltop.get();
      for (size_t k = 0; k < i; k++) c = c->next.get();
      CList_MoveToGroup(c, g);
      std::string jid = model[i].first;
      model.erase(model.begin() + static_cast<long>(i));
      model_add(jid, g);
    } else if (op < 9) {
      size_t i = 1 + rnd(static_cast<uint32_t>(model.size() - 1));
      Contact* prev = cltop.get();
      for (size_t k = 1; k < i; k++) prev = prev->next.get();
      CList_UnlinkAfter(prev);
      model.erase(model.begin() + static_cast<long>(i));
    } else {
      // A record linked at a given place, as the roster links a header.
      size_t i = rnd(static_cast<uint32_t>(model.size()));
      Contact* prev = cltop.get();
      for (size_t k = 0; k < i; k++) prev = prev->next.get();
      auto c = std::make_unique<Contact>();
      c->bare_jid = "h" + std::to_string(step);
      c->group_id = static_cast<uint8_t>(rnd(6));
      c->resources = std::make_unique<Resource>();
      c->res_count = 1;
      model.insert(model.begin() + static_cast<long>(i) + 1, {c->bare_jid, c->group_id});
      CList_InsertAfter(prev, std::move(c));
    }
    ASSERT_EQ(list_view(), model) << "step " << step;
  }
  EXPECT_EQ(CountEntries(), NContacts);
  for (const auto& [jid, g] : model) {
    Contact* c = CList_FindContactByJID((jid + "/r").c_str());
    ASSERT_NE(c, nullptr) << jid;
    EXPECT_EQ(c->bare_jid, jid);
  }
}

// The unread total, the online lines and the visible lines follow every
// change without a walk: presence, unread lines, reading, groups closed,
// placeholders replaced.
TEST_F(ContactList, KeptCountsFollowChanges) {
  AddMe();
  Contact* ann = Add("ann@a.example");
  Add("bob@b.example");
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 0);
  CList_AddResourceWithPresence("ann@a.example/phone", PRES_ONLINE, nullptr);
  CList_AddResourceWithPresence("ann@a.example/pc", PRES_AWAY, nullptr);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 2);
  CList_Ch_Status(ann->resources.get(), PRES_UNAVAILABLE, nullptr);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 1);
  CList_AddMessage("bob@b.example", LOG_CHAT, "one");
  CList_AddMessage("bob@b.example", LOG_CHAT, "two");
  CList_AddMessage("ann@a.example/pc", LOG_CHAT, "three");
  CList_AddMessage("ann@a.example/pc", LOG_OWN, "mine");
  EXPECT_EQ(CList_UnreadTotal(), 3);
  CList_SetUnread(CList_IsResourceInList("bob@b.example"), 0);  // read
  EXPECT_EQ(CList_UnreadTotal(), 1);
  EXPECT_TRUE(CList_CountsConsistent());

  CList_SetShown(ann, 0);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 0);
  EXPECT_EQ(CList_GetNumberOfUsers_Visible(), NContacts);  // no header closed
  EXPECT_TRUE(CList_CountsConsistent());
  CList_SetShown(ann, 1);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 1);
  // A record outside the list changes no count.
  Resource loose;
  loose.set_jid("ann@a.example/elsewhere");
  CList_SetStatus(&loose, PRES_ONLINE, nullptr);
  EXPECT_EQ(CList_GetNumberOfOnlineUsers(), 1);
  EXPECT_TRUE(CList_CountsConsistent());
}

// The index gives what a walk of the list by the lookup rule gives, on
// JIDs made to collide: short names over a tiny alphabet with slashes,
// letter case mixed, the same bare JID several times, group headers among
// them, and contacts moved and unlinked between the lookups.
TEST_F(ContactList, IndexAnswersAsTheWalkDoes) {
  auto walk = [](const std::string& jid) -> Contact* {
    for (Contact* c = cltop.get(); c; c = c->next.get()) {
      if (CList_isGroup(c)) continue;
      size_t n = c->bare_jid.size();
      if (jid.size() < n || strnicmp(jid.c_str(), c->bare_jid.c_str(), n) != 0) continue;
      if (jid.size() == n || jid[n] == '/') return c;
    }
    return nullptr;
  };
  uint32_t seed = 777;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto name = [&](size_t max_len) {
    static const char kChars[] = "aAb/@";
    std::string s;
    size_t len = 1 + rnd(static_cast<uint32_t>(max_len));
    for (size_t i = 0; i < len; i++) s += kChars[rnd(5)];
    return s;
  };
  AddMe();
  std::vector<std::string> added;
  for (int i = 0; i < 400; i++) {
    // Some longer than a word of the hash, so that prefixes end in any word.
    std::string jid = name(i % 4 == 0 ? 19 : 5);
    added.push_back(jid);
    Contact* c = Add(jid.c_str(), static_cast<uint8_t>(rnd(4)));
    if (rnd(6) == 0) c->resources->kind = ENTRY_GROUP;  // a header
  }
  for (int round = 0; round < 20; round++) {
    for (int q = 0; q < 200; q++) {
      std::string jid = name(8);
      if (q % 2) {
        // A JID that was added, its case flipped here and there, with more after it.
        jid = added[rnd(static_cast<uint32_t>(added.size()))];
        for (char& ch : jid)
          if (rnd(3) == 0 && std::isalpha(static_cast<unsigned char>(ch))) ch ^= 0x20;
        if (rnd(2)) jid += "/" + name(12);
      }
      ASSERT_EQ(CList_FindContactByJID(jid.c_str()), walk(jid)) << jid;
    }
    Contact* prev = cltop.get();
    for (uint32_t k = rnd(50); k > 0 && prev->next && prev->next->next; k--) prev = prev->next.get();
    if (rnd(2))
      CList_UnlinkAfter(prev);
    else
      CList_MoveToGroup(prev->next.get(), static_cast<uint8_t>(rnd(4)));
  }
}

// A contact that is not a room keeps at most CLIST_RESOURCES_MAX entries:
// a new resource takes the place of the first one that is unavailable,
// has no unread lines and is not held, else it is not added. A room's
// occupants are not capped.
TEST_F(ContactList, ResourcesPerContactAreCapped) {
  static const Resource* held;
  CList_EntryHeld = [](const Resource* r) { return r == held; };
  const struct {
    const char* what;
    int offline;  // which resource goes unavailable first (-1: none)
    bool unread;  // it has unread lines
    bool hold;    // a window holds it
    bool added;
  } cases[] = {
      {"all online", -1, false, false, false},
      {"one offline", 3, false, false, true},
      {"offline with unread lines", 3, true, false, false},
      {"offline and held", 3, false, true, false},
  };
  for (const auto& c : cases) {
    held = nullptr;
    Contact* ann = Add("ann@a.example");
    for (int i = 0; i < CLIST_RESOURCES_MAX; i++)
      ASSERT_NE(CList_AddResourceWithPresence(("ann@a.example/r" + std::to_string(i)).c_str(),
                                              PRES_ONLINE, nullptr),
                nullptr);
    ASSERT_EQ(ann->res_count, CLIST_RESOURCES_MAX);
    Resource* gone = nullptr;
    if (c.offline >= 0) {
      gone = CList_IsResourceInList(("ann@a.example/r" + std::to_string(c.offline)).c_str());
      CList_SetStatus(gone, PRES_UNAVAILABLE, nullptr);
      if (c.unread) CList_SetUnread(gone, 1);
      if (c.hold) held = gone;
    }
    Resource* r = CList_AddResourceWithPresence("ann@a.example/new", PRES_ONLINE, nullptr);
    EXPECT_EQ(r != nullptr, c.added) << c.what;
    EXPECT_EQ(ann->res_count, CLIST_RESOURCES_MAX) << c.what;
    EXPECT_EQ(CList_IsResourceInList("ann@a.example/new") != nullptr, c.added) << c.what;
    if (gone) {
      EXPECT_EQ(CList_IsResourceInList(("ann@a.example/r" + std::to_string(c.offline)).c_str()) !=
                    nullptr,
                !c.added)
          << c.what;
    }
    EXPECT_EQ(CountEntries(), NContacts) << c.what;
    EXPECT_TRUE(CList_CountsConsistent()) << c.what;
    CList_Destroy();
  }

  Contact* room = Add("room@conf.example", 129);
  for (int i = 0; i < 3 * CLIST_RESOURCES_MAX; i++)
    CList_AddResourceWithPresence(("room@conf.example/n" + std::to_string(i)).c_str(), PRES_ONLINE,
                                  nullptr);
  EXPECT_EQ(room->res_count, 1 + 3 * CLIST_RESOURCES_MAX);
}

// A long chain (a room's occupants) has an index of its own: it answers as
// the walk does, letter case aside, for every entry, while the chain grows
// past the size at which the index is made.
TEST_F(ContactList, LongChainIndexAnswersAsTheWalk) {
  Contact* room = Add("room@conf.example", 129);
  auto walk = [&](const std::string& jid) -> Resource* {
    for (Resource* r = room->resources.get(); r; r = r->next.get())
      if (stricmp(r->jid().c_str(), jid.c_str()) == 0) return r;
    return nullptr;
  };
  for (int i = 0; i < 200; i++) {
    std::string jid = "room@conf.example/Nick" + std::to_string(i);
    Resource* r = CList_AddResourceWithPresence(jid.c_str(), PRES_ONLINE, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->jid(), jid);
    EXPECT_EQ(CList_AddResourceWithPresence(jid.c_str(), PRES_AWAY, nullptr), r) << i;
    if (i % 37 == 0) {
      for (int j = 0; j <= i; j++) {
        std::string other = "ROOM@conf.example/nick" + std::to_string(j);
        EXPECT_EQ(CList_IsResourceInList(other.c_str()), walk(other)) << other;
        EXPECT_NE(walk(other), nullptr);
      }
      EXPECT_EQ(CList_IsResourceInList("room@conf.example/nobody"), nullptr);
      EXPECT_EQ(CList_IsResourceInList("room@conf.example"), room->resources.get());
    }
  }
  // Appending keeps the chain's order; the last entry is the newest.
  Resource* last = room->resources.get();
  while (last->next) last = last->next.get();
  EXPECT_EQ(last->jid(), "room@conf.example/Nick199");
  EXPECT_EQ(room->res_count, 201);
  EXPECT_EQ(CountEntries(), NContacts);
}

// The key folds in place as str2lower folds a copy: every form of a JID,
// Cyrillic capitals and lead bytes that fold nothing among them, has the
// key of its lowered text.
TEST_F(ContactList, JidKeyIsTheKeyOfTheLoweredText) {
  const char* const texts[] = {
      "",
      "Alice@Example.ORG/Home",
      "ПЕТРОВ@сервер.РФ",
      "ЀЉЏ@x",             // D0 80..8F
      "АЯ@Я",              // D0 90 and D0 AF
      "\xD0",              // a lead byte at the end
      "a\xD0" "A",         // a lead byte before ASCII
      "\xD0\xB0\xD0\xBF",  // а, п: already small
      "\xD1\x80@Z",        // D1 is left alone
      "\xC3\x89t\xC3\xA9",  // Latin-1 letters are not folded
      // Eight bytes at a time: the neighbours of A and Z, and pairs that
      // start at the last byte of a word.
      "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[`az{",
      "1234567\xD0\x9F\xD0\xAF" "ABCDEFGH",
      "abcdefg\xD0" "ABCDEFGHIJ",
      "ABCDEFGHIJKLMNO\xD0",
  };
  for (const char* t : texts) {
    std::string lowered(t);
    str2lower(lowered);
    EXPECT_EQ(CList_JidKey(t), CList_JidKey(lowered)) << t;
    EXPECT_NE(CList_JidKey(t), 0u) << t;
  }
  EXPECT_EQ(CList_JidKey("ПЕТРОВ@X"), CList_JidKey("петров@x"));
  EXPECT_NE(CList_JidKey("\xC3\x89"), CList_JidKey("\xC3\xA9"));
  EXPECT_NE(CList_JidKey("alice@a"), CList_JidKey("alice@b"));
}
