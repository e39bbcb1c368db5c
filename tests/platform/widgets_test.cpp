// Menus and input dialogs: their callbacks, codes and default keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/backend.h"
#include "platform/common/display_list.h"
#include "platform/common/internal.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "xml/ansi_literal.h"

using namespace plat;

namespace {

// What the menu callbacks did, in call order. MenuKey and MenuHook write to it; MenuItem does not,
// so redrawing items leaves no trace.
std::vector<std::string> g_log;
// The value MenuKey returns: 0 lets the menu's default action run, -1 consumes the key, and 1
// closes the menu.
int g_onkey_result = 0;
bool g_checked = false;

void Log(const std::string& s) { g_log.push_back(s); }

// Logs the key code with the cursor as it stands during the call. The default action comes after
// the callback, so a move shows the old item: going up from item 0 logs "@0" although the cursor
// then lands on 2.
int MenuKey(int id, const KeyEvent& ev) {
  Log("key" + std::to_string(ev.code) + "@" + std::to_string(GetCurMenuItem(id)));
  return g_onkey_result;
}
void MenuHook(int, int cmd) { Log("hook" + std::to_string(cmd)); }
// Builds one item when the menu asks for it. Item 0 reads g_checked on each call, so a changed
// flag shows only after the items have been fetched again.
void MenuItem(int id, int n) {
  WSHDR t(20);
  wsprintf(t, "%t %d", A1251("Пункт"), n);
  Icon icon;
  if (n == 0) icon.picture = g_checked ? PIC_CHECKED : PIC_UNCHECKED;
  else icon.path = "4:\\img\\item.png";
  SetMenuItem(id, n, t, icon);
}

MenuDesc Desc() {
  MenuDesc d;
  d.onkey = MenuKey;
  d.ghook = MenuHook;
  d.itemproc = MenuItem;
  d.softkeys = {{SK_LEFT, A1251("Выбор"), 0}, {SK_RIGHT, A1251("Назад"), 0}, {SK_CENTRE, "", 1}};
  d.header_1251 = A1251("Меню");
  return d;
}

class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    g_log.clear();
    g_onkey_result = 0;
    g_checked = false;
  }
};

// Needs no fixture, since the mapping is called directly without any screen. The physical code is
// printed on failure because the cases share one line.
TEST(WidgetKeys, SoftKeysAndCentreMapToTheirCodesOthersStayRaw) {
  struct Case {
    int physical, widget;
  } cases[] = {{LEFT_SOFT, SK_LEFT},   {RIGHT_SOFT, SK_RIGHT}, {ENTER_BUTTON, SK_CENTRE},
               {GREEN_BUTTON, 0x0B},   {RED_BUTTON, 0x0C},     {UP_BUTTON, UP_BUTTON},
               {DOWN_BUTTON, DOWN_BUTTON}, {'0', '0'},         {'9', '9'},
               {'*', '*'},             {'#', '#'}};
  for (const Case& c : cases) EXPECT_EQ(internal::WidgetKeyCode(c.physical), c.widget) << c.physical;
}

