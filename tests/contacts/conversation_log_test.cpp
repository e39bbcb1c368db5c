// Logging lines: time stamps, unread counts, contacts made for unknown
// senders, the conference line forms and the presence notices.
#include "contacts_fixture.h"

// Exercises how lines are logged to contacts' conversations on a simulated clock, from the line
// text and unread counts down to the release of whole contacts. Logging finds an existing contact
// by JID and appends to one of its resource records, so the tests first make the contact, through
// Add or Conversation_ContactFor, and then read the record back with Lines. The tests share the
// global contact list and its NContacts total, and the later ones also install hooks that say
// which entries are in use. Tests that loop over cases destroy the list after each one and add the
// own entry again, so that every case starts alike.
class ClistLog : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    // Has to follow the base SetUp, which puts the clock at 00:00. Every "[12:05]" expected below
    // comes from this time.
    sim::SetDateTime({.year = 2026, .month = 3, .day = 7, .hour = 12, .minute = 5});
    // The own entry counts in NContacts, so totals in these tests are one higher than the contacts
    // a test adds.
    AddMe();
  }
};

TEST_F(ClistLog, MessageFromUnknownJidMakesContact) {
  // Logging alone never adds a party: the caller that takes in a new one
  // makes its contact first.
  const int32_t before = NContacts;
  CList_AddMessage("Bob@B.example/home", LOG_CHAT, "hello");
  EXPECT_EQ(CList_FindContactByJID("bob@b.example"), nullptr);
  EXPECT_EQ(NContacts, before);

  // The contact is stored and found under the lower-case bare JID, while the notice and the
  // resource record keep the spelling that came in.
  Conversation_ContactFor("Bob@B.example/home");
  CList_AddMessage("Bob@B.example/home", LOG_CHAT, "hello");
  Contact* bob = CList_FindContactByJID("bob@b.example");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->bare_jid, "bob@b.example");
  EXPECT_EQ(bob->display_name, "bob@b.example");
  EXPECT_EQ(bob->group_id, 0);
  EXPECT_EQ(bob->subscr, SUBSCR_NONE);
  EXPECT_EQ(BoxTexts(sim::BoxRecord::Notice),
            std::vector<std::string>{"Bob@B.example"});
  ASSERT_EQ(bob->res_count, 1);
  Resource* r = bob->resources.get();
  EXPECT_EQ(r->jid(), "Bob@B.example/home");
  EXPECT_EQ(r->kind, ENTRY_RESOURCE);
  // No presence has arrived for this sender, so the record made for the line stays unavailable.
  EXPECT_EQ(r->presence, PRES_UNAVAILABLE);
  EXPECT_EQ(Lines(r), std::vector<std::string>{"[12:05] hello"});
  EXPECT_EQ(r->messages()->type, LOG_CHAT);
  EXPECT_FALSE(r->messages()->author);
  EXPECT_EQ(r->unread, 1);
  // NContacts counts resource records, not contacts: CountEntries adds up the records of each
  // contact and must reach the same total.
  EXPECT_EQ(CountEntries(), NContacts);

  Conversation_ContactFor("server.example");
  CList_AddMessage("server.example", LOG_NORMAL, "motd");
  Contact* srv = CList_FindContactByJID("server.example");
  ASSERT_NE(srv, nullptr);
  // A JID without a node part, with no "@", gets a service entry instead of a resource.
  EXPECT_EQ(srv->resources->kind, ENTRY_SERVICE);
  EXPECT_EQ(Lines(srv->resources.get()),
            std::vector<std::string>{"[12:05] motd"});
  EXPECT_EQ(srv->res_count, 1);
}

