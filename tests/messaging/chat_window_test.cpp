// The chat window on the sim display: wrapping at W - 2, pages and the
// cursor, the keys, the colours, and an entry freed while it is shown.
#include <algorithm>

#include "messaging/messaging_fixture.h"

namespace msgtest {
namespace {

using Lines16 = std::vector<std::u16string>;

class ChatWindow : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    bob_ = AddContact("bob@b.example");
    r_ = bob_->resources.get();
  }
  void Log(uint8_t type, const std::string& text, const char* jid = "bob@b.example") {
    CList_AddMessage(jid, type, text.c_str());
  }
  int F() const { return plat::FontHeight(plat::FONT_SMALL); }
  // Message rows of the window: (text, fill), top to bottom.
  struct Row {
    std::string text;
    plat::Color fill;
  };
  std::vector<Row> Rows() {
    sim::Render();
    std::vector<Row> rows;
    for (const plat::DrawOp& op : sim::DisplayList()) {
      if (op.kind == plat::DrawOp::Rect && op.x1 == 0 && op.y1 >= F() + 26 &&
          op.y2 - op.y1 == F())
        rows.push_back({"", op.fill});
      if (op.kind == plat::DrawOp::Text && op.y1 >= F() + 26 && !rows.empty())
        rows.back().text = op.utf8;
    }
    return rows;
  }
  // The texts of the highlighted rows.
  std::vector<std::string> Highlighted() {
    std::vector<std::string> v;
    for (const Row& r : Rows())
      if (r.fill == MESSAGEWIN_CURSOR_BGCOLOR) v.push_back(r.text);
    return v;
  }
  Contact* bob_ = nullptr;
  Resource* r_ = nullptr;
};

TEST_F(ChatWindow, WrapsAtTheWidthOnly) {
  const int W2 = plat::ScreenW() - 2;  // 238 = 7 x 34
  const struct {
    int glyph;
    std::string text;
    Lines16 want;
  } cases[] = {
      {34, "abcdefg", {u"abcdefg"}},              // exactly W - 2: one line
      {34, "abcdefgh", {u"abcdefg", u"h"}},       // one more starts the next
      {34, "abc defgh", {u"abc def", u"gh"}},     // not at the space
      {6, "a\r\nb", {u"a", u"", u"b"}},           // CR and LF each end a line
      {6, "a\xC2\xA0" "b", {u"a", u"b"}},         // so does the no-break space
      {6, "a\n", {u"a"}},                         // no empty line after the end
      {6, "", {}},                                // an empty text: no line
      {8, std::string(70, 'x'),                   // 29 of 8 fill 238
       {std::u16string(29, u'x'), std::u16string(29, u'x'), std::u16string(12, u'x')}},
      {300, "ab", {u"a", u"b"}},                  // wider than the screen
  };
  ASSERT_EQ(W2, 238);
  for (const auto& c : cases) {
    sim::SetGlyphWidth(c.glyph);
    EXPECT_EQ(Chat_WrapText(c.text), c.want) << c.text;
  }
}

TEST_F(ChatWindow, ExactWidthLineThenTheNextLogLineStartsANewLine) {
  sim::SetGlyphWidth(34);
  Log(LOG_CHAT, "");          // "[09:05] " is 8 characters: 7 + 1
  Log(LOG_CHAT, "abcdefghijklm");  // 8 + 13 = 21: three lines
  Display_Message_List(r_);
  EXPECT_EQ(DispMessList_Count, 5);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].text, "[09:05]");
  EXPECT_EQ(rows[1].text, " ");
  EXPECT_EQ(rows[2].text, "[09:05]");
}

