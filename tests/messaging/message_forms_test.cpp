// Incoming forms beyond the design's: corrections of a sender's last line,
// delayed messages with their send time, "/me", the subject of a normal
// message, headlines.
#include "messaging/message_forms.h"
#include "messaging/messaging_fixture.h"
#include "xml/ansi_literal.h"

namespace msgtest {
namespace {

class Forms : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    plat::MkDir(HIST_PATH, nullptr);
    bob_ = AddContact("bob@b.example");
    r_ = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
    work_ = CList_AddResourceWithPresence("bob@b.example/work", PRES_ONLINE, nullptr);
  }
  static std::string Chat(const std::string& from, const std::string& id, const std::string& body,
                          const std::string& extra = "") {
    return "<message from='" + from + "' id='" + id + "' type='chat'><body>" + body + "</body>" +
           extra + "</message>";
  }
  static std::string Replace(const std::string& id) {
    return "<replace xmlns='urn:xmpp:message-correct:0' id='" + id + "'/>";
  }
  Contact* bob_ = nullptr;
  Resource* r_ = nullptr;
  Resource* work_ = nullptr;
};

// Only the last line of the same full JID is replaced; a correction of
// anything else arrives as a message of its own.
TEST_F(Forms, CorrectionReplacesTheSendersLastLineOnly) {
  WRITE_HISTORY = 1;
  Receive(Chat("bob@b.example/home", "a1", "helo"));
  Display_Message_List(r_);
  Receive(Chat("bob@b.example/home", "a2", "hello", Replace("a1")));
  EXPECT_EQ(Lines(r_), std::vector<std::string>{"[09:05] hello (испр.)"});
  sim::Render();  // the open window shows the corrected line
  bool shown = false;
  for (const plat::DrawOp& op : sim::DisplayList())
    shown = shown || (op.kind == plat::DrawOp::Text && op.utf8 == "[09:05] hello (испр.)");
  EXPECT_TRUE(shown);
  plat::CloseTopScreen();
  // A second correction of the same line names the newest id.
  Receive(Chat("bob@b.example/home", "a3", "hello!", Replace("a2")));
  EXPECT_EQ(Lines(r_), std::vector<std::string>{"[09:05] hello! (испр.)"});
  // Another resource cannot correct it; an id that is not the last one's
  // is no correction either.
  Receive(Chat("bob@b.example/work", "w1", "forged", Replace("a3")));
  EXPECT_EQ(Lines(work_), std::vector<std::string>{"[09:05] forged"});
  Receive(Chat("bob@b.example/home", "a4", "second"));
  Receive(Chat("bob@b.example/home", "a5", "old fix", Replace("a1")));
  EXPECT_EQ(Lines(r_), (std::vector<std::string>{"[09:05] hello! (испр.)", "[09:05] second",
                                                 "[09:05] old fix"}));
  sim::Pump();
  const std::string head = "\r\n----------\r\nbob@b.example/home: 09:05 03-03\r\n";
  EXPECT_EQ(ReadFile(std::string(HIST_PATH) + "bob@b.example.txt"),
            head + "helo" + head + A1251("[исправлено] hello") + head +
                A1251("[исправлено] hello!") +
                "\r\n----------\r\nbob@b.example/work: 09:05 03-03\r\nforged" + head + "second" +
                head + "old fix");
}

TEST(MessageStamp, ReadsBothFormsAsUtc) {
  struct Case {
    const char* stamp;
    bool ok;
    int month, day, hour, minute;
  } cases[] = {
      {"2026-03-02T23:59:07Z", true, 3, 2, 23, 59},
      {"2026-03-02T23:59:07.123Z", true, 3, 2, 23, 59},
      {"2026-03-02T22:30:00-02:00", true, 3, 3, 0, 30},
      {"2026-03-01T01:10:00+03:00", true, 2, 28, 22, 10},
      {"20260302T08:01:02", true, 3, 2, 8, 1},
      {"2026-02-30T08:01:02Z", false, 0, 0, 0, 0},
      {"2026-03-02T08:01", false, 0, 0, 0, 0},
      {"yesterday", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto dt = Message_ParseStamp(c.stamp);
    ASSERT_EQ(dt.has_value(), c.ok) << c.stamp;
    if (!dt) continue;
    EXPECT_EQ(dt->month, c.month) << c.stamp;
    EXPECT_EQ(dt->day, c.day) << c.stamp;
    EXPECT_EQ(dt->hour, c.hour) << c.stamp;
    EXPECT_EQ(dt->minute, c.minute) << c.stamp;
  }
}

// What a line shows and the history keeps, form by form.
TEST_F(Forms, DelayMeSubjectAndHeadline) {
  WRITE_HISTORY = 1;
  DISPLAY_POPUPS = 0;
  struct Case {
    const char* what;
    std::string xml;
    std::string line;    // the new line of bob/home
    std::string record;  // the history record: header and text
  } cases[] = {
      {"delayed", "<message from='bob@b.example/home' type='chat'><body>late</body>"
                  "<delay xmlns='urn:xmpp:delay' stamp='2026-03-02T18:44:00Z'/></message>",
       "[18:44] late", "bob@b.example/home: 18:44 02-03\r\nlate"},
      {"/me", "<message from='bob@b.example/home' type='chat'><body>/me waves</body></message>",
       "[09:05] * bob waves", "bob@b.example/home: 09:05 03-03\r\n/me waves"},
      {"normal with a subject",
       "<message from='bob@b.example/home'><subject>Plans</subject><body>at 5</body></message>",
       "[09:05] Plans\nat 5", "bob@b.example/home: 09:05 03-03\r\nPlans\nat 5"},
      {"headline", "<message from='bob@b.example/home' type='headline'><subject>News</subject>"
                   "<body>rain</body></message>",
       "[09:05] News\nrain", "bob@b.example/home: 09:05 03-03\r\nNews\nrain"},
  };
  for (const Case& c : cases) {
    SetUp();
    WRITE_HISTORY = 1;
    DISPLAY_POPUPS = 0;
    Receive(c.xml);
    sim::Pump();
    ASSERT_EQ(Lines(r_), std::vector<std::string>{c.line}) << c.what;
    EXPECT_EQ(ReadFile(std::string(HIST_PATH) + "bob@b.example.txt"),
              "\r\n----------\r\n" + c.record)
        << c.what;
    TearDown();
  }
  // The headline was a notice, logged as a system line.
  SetUp();
  Receive(cases[3].xml);
  EXPECT_EQ(r_->messages()->type, LOG_SYSTEM);
  EXPECT_EQ(Notices(), std::vector<std::string>{"bob@b.example/home: News\nrain"});
}

}  // namespace
}  // namespace msgtest