TEST_F(ClistLog, StatusLinesNeverStartAConversation) {
  Add("ann@a.example");
  Resource* r =
      CList_AddResourceWithPresence("ann@a.example/phone", PRES_AWAY, "out");
  // The status text "out" is not logged because the record has no lines yet. After "hi" exists,
  // "busy" below is logged, but without raising the unread count.
  EXPECT_EQ(r->message_count(), 0u);
  CList_AddMessage("ann@a.example/phone", LOG_CHAT, "hi");
  EXPECT_EQ(r->unread, 1);
  CList_Ch_Status(r, PRES_DND, "busy");
  CList_Ch_Status(r, PRES_ONLINE, nullptr);  // no text: nothing logged
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"[12:05] hi", "[12:05] busy"}));
  EXPECT_EQ(r->messages()->next->type, LOG_STATUS);
  EXPECT_EQ(r->unread, 1);

  Contact* room = Add("room@conf.example", 129);
  // Unlike a status change, a room's system message is logged even when it is the first line, and
  // it leaves unread at 0.
  CList_AddSystemMessage("room@conf.example", PRES_ONLINE, "bob joined");
  EXPECT_EQ(Lines(room->resources.get()),
            std::vector<std::string>{"[12:05] bob joined"});
  EXPECT_EQ(room->resources->unread, 0);
}

TEST_F(ClistLog, SubscriptionNotices) {
  Add("ann@a.example");
  const struct {
    uint8_t presence;
    const char* line;  // null: nothing logged
  } cases[] = {
      {PRES_SUBSCRIBE, nullptr},
      {PRES_UNSUBSCRIBE, nullptr},
      {PRES_SUBSCRIBED, "[12:05] Authorization was granted"},
      {PRES_UNSUBSCRIBED, "[12:05] Authorization was removed!"},
      {200, nullptr},
  };
  Resource* r = CList_FindContactByJID("ann@a.example")->resources.get();
  uint32_t lines = 0;
  for (const auto& c : cases) {
    // The text passed in must not show up: the presence value alone picks the fixed wording, or no
    // line at all.
    CList_AddSystemMessage("ann@a.example", c.presence, "ignored text");
    if (c.line) {
      lines++;
      ASSERT_EQ(r->message_count(), lines);
      // New lines go to the end of the list, so the latest is found by walking to the tail.
      LogMessage* m = r->messages();
      while (m->next) m = m->next.get();
      EXPECT_EQ(m->text, c.line);
      EXPECT_EQ(m->type, LOG_SYSTEM);
    }
    EXPECT_EQ(r->message_count(), lines) << int(c.presence);
  }
  // Both logged notices count as unread, unlike the room message and the status lines.
  EXPECT_EQ(r->unread, 2);
}

TEST_F(ClistLog, ConferenceLineForms) {
  Contact* room = Add("room@conf.example", 129);
  // A leading "/me" is replaced by "*" and the nick, so "/me waves" from bob becomes "*bob waves",
  // without the colon of an ordinary line.
  CList_AddMessage("room@conf.example/bob", LOG_GROUPCHAT, "/me waves");
  CList_AddMessage("room@conf.example/bob", LOG_GROUPCHAT, "hello");
  CList_AddMessage("room@conf.example/bob", LOG_SUBJECT, "News");
  // The bare room JID carries no nick, so the author is an empty string and two spaces follow the
  // time stamp.
  CList_AddMessage("room@conf.example", LOG_SUBJECT, "News");
  Resource* r = room->resources.get();
  EXPECT_EQ(room->res_count, 1);  // all on the room's own line
  EXPECT_EQ(Lines(r), (std::vector<std::string>{
                          "[12:05] *bob waves",
                          "[12:05] bob: hello",
                          "[12:05] bob has set the subject: News",
                          "[12:05]  has set the subject: News"}));
  std::vector<std::string> authors;
  // value_or keeps an author that is absent apart from one that is present but empty, as in the
  // last line.
  for (LogMessage* m = r->messages(); m; m = m->next.get())
    authors.push_back(m->author.value_or("<none>"));
  EXPECT_EQ(authors, (std::vector<std::string>{"bob", "bob", "bob", ""}));
  EXPECT_EQ(r->unread, 4);
}

