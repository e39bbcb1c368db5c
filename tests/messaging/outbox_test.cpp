// The outbox through the editor: messages typed while not online wait in
// order with the waiting mark, go out after the next login, and become
// ordinary lines (and history records) only once written; bytes a close
// left in the send queue go again; a full outbox refuses with its box.
#include <string>
#include <vector>

#include "core/send_queue.h"
#include "core/session_hooks.h"
#include "messaging/messaging_fixture.h"
#include "messaging/outbox.h"
#include "xml/ansi_literal.h"

namespace msgtest {
namespace {

class Outbox : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    plat::MkDir(HIST_PATH, nullptr);
    WRITE_HISTORY = 1;
    COMPOSING_EVENTS = 0;  // on their own below
    AddContact("bob@b.example");
    r_ = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
    Written();
  }
  void Type(const std::string& text) {
    Init_Message(r_, nullptr);
    sim::Type(text);
    sim::Key(plat::GREEN_BUTTON);
  }
  static std::string Msg(int n, const std::string& body) {
    return "<message to='bob@b.example/home' id='Tavik_" + std::to_string(n) +
           "' type='chat'><body>" + body + "</body><x xmlns='jabber:x:event'></x></message>";
  }
  static std::string Waiting(const std::string& body) {
    return std::string("[09:05] ") + kOutboxWaitingMark + body;
  }
  // The session comes online as after a login's initial presence.
  void GoOnline() {
    Session_SetLogin(JS_ONLINE);
    plat::RunInWorker([] { session_hooks.online(); });
  }
  std::string History() { return ReadFile(std::string(HIST_PATH) + "bob@b.example.txt"); }

  Resource* r_ = nullptr;
};

TEST_F(Outbox, TypedOfflineWaitsInOrderAndGoesAfterTheLogin) {
  Session_SetLogin(JS_SESSION_SENT);  // connected, not online yet
  Type("one");
  Type("two & three");
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(Lines(r_), (std::vector<std::string>{Waiting("one"), Waiting("two & three")}));
  EXPECT_EQ(History(), "<missing>");
  EXPECT_EQ(Outbox_Count(), 2u);

  GoOnline();
  EXPECT_EQ(Written(), Msg(0, "one") + Msg(1, "two &amp; three"));
  EXPECT_EQ(Lines(r_), (std::vector<std::string>{"[09:05] one", "[09:05] two & three"}));
  EXPECT_EQ(History(),
            "\r\n----------\r\nme@a.example: 09:05 03-03\r\none"
            "\r\n----------\r\nme@a.example: 09:05 03-03\r\ntwo & three");
  EXPECT_EQ(Outbox_Count(), 0u);
  // Online with an empty outbox: the design's way, logged at once.
  Type("four");
  EXPECT_EQ(Written(), Msg(2, "four"));
  EXPECT_EQ(Lines(r_).back(), "[09:05] four");
}

TEST_F(Outbox, TheOpenChatWindowShowsTheMarkUntilSent) {
  Session_SetLogin(JS_NONE);
  Display_Message_List(r_);
  Type("later");
  auto shown = [](const std::string& text) {
    sim::Render();
    for (const plat::DrawOp& op : sim::DisplayList())
      if (op.kind == plat::DrawOp::Text && op.utf8 == text) return true;
    return false;
  };
  EXPECT_TRUE(shown(Waiting("later")));
  GoOnline();
  Written();
  EXPECT_TRUE(shown("[09:05] later"));
  EXPECT_FALSE(shown(Waiting("later")));
}

TEST_F(Outbox, WhileOneWaitsANewOneQueuesBehindIt) {
  Session_SetLogin(JS_NONE);
  Type("first");
  Session_SetLogin(JS_ONLINE);  // online, but the flush has not run yet
  Type("second");
  EXPECT_EQ(Written(), Msg(0, "first") + Msg(1, "second"));
}

TEST_F(Outbox, BytesLeftInTheSendQueueAtACloseGoAgain) {
  sim::SetSendLimit(Session().sock, 0);
  Session_SetLogin(JS_NONE);
  Type("stuck");
  GoOnline();
  EXPECT_EQ(Written(), "");  // queued, not written
  EXPECT_EQ(Lines(r_), std::vector<std::string>{Waiting("stuck")});
  // The connection ends with the bytes still queued: the queue goes first,
  // then the layers above are told.
  plat::RunInWorker(ClearSendQ);
  session_hooks.connection_lost();
  sim::Pump();
  sim::SetSendLimit(Session().sock, -1);
  Session_SetLogin(JS_NONE);
  GoOnline();
  EXPECT_EQ(Written(), Msg(1, "stuck"));
  EXPECT_EQ(Lines(r_), std::vector<std::string>{"[09:05] stuck"});
}

TEST_F(Outbox, ComposingNoticesGoOnlyWhileOnline) {
  COMPOSING_EVENTS = 1;
  const struct {
    LoginStep step;
    bool sent;
  } cases[] = {{JS_NONE, false}, {JS_SASL_STARTED, false}, {JS_SESSION_SENT, false},
               {JS_ONLINE, true}};
  for (const auto& c : cases) {
    Session_SetLogin(c.step);
    Init_Message(r_, nullptr);
    plat::CloseTopScreen();  // opened and closed: the notice and its cancel
    std::string w = Written();
    EXPECT_EQ(w.find("<composing/>") != std::string::npos, c.sent) << c.step;
    EXPECT_EQ(w.find("<id>") != std::string::npos, c.sent) << c.step;
  }
}

TEST_F(Outbox, AFullOutboxRefusesWithItsBox) {
  Session_SetLogin(JS_NONE);
  const struct {
    const char* what;
    size_t messages;
    size_t size;
  } cases[] = {
      {"count", kOutboxMaxMessages, 1},
      {"bytes", 2, kOutboxMaxBytes / 2},
  };
  for (const auto& c : cases) {
    Outbox_Reset();
    sim::ClearBoxes();
    for (size_t i = 0; i < c.messages; ++i)
      ASSERT_TRUE(Outbox_Submit(r_, std::string(c.size, 'x'))) << c.what << " " << i;
    EXPECT_FALSE(Outbox_Submit(r_, "y")) << c.what;
    EXPECT_EQ(Outbox_Count(), c.messages) << c.what;
    ASSERT_EQ(sim::Boxes().size(), 1u) << c.what;
    EXPECT_EQ(sim::Boxes()[0].text_1251,
              A1251("Очередь неотправленных сообщений полна,\nсообщение не сохранено"));
  }
}

}  // namespace
}  // namespace msgtest