TEST_F(ChatWindow, OpensOnTheLastPageWithTheLastMessageUnderTheCursor) {
  // L = (320 - 38) / 13 = 21; 50 lines make 3 pages.
  for (int i = 1; i <= 50; ++i) Log(LOG_CHAT, "m" + std::to_string(i));
  EXPECT_EQ(r_->unread, 50);
  Display_Message_List(r_);
  EXPECT_EQ(sim::TopKind(), "chat");
  EXPECT_EQ(lines_on_page, 21);
  EXPECT_EQ(MaxPages, 3);
  EXPECT_EQ(CurrentPage, 3);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 8u);  // lines 43 to 50
  EXPECT_EQ(rows.front().text, "[09:05] m43");
  EXPECT_EQ(Highlighted(), std::vector<std::string>{"[09:05] m50"});
  EXPECT_EQ(r_->unread, 0);  // drawn: read
  // The title is the entry's JID.
  bool title = false;
  for (const plat::DrawOp& op : sim::DisplayList())
    if (op.kind == plat::DrawOp::Text && op.utf8 == "bob@b.example" && op.y1 == 25 &&
        op.color == MESSAGEWIN_TITLE_FONT)
      title = true;
  EXPECT_TRUE(title);
}

TEST_F(ChatWindow, UpAndDownMoveByWholeMessages) {
  sim::SetGlyphWidth(34);  // 7 characters a line
  Log(LOG_CHAT, "aaaaaaabbbbbb");  // 3 lines
  Log(LOG_CHAT, "cccccccdddddd");  // 3 lines
  Display_Message_List(r_);
  EXPECT_EQ(Highlighted(), (std::vector<std::string>{"[09:05]", " cccccc", "cdddddd"}));
  sim::Key(plat::UP_BUTTON);
  EXPECT_EQ(Highlighted(), (std::vector<std::string>{"[09:05]", " aaaaaa", "abbbbbb"}));
  sim::Key('2');  // at the top: stays
  EXPECT_EQ(Highlighted(), (std::vector<std::string>{"[09:05]", " aaaaaa", "abbbbbb"}));
  sim::LongPress(plat::DOWN_BUTTON, 0);
  EXPECT_EQ(Highlighted(), (std::vector<std::string>{"[09:05]", " cccccc", "cdddddd"}));
}

// Every step through a conversation of mixed lengths keeps the current
// message on the page shown, in both directions, across page boundaries.
TEST_F(ChatWindow, TheCurrentMessageIsAlwaysOnThePageShown) {
  sim::SetGlyphWidth(34);
  const int counts[] = {1, 3, 1, 1, 2, 5, 1, 1, 1, 4, 1, 2, 1, 1, 3, 1, 1, 1, 2, 1, 6, 1, 1, 1, 3};
  int n = 0;
  for (int lines : counts) {
    // 8 stamp characters, then enough for `lines` lines of 7.
    Log(LOG_CHAT, std::string(static_cast<size_t>(7 * lines - 8 > 0 ? 7 * lines - 8 : 1),
                              static_cast<char>('a' + n++ % 26)));
  }
  Display_Message_List(r_);
  const int messages = static_cast<int>(std::size(counts));
  for (int step = messages; step >= 1; --step) {
    EXPECT_FALSE(Highlighted().empty()) << "up, message " << CurrentMessage;
    EXPECT_EQ(CurrentMessage, step);
    sim::Key(plat::UP_BUTTON);
  }
  sim::Key('1');
  EXPECT_EQ(CurrentPage, 1);
  for (int step = 1; step <= messages; ++step) {
    EXPECT_EQ(CurrentMessage, step);
    EXPECT_FALSE(Highlighted().empty()) << "down, message " << CurrentMessage;
    sim::Key(plat::DOWN_BUTTON);
  }
  // Down at the end stays on the last page.
  EXPECT_EQ(CurrentPage, MaxPages);
  EXPECT_FALSE(Highlighted().empty());
}