TEST_F(Widgets, MenuItemsHookAndMappedKeys) {
  int id = CreateMenu(Desc(), 3);
  EXPECT_GT(id, 0);
  EXPECT_EQ(sim::TopKind(), "menu");
  EXPECT_TRUE(IsScreenOnTop(id));
  EXPECT_EQ(sim::MenuCount(), 1);
  // Opening the menu gives it the focus, which calls the hook once with command 10.
  EXPECT_EQ(g_log, (std::vector<std::string>{"hook10"}));
  EXPECT_EQ(sim::MenuItemsUtf8(id), (std::vector<std::string>{"Пункт 0", "Пункт 1", "Пункт 2"}));
  std::vector<Icon> icons = sim::MenuIcons(id);
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_EQ(icons[0].picture, PIC_UNCHECKED);
  EXPECT_EQ(icons[2].path, "4:\\img\\item.png");
  g_log.clear();
  sim::Key(UP_BUTTON);  // wraps to the last
  EXPECT_EQ(GetCurMenuItem(id), 2);
  sim::Key(DOWN_BUTTON);
  // Two presses from the last item: 2 wraps to 0, then 0 goes to 1.
  sim::Key(DOWN_BUTTON);
  EXPECT_EQ(GetCurMenuItem(id), 1);
  sim::Key(LEFT_SOFT);
  sim::Key(ENTER_BUTTON);
  sim::Key(GREEN_BUTTON);
  sim::Key(LEFT_BUTTON);  // not given to the callback
  // The three moves log the cursor before they act: 0, 2, 0. The soft key, the centre and the
  // green key follow at item 1 with their mapped codes; the last one is 0x0B, which is 11.
  EXPECT_EQ(g_log, (std::vector<std::string>{"key59@0", "key60@2", "key60@0", "key24@1", "key61@1",
                                             "key11@1"}));
  g_checked = true;
  // The icons were fetched while g_checked was false. The refresh calls MenuItem again, and only
  // then does item 0 show the new picture.
  RefreshMenu(id);
  EXPECT_EQ(sim::MenuIcons(id)[0].picture, PIC_CHECKED);
  sim::Render();
  std::vector<std::string> lines = sim::ScreenTexts();
  // A screen line has its text last, after a space. Including that space in the search keeps a
  // match from starting in the middle of a word.
  auto has = [&](const std::string& text) {
    for (const std::string& l : lines)
      if (l.ends_with(" " + text)) return true;
    return false;
  };
  EXPECT_TRUE(has("Меню"));
  EXPECT_TRUE(has("Пункт 2"));
  EXPECT_TRUE(has("Выбор"));
  EXPECT_TRUE(has("Назад"));
  sim::Key(RIGHT_SOFT);  // the callback returns 0: the default closes
  EXPECT_EQ(sim::MenuCount(), 0);
  EXPECT_EQ(sim::TopKind(), "");
}

TEST_F(Widgets, MenuCallbackResultsCloseOrConsume) {
  int id = CreateMenu(Desc(), 2);
  g_onkey_result = -1;
  sim::Key(DOWN_BUTTON);  // consumed: the cursor stays
  sim::Key(RIGHT_SOFT);   // consumed: stays open
  EXPECT_EQ(GetCurMenuItem(id), 0);
  EXPECT_TRUE(IsScreenOnTop(id));
  g_onkey_result = 1;
  sim::Key('5');
  EXPECT_FALSE(IsScreenOnTop(id));
  EXPECT_EQ(sim::MenuCount(), 0);
}

TEST_F(Widgets, MenuRefocusCallsHookAgainAndLongListsScroll) {
  int id = CreateMenu(Desc(), 40);
  // Item 39 is the last of 40, so it is drawn only if the list has scrolled to the cursor.
  sim::SetMenuCursor(id, 39);
  sim::Render();
  bool last_drawn = false;
  for (const std::string& l : sim::ScreenTexts()) last_drawn |= l.ends_with(" Пункт 39");
  EXPECT_TRUE(last_drawn);
  g_log.clear();
  ShowMSG(0, "x");  // a box is not a screen: no focus change
  EXPECT_TRUE(g_log.empty());
  int over = CreateMenu(Desc(), 1);
  CloseScreen(over);
  // One call is for the new menu taking the focus, the other for the first menu getting it back
  // after the close. MenuHook does not log the id, so the two look alike.
  EXPECT_EQ(g_log, (std::vector<std::string>{"hook10", "hook10"}));
}

// ---- dialogs

std::vector<int> g_dlg_keys;
std::vector<int> g_hooks;
int g_dlg_result = 0;
// The answer to DLG_EXIT_CODE, kept apart from g_dlg_result so that a test can let a key through
// and still refuse to leave.
int g_exit_result = 1;
int g_returns = 0;

int DlgKey(int, const KeyEvent& ev) {
  g_dlg_keys.push_back(ev.code);
  return ev.code == DLG_EXIT_CODE ? g_exit_result : g_dlg_result;
}
// Sets the soft key from within the draw hook, so the label has to be picked up by the very frame
// that is about to be drawn.
void DlgHook(int id, int cmd) {
  g_hooks.push_back(cmd);
  if (cmd == DLG_HOOK_BEFORE_DRAW) SetDialogSoftKey(id, SoftKey{SK_LEFT, "OK", 0});
}
void DlgReturn(int) { ++g_returns; }

