// Logging lines: time stamps, unread counts, contacts made for unknown
// senders, the conference line forms and the presence notices.
#include "contacts_fixture.h"

class ClistLog : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    sim::SetDateTime({.year = 2026, .month = 3, .day = 7, .hour = 12, .minute = 5});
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
  EXPECT_EQ(r->presence, PRES_UNAVAILABLE);
  EXPECT_EQ(Lines(r), std::vector<std::string>{"[12:05] hello"});
  EXPECT_EQ(r->messages()->type, LOG_CHAT);
  EXPECT_FALSE(r->messages()->author);
  EXPECT_EQ(r->unread, 1);
  EXPECT_EQ(CountEntries(), NContacts);

  Conversation_ContactFor("server.example");
  CList_AddMessage("server.example", LOG_NORMAL, "motd");
  Contact* srv = CList_FindContactByJID("server.example");
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(srv->resources->kind, ENTRY_SERVICE);
  EXPECT_EQ(Lines(srv->resources.get()),
            std::vector<std::string>{"[12:05] motd"});
  EXPECT_EQ(srv->res_count, 1);
}

TEST_F(ClistLog, StatusLinesNeverStartAConversation) {
  Add("ann@a.example");
  Resource* r =
      CList_AddResourceWithPresence("ann@a.example/phone", PRES_AWAY, "out");
  EXPECT_EQ(r->message_count(), 0u);
  CList_AddMessage("ann@a.example/phone", LOG_CHAT, "hi");
  EXPECT_EQ(r->unread, 1);
  CList_Ch_Status(r, PRES_DND, "busy");
  CList_Ch_Status(r, PRES_ONLINE, nullptr);  // no text: nothing logged
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"[12:05] hi", "[12:05] busy"}));
  EXPECT_EQ(r->messages()->next->type, LOG_STATUS);
  EXPECT_EQ(r->unread, 1);

  Contact* room = Add("room@conf.example", 129);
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
    CList_AddSystemMessage("ann@a.example", c.presence, "ignored text");
    if (c.line) {
      lines++;
      ASSERT_EQ(r->message_count(), lines);
      LogMessage* m = r->messages();
      while (m->next) m = m->next.get();
      EXPECT_EQ(m->text, c.line);
      EXPECT_EQ(m->type, LOG_SYSTEM);
    }
    EXPECT_EQ(r->message_count(), lines) << int(c.presence);
  }
  EXPECT_EQ(r->unread, 2);
}

TEST_F(ClistLog, ConferenceLineForms) {
  Contact* room = Add("room@conf.example", 129);
  CList_AddMessage("room@conf.example/bob", LOG_GROUPCHAT, "/me waves");
  CList_AddMessage("room@conf.example/bob", LOG_GROUPCHAT, "hello");
  CList_AddMessage("room@conf.example/bob", LOG_SUBJECT, "News");
  CList_AddMessage("room@conf.example", LOG_SUBJECT, "News");
  Resource* r = room->resources.get();
  EXPECT_EQ(room->res_count, 1);  // all on the room's own line
  EXPECT_EQ(Lines(r), (std::vector<std::string>{
                          "[12:05] *bob waves",
                          "[12:05] bob: hello",
                          "[12:05] bob has set the subject: News",
                          "[12:05]  has set the subject: News"}));
  std::vector<std::string> authors;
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
  EXPECT_EQ(NContacts, 2);
}