TEST_F(ChatWindow, TopAndEndKeys) {
  for (int i = 1; i <= 30; ++i) Log(LOG_CHAT, "m" + std::to_string(i));
  Display_Message_List(r_);
  sim::Key('1');
  EXPECT_EQ(CurrentPage, 1);
  EXPECT_EQ(Highlighted(), std::vector<std::string>{"[09:05] m1"});
  sim::Key('9');
  EXPECT_EQ(CurrentPage, 2);
  EXPECT_EQ(Highlighted(), std::vector<std::string>{"[09:05] m30"});
}

TEST_F(ChatWindow, ColoursByType) {
  Log(LOG_NORMAL, "n0");  // first on the page: the window's background
  Log(LOG_CHAT, "c");
  Log(LOG_NORMAL, "n1");  // keeps the line before
  Log(LOG_OWN, "o");
  Log(LOG_SYSTEM, "y");
  Log(LOG_STATUS, "s");
  Log(LOG_SUBJECT, "j");
  Log(LOG_CHAT, "last");
  Display_Message_List(r_);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 8u);
  const plat::Color want[] = {MESSAGEWIN_BGCOLOR,     MESSAGEWIN_CH_BGCOLOR,     MESSAGEWIN_CH_BGCOLOR,
                              MESSAGEWIN_MY_BGCOLOR,  MESSAGEWIN_SYS_BGCOLOR,    MESSAGEWIN_STATUS_BGCOLOR,
                              MESSAGEWIN_STATUS_BGCOLOR, MESSAGEWIN_CURSOR_BGCOLOR};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].fill, want[i]) << i << " " << rows[i].text;
  // A normal line right under the cursor takes the cursor's colour.
  sim::Key('1');
  sim::Key(plat::DOWN_BUTTON);
  rows = Rows();
  EXPECT_EQ(rows[1].fill, MESSAGEWIN_CURSOR_BGCOLOR);
  EXPECT_EQ(rows[2].fill, MESSAGEWIN_CURSOR_BGCOLOR);
}

TEST_F(ChatWindow, ConferenceLinesAlternateAndAStatusLineIsGreen) {
  Contact* room = AddRoom("room@conf.example");
  const char* from = "room@conf.example/bob";
  CList_AddMessage(from, LOG_GROUPCHAT, "1");
  CList_AddMessage(from, LOG_GROUPCHAT, "2");
  CList_AddMessage("room@conf.example", LOG_STATUS, "away");
  CList_AddMessage(from, LOG_GROUPCHAT, "4");
  CList_AddMessage(from, LOG_GROUPCHAT, "5");
  Display_Message_List(room->resources.get());
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].fill, MESSAGEWIN_GCHAT_BGCOLOR_2);  // msg_no 1
  EXPECT_EQ(rows[1].fill, MESSAGEWIN_GCHAT_BGCOLOR_1);  // 2
  EXPECT_EQ(rows[2].fill, MESSAGEWIN_STATUS_BGCOLOR);
  EXPECT_EQ(rows[3].fill, MESSAGEWIN_GCHAT_BGCOLOR_1);  // 4
  EXPECT_EQ(rows[4].fill, MESSAGEWIN_CURSOR_BGCOLOR);
}

TEST_F(ChatWindow, QuoteReplyAndClear) {
  Contact* room = AddRoom("room@conf.example");
  sim::SetDateTime(plat::DateTime{2026, 3, 3, 12, 5, 0});
  CList_AddMessage("room@conf.example/bob", LOG_GROUPCHAT, "hi");
  CList_AddMessage("room@conf.example", LOG_STATUS, "topic");
  Resource* line = room->resources.get();
  Display_Message_List(line);
  sim::Render();

  // On the status line: no author, no reply; quoting works on any line.
  sim::Key(plat::RIGHT_BUTTON);
  EXPECT_EQ(sim::TopKind(), "chat");
  sim::Key(plat::UP_BUTTON);
  sim::Render();
  sim::Key(plat::ENTER_BUTTON);
  ASSERT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(plat::ws_2utf8(plat::GetDialogField(edmessage_id, 0), 10000),
            ">>[12:05] bob: hi\n");
  plat::CloseTopScreen();
  sim::Key(plat::RIGHT_BUTTON);
  ASSERT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(plat::ws_2utf8(plat::GetDialogField(edmessage_id, 0), 10000), "bob: ");
  plat::CloseTopScreen();

  // '0' clears the conversation and closes the window; logging goes on.
  line->unread = 3;
  sim::Key('0');
  EXPECT_EQ(sim::TopKind(), "");
  EXPECT_EQ(line->messages(), nullptr);
  EXPECT_EQ(line->message_count(), 0u);
  EXPECT_EQ(line->unread, 0);
  CList_AddMessage("room@conf.example/bob", LOG_GROUPCHAT, "again");
  EXPECT_EQ(Lines(line), std::vector<std::string>{"[12:05] bob: again"});
}

