// The screen stack, key routing, drawing into the display list, the status
// bar and the boxes over the screens.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/common/backend.h"
#include "platform/common/display_list.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "xml/ansi_literal.h"

using namespace plat;

namespace {

// Log of the screen callbacks in call order. An entry is the screen id, the event and sometimes a
// number: "2key53" is screen 2 receiving '5', whose code is 53.
std::vector<std::string> g_calls;
std::vector<intptr_t> g_closed_msgs;
int g_key_result = 0;
bool g_close_self = false;

std::string Tag(Screen* s, const std::string& what) { return std::to_string(s->id) + what; }
// Draws the lower row first and its right text before its left one, so the row and column order
// expected of ScreenTexts can come only from its sorting.
void OnRedraw(Screen* s) {
  g_calls.push_back(Tag(s, "draw"));
  WSHDR t(10);
  // One buffer is refilled between the calls, so the display list has to hold its own copy of the
  // text; otherwise the three lines could not differ.
  t.s = u"B";
  DrawText(t, 100, 50, 200, 62, FONT_SMALL, 0, Color{1, 2, 3, 100});
  t.s = u"A";
  DrawText(t, 10, 50, 90, 62, FONT_SMALL, 0, Color{255, 0, 16, 100});
  t.s = u"top";
  DrawText(t, 10, 30, 90, 42, FONT_MEDIUM, 0, Color{0, 0, 0, 100});
}
int OnCreate(Screen* s) {
  // Logs the state because it is expected to be 1 already while onCreate runs.
  g_calls.push_back(Tag(s, "create:" + std::to_string(s->state)));
  return 0;
}
void OnClose(Screen* s) { g_calls.push_back(Tag(s, "close")); }
void OnFocus(Screen* s) { g_calls.push_back(Tag(s, "focus")); }
void OnUnfocus(Screen* s) { g_calls.push_back(Tag(s, "unfocus")); }
// The result decides what follows: -1 nothing, 0 a redraw, 1 closing the screen. With g_close_self
// the screen is closed inside the callback, so s is used before that call and not after it.
int OnKey(Screen* s, const KeyEvent& ev) {
  g_calls.push_back(Tag(s, ev.kind == LONG_PRESS ? "long" : "key") + std::to_string(ev.code));
  if (g_close_self) CloseScreen(s->id);
  return g_key_result;
}
// Takes back the string that Open released to the screen and frees it on return, so this must run
// exactly once for a screen.
void OnDestroy(Screen* s) {
  g_calls.push_back(Tag(s, "destroy"));
  std::unique_ptr<std::string> rec(static_cast<std::string*>(s->user));
}
const ScreenMethods kMethods{OnRedraw, OnCreate, OnClose, OnFocus, OnUnfocus, OnKey, OnDestroy};

// SCREEN_CLOSED travels through the message queue, so the closed ids appear here only after
// DeliverMessages.
int OnMessage(Message& m) {
  if (m.kind == SCREEN_CLOSED) g_closed_msgs.push_back(m.data0);
  return 1;
}
const TaskDesc kTask{nullptr, OnMessage, nullptr};

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    g_calls.clear();
    g_closed_msgs.clear();
    g_key_result = 0;
    g_close_self = false;
    CreateMainTask(&kTask);
  }
  // Screens still open own their records: close them before the next test.
  void TearDown() override { sim::Reset(); }
  // The rectangle's far corner is inclusive, hence the -1. The record passes to the screen and is
  // freed in OnDestroy. Ids count from 1 after the reset, which the expected log strings rely on.
  int Open(const char* kind = "main") {
    return CreateScreen(Rect{0, 0, ScreenW() - 1, ScreenH() - 1}, &kMethods,
                        std::make_unique<std::string>("rec").release(), kind);
  }
};