// Takes Windows-1251 bytes, unlike Text below, which takes UTF-8.
DialogField Label(const char* text_1251) {
  DialogField f;
  f.kind = FIELD_LABEL;
  f.text = WSHDR(64);
  str_2ws(f.text, text_1251, 64);
  return f;
}
// The buffer's capacity and the field's maximum are the same number, so the initial text is
// already cut to what typing may reach.
DialogField Text(const std::string& utf8, int maxlen) {
  DialogField f;
  f.kind = FIELD_TEXT;
  f.text = WSHDR(static_cast<size_t>(maxlen));
  utf8_2ws(f.text, utf8, static_cast<size_t>(maxlen));
  f.maxlen = maxlen;
  return f;
}

class Dialogs : public Widgets {
 protected:
  void SetUp() override {
    Widgets::SetUp();
    g_dlg_keys.clear();
    g_hooks.clear();
    g_dlg_result = 0;
    g_exit_result = 1;
    g_returns = 0;
  }
  // Opens the dialog the tests share. They address fields by index: 0 and 2 are labels, 1 holds
  // "ab" with a maximum of 5, and 3 holds "16" with a maximum of 3.
  int Open() {
    DialogDesc d;
    d.onkey = DlgKey;
    d.hook = DlgHook;
    d.onreturn = DlgReturn;
    d.softkeys = {{SK_LEFT, A1251("Выбор"), 0}, {SK_RIGHT, A1251("Назад"), 0}};
    d.header_1251 = A1251("Статус");
    d.rc = patch_input();
    d.header_rc = patch_header();
    std::vector<DialogField> f;
    f.push_back(Label(A1251("Текст:")));
    f.push_back(Text("ab", 5));
    f.push_back(Label(A1251("Приоритет:")));
    f.push_back(Text("16", 3));
    return CreateInputDialog(d, std::move(f));
  }
};

TEST_F(Dialogs, HooksOnFocusDrawAndDestroy) {
  int id = Open();
  EXPECT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(g_hooks, (std::vector<int>{DLG_HOOK_FOCUSED}));
  EXPECT_EQ(GetDialogFocus(id), 1);  // the first text field
  // The cursor starts behind the text "ab".
  EXPECT_EQ(GetDialogCursor(id), 2);
  sim::Render();
  EXPECT_EQ(g_hooks.back(), DLG_HOOK_BEFORE_DRAW);
  bool ok_key = false, label = false;
  for (const std::string& l : sim::ScreenTexts()) {
    ok_key |= l.ends_with(" OK");
    label |= l.ends_with(" Приоритет:");
  }
  EXPECT_TRUE(ok_key);  // the hook's soft key is drawn in the same frame
  EXPECT_TRUE(label);
  int menu = CreateMenu(Desc(), 1);
  CloseScreen(menu);
  // Closing the menu above brings the dialog back to the top. That calls onreturn, which the first
  // opening did not, and then the focus hook again.
  EXPECT_EQ(g_returns, 1);
  EXPECT_EQ(g_hooks.back(), DLG_HOOK_FOCUSED);
  CloseScreen(id);
  EXPECT_EQ(g_hooks.back(), DLG_HOOK_DESTROYED);
  EXPECT_EQ(sim::ScreenCount(), 0);
}