TEST_F(ChatWindow, EmptyConversationShowsOnlyTheTitleAndIgnoresQuote) {
  Display_Message_List(r_);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(MaxPages, 0);
  EXPECT_EQ(CurrentPage, 0);
  sim::Key(plat::ENTER_BUTTON);
  sim::Key(plat::UP_BUTTON);
  EXPECT_EQ(sim::TopKind(), "chat");
  sim::Key(plat::LEFT_SOFT);
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_EQ(sim::Boxes().back().utf8, "Messlist_cnt=0\nCurMessage=0\nLines=0\nCursor=0, CurPage=0");
  sim::Advance(3 * plat::TICKS_PER_SECOND);  // the notice goes
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(sim::TopKind(), "");
}

TEST_F(ChatWindow, LinesArrivingWhileOpenAreWrappedAndTheCursorStays) {
  DISPLAY_POPUPS = 0;
  Log(LOG_CHAT, "one");
  Display_Message_List(r_);
  EXPECT_EQ(Highlighted(), std::vector<std::string>{"[09:05] one"});
  Receive("<message from='bob@b.example' type='chat'><body>two</body></message>");
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].text, "[09:05] two");
  EXPECT_EQ(Highlighted(), std::vector<std::string>{"[09:05] one"});
  EXPECT_EQ(r_->unread, 0);
}

// A window opened on an empty conversation shows the first page as soon as
// a line arrives (the user's own, sent from the editor over it).
TEST_F(ChatWindow, EmptyWindowShowsTheFirstLineThatArrives) {
  Display_Message_List(r_);
  EXPECT_TRUE(Rows().empty());
  Log(LOG_OWN, "mine");
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "[09:05] mine");
}

// The window shows a placeholder that is freed for the contact's first
// real resource: it follows the new entry (checked under the sanitizers).
TEST_F(ChatWindow, FollowsTheEntryThatReplacesAFreedPlaceholder) {
  Log(LOG_CHAT, "old");
  Display_Message_List(r_);
  Rows();  // drawn: the placeholder's line is read
  ASSERT_EQ(r_->unread, 0);
  Resource* fresh = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(bob_->resources.get(), fresh);  // the placeholder is gone
  EXPECT_EQ(Resource_Ex, fresh);
  EXPECT_TRUE(Rows().empty());
  CList_AddMessage("bob@b.example/home", LOG_CHAT, "new");
  EXPECT_EQ(Highlighted().size(), 0u);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "[09:05] new");
  sim::Key('9');
  EXPECT_EQ(Highlighted(), std::vector<std::string>{"[09:05] new"});

  // The editor opened on a placeholder sends to the entry that replaced it.
  sim::Key(plat::RIGHT_SOFT);
  Contact* ann = AddContact("ann@a.example");
  Init_Message(ann->resources.get(), nullptr);
  CList_AddResourceWithPresence("ann@a.example/pc", PRES_ONLINE, nullptr);
  sim::Type("x");
  Written();
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_NE(Written().find("<message to='ann@a.example/pc'"), std::string::npos);
}

}  // namespace
}  // namespace msgtest