TEST_F(Screens, CreateFocusAndCloseInOrder) {
  int a = Open();
  int b = Open("chat");
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  // The new screen is created before the old one loses focus, and gains its own focus last.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"1create:1", "1focus", "2create:1", "1unfocus",
                                               "2focus"}));
  EXPECT_TRUE(IsScreenOnTop(b));
  EXPECT_EQ(TopScreenId(), b);
  EXPECT_EQ(sim::TopKind(), "chat");
  g_calls.clear();
  CloseTopScreen();
  // A closing top screen gets no unfocus. It is destroyed before the screen below regains focus.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"2close", "2destroy", "1focus"}));
  EXPECT_TRUE(IsScreenOnTop(a));
  sim::DeliverMessages();
  EXPECT_EQ(g_closed_msgs, (std::vector<intptr_t>{b}));
  g_calls.clear();
  int c = Open();
  CloseScreen(a);  // not the top: no focus change
  EXPECT_EQ(g_calls, (std::vector<std::string>{"3create:1", "1unfocus", "3focus", "1close",
                                               "1destroy"}));
  EXPECT_EQ(sim::ScreenCount(), 1);
  EXPECT_TRUE(IsScreenOnTop(c));
  CloseScreen(12345);  // unknown: nothing
  EXPECT_EQ(sim::ScreenCount(), 1);
}

int RefuseCreate(Screen*) { return 1; }
// Here user points to a counter on the test's stack, so the callback counts and frees nothing.
void CountDestroy(Screen* s) { ++*static_cast<int*>(s->user); }