TEST_F(ClistLog, OwnLinesAndTimeStamps) {
  Add("ann@a.example");
  plat::DateTime dt;
  dt.hour = 9;
  dt.minute = 3;
  sim::SetDateTime(dt);
  CList_AddMessage("ann@a.example", LOG_OWN, "mine");
  Resource* r = CList_FindContactByJID("ann@a.example")->resources.get();
  EXPECT_EQ(Lines(r), std::vector<std::string>{"[09:03] mine"});
  EXPECT_EQ(r->unread, 0);
  EXPECT_EQ(r->messages()->type, LOG_OWN);
  CList_AddMessage(nullptr, LOG_CHAT, "x");  // no JID: nothing
  // The own entry and ann; the call with a null JID added nothing.
  EXPECT_EQ(NContacts, 2);
}

// A conversation keeps its last CLIST_LINES_MAX lines; the ones let go are
// counted (the window says they are in the history). A conversation that a
// window shows keeps growing until the window lets go of it.
TEST_F(ClistLog, ConversationKeepsItsLastLines) {
  // Kept and dropped add up to the lines sent. One line over the limit drops line "1", so the
  // oldest left is "2".
  const struct {
    uint32_t lines;
    bool held;
    uint32_t kept, dropped;
  } cases[] = {
      {CLIST_LINES_MAX, false, CLIST_LINES_MAX, 0},
      {CLIST_LINES_MAX + 1, false, CLIST_LINES_MAX, 1},
      {3 * CLIST_LINES_MAX, false, CLIST_LINES_MAX, 2 * CLIST_LINES_MAX},
      {CLIST_LINES_MAX + 7, true, CLIST_LINES_MAX + 7, 0},
  };
  for (const auto& c : cases) {
    Contact* ann = Add("ann@a.example");
    Resource* r = ann->resources.get();
    // Static, so that the lambda below can read it without a capture.
    static const Resource* held;
    held = c.held ? r : nullptr;
    CList_EntryHeld = [](const Resource* e) { return e == held; };
    for (uint32_t i = 1; i <= c.lines; i++)
      CList_AddMessage("ann@a.example", LOG_CHAT, std::to_string(i).c_str());
    EXPECT_EQ(r->message_count(), c.kept) << c.lines;
    EXPECT_EQ(r->extra()->dropped, c.dropped) << c.lines;
    EXPECT_EQ(Lines(r).front(), "[12:05] " + std::to_string(c.lines - c.kept + 1)) << c.lines;
    EXPECT_EQ(Lines(r).back(), "[12:05] " + std::to_string(c.lines)) << c.lines;
    // Lines let go leave the unread count too, so it equals the kept lines and not the lines sent.
    EXPECT_EQ(r->unread, static_cast<int32_t>(c.kept)) << c.lines;
    if (c.held) {  // let go: the next line cuts it to size
      held = nullptr;
      CList_AddMessage("ann@a.example", LOG_CHAT, "next");
      EXPECT_EQ(r->message_count(), CLIST_LINES_MAX);
      // The whole surplus goes at once: 7 lines over the limit plus "next" makes 8 dropped.
      EXPECT_EQ(r->extra()->dropped, c.lines + 1 - CLIST_LINES_MAX);
    }
    Conversation_Clear(r);
    EXPECT_EQ(r->message_count(), 0u);
    EXPECT_EQ(r->extra(), nullptr);  // nothing left: the count of lines let go went too
    CList_Destroy();
    AddMe();
  }
}

// Contacts made for strangers are capped: the one admitted beyond the cap
// releases the least recently active one that nobody holds, one without
// unread lines first. Releasing leaves no pointer behind (ASan).
class Strangers : public ClistLog {
 protected:
  static std::string Jid(int i) { return "s" + std::to_string(i) + "@x.example/r"; }
  static Contact* Stranger(int i) { return CList_FindContactByJID(Jid(i).c_str()); }
  // The contact has to be made first, since logging alone adds none. For a stranger already in the
  // list this only adds a line and makes it the most recently active.
  static void Message(int i) {
    Conversation_ContactFor(Jid(i).c_str());
    CList_AddMessage(Jid(i).c_str(), LOG_CHAT, "hi");
  }
  // Leaves stranger 0 as the least recently active, with one unread line on each, so any change a
  // case makes decides who goes.
  void Fill() {
    for (int i = 0; i < static_cast<int>(CLIST_STRANGERS_MAX); i++) Message(i);
    ASSERT_EQ(CList_StrangerCount(), CLIST_STRANGERS_MAX);
  }
};