TEST_F(Dialogs, TypingHonoursTheMaximumAndTheCursor) {
  int id = Open();
  // "ab" takes c, d and e; the f is refused because the field is full at 5.
  sim::Type("cdef");  // room for 3 more
  EXPECT_EQ(GetDialogField(id, 1).s, u"abcde");
  sim::Key(LEFT_BUTTON);
  sim::Key(LEFT_BUTTON);
  EXPECT_EQ(GetDialogCursor(id), 3);
  // The cursor is at 3, so the backspace removes the c and leaves the cursor at 2, where the next
  // letter goes in.
  sim::Type("\b");
  EXPECT_EQ(GetDialogField(id, 1).s, u"abde");
  sim::Type("Ж");
  EXPECT_EQ(GetDialogField(id, 1).s, u"abЖde");
  sim::Key(DOWN_BUTTON);  // to the next text field, past the label
  EXPECT_EQ(GetDialogFocus(id), 3);
  // Two backspaces empty "16", and the other two must do nothing.
  sim::Type("\b\b\b\b7");
  EXPECT_EQ(GetDialogField(id, 3).s, u"7");
  sim::Key(UP_BUTTON);
  EXPECT_EQ(GetDialogFocus(id), 1);
  WSHDR longer(10);
  longer.s = u"0123456789";
  SetDialogField(id, 1, longer);  // cut to the field's maximum
  EXPECT_EQ(GetDialogField(id, 1).s, u"01234");
  // A position past the end is brought back to the length, 5.
  SetDialogCursor(id, 99);
  EXPECT_EQ(GetDialogCursor(id), 5);
  // The joystick's left never reached the callback; up and down did.
  EXPECT_EQ(g_dlg_keys, (std::vector<int>{DOWN_BUTTON, UP_BUTTON}));
}

TEST_F(Dialogs, KeysReachTheCallbackAndTheExitCodeFollowsBack) {
  int id = Open();
  sim::Key(GREEN_BUTTON);
  sim::Key(LEFT_SOFT);
  sim::Key(ENTER_BUTTON);
  EXPECT_EQ(g_dlg_keys, (std::vector<int>{GREEN_BUTTON, SK_LEFT, SK_CENTRE}));
  EXPECT_TRUE(IsScreenOnTop(id));
  g_exit_result = -1;  // the callback refuses to leave
  // g_dlg_result is 0, so the key itself passes and its default tries to leave. That makes a
  // second call with DLG_EXIT_CODE, and the -1 given there keeps the dialog open.
  sim::Key(RIGHT_SOFT);
  EXPECT_EQ(std::vector<int>(g_dlg_keys.end() - 2, g_dlg_keys.end()),
            (std::vector<int>{SK_RIGHT, DLG_EXIT_CODE}));
  EXPECT_TRUE(IsScreenOnTop(id));
  g_exit_result = 0;  // 0 lets the default leave
  sim::Key(RED_BUTTON);
  EXPECT_EQ(sim::ScreenCount(), 0);
  EXPECT_EQ(g_hooks.back(), DLG_HOOK_DESTROYED);

  Open();
  g_dlg_result = 1;
  g_dlg_keys.clear();
  sim::Key(GREEN_BUTTON);  // the callback's 1 closes at once
  // Closing through the callback's own result asks no further question: DLG_EXIT_CODE is not sent.
  EXPECT_EQ(g_dlg_keys, (std::vector<int>{GREEN_BUTTON}));
  EXPECT_EQ(sim::ScreenCount(), 0);
}

TEST_F(Dialogs, ALongViewOfLabelsScrollsWithTheFocus) {
  DialogDesc d;
  std::vector<DialogField> f;
  for (int i = 0; i < 30; ++i) f.push_back(Label(("line " + std::to_string(i)).c_str()));
  int id = CreateInputDialog(d, std::move(f));
  auto drawn = [] {
    std::string all;
    for (const std::string& l : sim::ScreenTexts()) all += l + "\n";
    return all;
  };
  sim::Render();
  EXPECT_NE(drawn().find(" line 0\n"), std::string::npos);
  EXPECT_EQ(drawn().find(" line 29\n"), std::string::npos);
  // More presses than the 30 fields: the focus stops at the last one and does not wrap as a menu's
  // cursor does. With only labels in the dialog, the labels themselves take the focus.
  for (int i = 0; i < 40; ++i) sim::Key(DOWN_BUTTON);
  EXPECT_EQ(GetDialogFocus(id), 29);
  sim::Render();
  EXPECT_NE(drawn().find(" line 29\n"), std::string::npos);
  EXPECT_EQ(drawn().find(" line 0\n"), std::string::npos);
  sim::Key(RIGHT_SOFT);  // no key callback: leaving closes
  EXPECT_EQ(sim::ScreenCount(), 0);
}

}  // namespace