TEST_F(Screens, ARefusedCreationOpensNothingAndReleasesTheRecord) {
  int destroyed = 0;
  ScreenMethods m{};
  m.onCreate = RefuseCreate;
  m.onDestroy = CountDestroy;
  // 0 is the failure result, as real ids are above 0. The record is still released through
  // onDestroy, so a caller must not free it again after a refusal.
  EXPECT_EQ(CreateScreen(Rect{}, &m, &destroyed, "main"), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(sim::ScreenCount(), 0);
  EXPECT_EQ(sim::TopKind(), "");
}

TEST_F(Screens, KeyResultsCloseRedrawOrNothing) {
  Open();
  int b = Open();
  // Rendering clears the pending redraw left by opening the screens, so what is seen next comes
  // from the keys.
  sim::Render();
  EXPECT_FALSE(RedrawPending());
  g_key_result = -1;
  sim::Key('5');
  EXPECT_FALSE(RedrawPending());
  g_key_result = 0;
  // A long press is one ordinary key followed by the given number of repeats, so '#' (35) logs one
  // "key" and two "long" entries.
  sim::LongPress('#', 2);
  EXPECT_TRUE(RedrawPending());
  // No draw entry stands among these: a key result of 0 marks a redraw as pending, and the drawing
  // waits for Render.
  EXPECT_EQ(std::vector<std::string>(g_calls.end() - 4, g_calls.end()),
            (std::vector<std::string>{"2key53", "2key35", "2long35", "2long35"}));
  g_key_result = 1;
  sim::Key(RIGHT_SOFT);
  EXPECT_FALSE(IsScreenOnTop(b));
  EXPECT_EQ(sim::ScreenCount(), 1);
}

TEST_F(Screens, ACallbackMayCloseItsOwnScreen) {
  Open();
  Open();
  // OnKey closes screen 2 and then returns 1 as well. Were that second request applied to the new
  // top, screen 1 would go too and the count would be 0.
  g_close_self = true;
  g_key_result = 1;  // and also asks to close: closed once
  sim::Key(RED_BUTTON);
  EXPECT_EQ(sim::ScreenCount(), 1);
  sim::DeliverMessages();
  EXPECT_EQ(g_closed_msgs.size(), 1u);
}

TEST_F(Screens, DisplayListAndSortedTextLines) {
  sim::SetDateTime(DateTime{2024, 1, 2, 9, 5, 0});
  Open();
  RedrawTop();
  // Opening the screen does not count as a request; only the RedrawTop call does.
  EXPECT_EQ(sim::RedrawRequests(), 1);
  sim::Render();
  std::vector<std::string> lines = sim::ScreenTexts();
  // The status bar's clock comes first (row 5), then the screen's texts by
  // row and column.
  ASSERT_EQ(lines.size(), 4u);
  // Compares the last five characters alone, which leaves the clock's column and colour free to
  // change.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 5), "09:05");
  // A line is row, column, colour and text. The fourth colour component, 100 in OnRedraw, is not
  // shown.
  EXPECT_EQ(lines[1], "30 10 #000000 top");
  EXPECT_EQ(lines[2], "50 10 #ff0010 A");
  EXPECT_EQ(lines[3], "50 100 #010203 B");
  const std::vector<DrawOp>& ops = sim::DisplayList();
  auto it = std::find_if(ops.begin(), ops.end(), [](const DrawOp& o) { return o.utf8 == "top"; });
  ASSERT_NE(it, ops.end());
  EXPECT_EQ(it->font, FONT_MEDIUM);
  EXPECT_EQ(it->x2, 90);
  sim::Render();  // a new frame replaces the list
  EXPECT_EQ(sim::ScreenTexts().size(), 4u);
}

TEST_F(Screens, StatusBarShowsVibrationAndIdleIcon) {
  // Without a screen the answer is false, so code that wants to show the icon must open one first.
  EXPECT_FALSE(IsIdleScreenOnTop());  // no screen: no bar to show it in
  Open();
  EXPECT_TRUE(IsIdleScreenOnTop());
  sim::Render();
  size_t plain = sim::ScreenTexts().size();
  SetVibraPower(30);
  SetIdleIcon("4:\\ZBin\\img\\online.png");
  EXPECT_EQ(sim::IdleIcon(), "4:\\ZBin\\img\\online.png");
  sim::Render();
  EXPECT_EQ(sim::ScreenTexts().size(), plain + 1);  // the vibration mark
  bool icon = false;
  for (const DrawOp& op : sim::DisplayList())
    if (op.kind == DrawOp::Picture && op.path == "4:\\ZBin\\img\\online.png") icon = op.y1 < 24;
  EXPECT_TRUE(icon);
  SetVibraPower(0);
  sim::Render();
  EXPECT_EQ(sim::ScreenTexts().size(), plain);
}

TEST_F(Screens, PictureSizeFromThePngHeader) {
  unsigned err = 0;
  ASSERT_TRUE(MkDir("4:\\img", &err));
  // Just the start of a PNG: the signature, the chunk length, "IHDR", then width and height with
  // the high byte first. 0x0102 is 258 and the last byte is 18. There are no pixels, so the size
  // must come from the header.
  const unsigned char png[24] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                 'I', 'H', 'D', 'R', 0, 0, 0x01, 0x02, 0, 0, 0, 18};
  // The temporary stream closes at the end of this statement, so the file is complete before
  // PictureW opens it.
  std::ofstream(HostPathOf("4:\\img\\a.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(png), sizeof png);
  EXPECT_EQ(PictureW("4:\\img\\a.png"), 258);
  EXPECT_EQ(PictureH("4:\\img\\a.png"), 18);
  EXPECT_EQ(PictureW("4:\\img\\missing.png"), 0);
  // A path that leaves the drive gives 0, just like a missing file.
  EXPECT_EQ(PictureH("4:\\..\\a.png"), 0);
  EXPECT_EQ(FontHeight(FONT_SMALL), 13);
  EXPECT_EQ(FontHeight(FONT_MEDIUM), 16);
  sim::SetGlyphWidth(9);
  EXPECT_EQ(CharWidth(u'W', FONT_SMALL), 9);
}

TEST_F(Screens, MetricsAndPatches) {
  EXPECT_EQ(ScreenW(), 240);
  EXPECT_EQ(ScreenH(), 320);
  Rect h = patch_header();
  // Both corners are inclusive: the header covers rows 24 to 48 and the input area starts at 49
  // without a gap. It ends at 299, leaving 20 of the 320 rows below it.
  EXPECT_EQ((std::vector<int>{h.x, h.y, h.x2, h.y2}), (std::vector<int>{0, 24, 239, 48}));
  Rect in = patch_input();
  EXPECT_EQ((std::vector<int>{in.x, in.y, in.x2, in.y2}), (std::vector<int>{0, 49, 239, 299}));
}

// ---- boxes

std::vector<int> g_answers;
void OnAnswer(int a) { g_answers.push_back(a); }

TEST_F(Screens, NoticesAndErrorBoxesGoAwayAtAKeyOrTimeout) {
  Open();
  ShowMSG(1, A1251("Готово"));
  EXPECT_EQ(sim::TopKind(), "notice");
  sim::Render();
  bool shown = false;
  for (const std::string& l : sim::ScreenTexts()) shown |= l.ends_with(" Готово");
  EXPECT_TRUE(shown);
  // Time alone removes the notice; no key is pressed.
  sim::Advance(2 * TICKS_PER_SECOND);
  EXPECT_EQ(sim::TopKind(), "main");
  ErrorBox(1, A1251("Ошибка"));
  EXPECT_EQ(sim::TopKind(), "box");
  // Emptied first, so an empty log after the key shows that the box kept it from the screen.
  g_calls.clear();
  sim::Key('1');  // dismisses, and does not reach the screen
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(sim::TopKind(), "main");
  // The records outlive the boxes: both are closed by now and still listed, until ClearBoxes or a
  // reset.
  ASSERT_EQ(sim::Boxes().size(), 2u);
  EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Notice);
  EXPECT_EQ(sim::Boxes()[0].flag, 1);
  EXPECT_EQ(sim::Boxes()[1].kind, sim::BoxRecord::Error);
  EXPECT_EQ(sim::Boxes()[1].utf8, "Ошибка");
  sim::ClearBoxes();
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(Screens, YesNoBoxAnswers) {
  Open();
  g_answers.clear();
  struct Case {
    int key;
    int answer;
  } cases[] = {{LEFT_SOFT, 0}, {ENTER_BUTTON, 0}, {RIGHT_SOFT, 1}, {RED_BUTTON, 1}};
  // The left soft key and enter answer 0, the yes; the right soft key and the red button answer 1.
  // Red therefore refuses the question and leaves the screen below open.
  for (const Case& c : cases) {
    YesNoBox(A1251("Покинуть?"), OnAnswer);
    sim::Key('7');  // other keys leave the box open
    EXPECT_EQ(sim::TopKind(), "box");
    sim::Key(c.key);
    EXPECT_EQ(sim::TopKind(), "main");
  }
  EXPECT_EQ(g_answers, (std::vector<int>{0, 0, 1, 1}));
  YesNoBox(A1251("Да?"), OnAnswer);
  EXPECT_TRUE(sim::AnswerYesNo(1));
  // The first answer closed the box, so there is nothing left to answer and the callback does not
  // run again.
  EXPECT_FALSE(sim::AnswerYesNo(0));
  EXPECT_EQ(g_answers.back(), 1);
}

TEST_F(Screens, SoundAndOpenWithProgramAreRecorded) {
  WSHDR folder(40), name(40);
  str_2ws(folder, "4:\\ZBin\\snd\\", 40);
  str_2ws(name, "msg.wav", 40);
  PlayFile(folder, name, 9);
  ASSERT_EQ(sim::Played().size(), 1u);
  EXPECT_EQ(sim::Played()[0].name, "msg.wav");
  EXPECT_EQ(sim::Played()[0].volume, 6);  // volumes are 0..6
  OpenWithAssociatedProgram(folder);
  EXPECT_EQ(sim::OpenedWithProgram(), (std::vector<std::string>{"4:\\ZBin\\snd\\"}));
}

}  // namespace

namespace {

TEST(SimRecords, StartOverAtReset) {
  sim::Reset();
  ShowMSG(0, "a");
  WSHDR f(4), n(4);
  str_2ws(n, "x", 4);
  PlayFile(f, n, 1);
  ASSERT_EQ(sim::Boxes().size(), 1u);
  ASSERT_EQ(sim::Played().size(), 1u);
  // The notice "a" is still open at this point. The reset has to drop it along with the records,
  // so that "b" is the first record afterwards.
  sim::Reset();
  EXPECT_TRUE(sim::Played().empty());
  ShowMSG(0, "b");
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].utf8, "b");
  EXPECT_EQ(sim::TopKind(), "notice");
}

}  // namespace

namespace {

TEST(SimRecords, ANoticeFromTheWorkerOpensInTheInterfaceContext) {
  sim::Reset();
  RunInWorker([] {
    ErrorBox(1, "first");
    ShowMSG(2, "second");
  });
  // Both boxes are requested on the worker, so the worker and its queued requests must run before
  // the checks. They open in the order asked, which puts the second on top.
  sim::RunWorkerUntilIdle();
  EXPECT_EQ(sim::TopKind(), "notice");
  ASSERT_EQ(sim::Boxes().size(), 2u);
  EXPECT_EQ(sim::Boxes()[0].utf8, "first");
  EXPECT_EQ(sim::Boxes()[1].flag, 2);
  sim::Key('1');
  EXPECT_EQ(sim::TopKind(), "box");  // the error box under the notice
}

}  // namespace