TEST_F(Strangers, TheLeastRecentlyActiveFreeOneGivesWay) {
  static Resource* held;
  static Resource* cursor;
  // The before steps are plain function pointers and cannot capture, which is why held and cursor
  // are static.
  const struct {
    const char* what;
    void (*before)();  // after the cap is reached, before one more stranger
    int released;      // which stranger gives way (-1: none)
  } cases[] = {
      {"all unread: the oldest", [] {}, 0},
      {"without unread lines first",
       [] { CList_SetUnread(Stranger(5)->resources.get(), 0); }, 5},
      {"a window holds the oldest",
       [] { held = Stranger(0)->resources.get(); }, 1},
      {"the cursor is on the oldest",
       [] { cursor = Stranger(0)->resources.get(); }, 1},
      {"the oldest spoke again", [] { Message(0); }, 1},
      {"the roster names one: room for one more",
       [] { CList_ChangeContactParams(Stranger(0), "S0", SUBSCR_BOTH, 0, 0); }, -1},
  };
  for (const auto& c : cases) {
    held = cursor = nullptr;
    CList_EntryHeld = [](const Resource* r) { return r == held; };
    // Two separate hooks can protect an entry, one for windows and one for the list view's cursor;
    // each is tested alone.
    clist_view_hooks.holds = [](const Resource* r) { return r == cursor; };
    static std::vector<Resource*> gone;
    gone.clear();
    CList_EntryReplaced = [](Resource* g, Resource* repl) {
      if (!repl) gone.push_back(g);  // released, not a placeholder replaced
    };
    Fill();
    c.before();
    // Taken before the newcomer arrives, because the record is released then. Afterwards only its
    // address is compared, never what it points to.
    Resource* victim = c.released >= 0 ? Stranger(c.released)->resources.get() : nullptr;
    // When a stranger gives way, the total stays as it was. In the roster case, stranger 0 no
    // longer counts towards the cap, so nobody leaves and the total grows by one.
    int32_t entries = NContacts + (c.released >= 0 ? 0 : 1);  // one in, one out
    Message(1000);
    if (victim) {
      EXPECT_EQ(Stranger(c.released), nullptr) << c.what;
      EXPECT_EQ(gone, std::vector<Resource*>{victim}) << c.what;
    } else {
      EXPECT_TRUE(gone.empty()) << c.what;
      EXPECT_NE(Stranger(0), nullptr) << c.what;
    }
    ASSERT_NE(Stranger(1000), nullptr) << c.what;
    EXPECT_EQ(Lines(Stranger(1000)->resources.get()), std::vector<std::string>{"[12:05] hi"});
    EXPECT_LE(CList_StrangerCount(), CLIST_STRANGERS_MAX) << c.what;
    EXPECT_EQ(NContacts, entries) << c.what;
    EXPECT_EQ(CountEntries(), NContacts) << c.what;
    EXPECT_TRUE(CList_CountsConsistent()) << c.what;
    CList_Destroy();
    EXPECT_EQ(CList_StrangerCount(), 0u);
    AddMe();
  }
}

// Sends twenty times the cap, all unread and unheld, so each newcomer past the cap pushes out the
// oldest and only the last CLIST_STRANGERS_MAX remain.
TEST_F(Strangers, AFloodKeepsTheListBounded) {
  for (int i = 0; i < 20 * static_cast<int>(CLIST_STRANGERS_MAX); i++) Message(i);
  EXPECT_EQ(CList_StrangerCount(), CLIST_STRANGERS_MAX);
  EXPECT_EQ(NContacts, static_cast<int32_t>(CLIST_STRANGERS_MAX) + 1);  // and the own entry
  EXPECT_EQ(CountEntries(), NContacts);
  // The newest ones stay.
  EXPECT_NE(Stranger(20 * static_cast<int>(CLIST_STRANGERS_MAX) - 1), nullptr);
  EXPECT_EQ(Stranger(0), nullptr);
}
