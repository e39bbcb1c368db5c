// The main screen's drawing: background by state, status text and icon,
// log line, logo, and the contact-list rows of the page on display.
#include "ui/main_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "ui/colors.h"
#include "ui/cursor.h"
#include "ui/ui_fixture.h"
#include "xml/ansi_literal.h"

namespace {

using plat::DrawOp;

// The status text is the one drawn at y 27; the status icon sits at (1, 25).
DrawOp StatusText() {
  // Looks through the latest drawing, so a case must draw before asking. When nothing matches, the
  // failure is recorded and an empty operation returned; the case then runs on and may report
  // further mismatches.
  for (const DrawOp& t : uitest::Ops(DrawOp::Text))
    if (t.y1 == 27) return t;
  ADD_FAILURE() << "no status text";
  return DrawOp{};
}

DrawOp StatusIcon() {
  // Row icons start at x 1 as well, so y is needed to tell the status icon from them.
  for (const DrawOp& p : uitest::Ops(DrawOp::Picture))
    if (p.x1 == 1 && p.y1 == 25) return p;
  ADD_FAILURE() << "no status icon";
  return DrawOp{};
}

// The picture folder is set before the screen is created, which is why the cases can expect full
// paths under it. Most pictures do not exist on the simulated disk; a missing one is still
// recorded with its path but has width 0. Cases that depend on sizes write their own files first.
class MainScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ResetAll();
    std::strcpy(PATH_TO_PIC, "4:\\img\\");
    id = MainScreen_Create();
  }
  const std::vector<DrawOp>& Draw() { return sim::Render(); }

  int id = 0;
  uitest::ListBuilder list;
};

TEST_F(MainScreen, CreatedFocusedAndOnTop) {
  EXPECT_TRUE(plat::IsScreenOnTop(id));
  EXPECT_EQ(sim::TopKind(), "main");
}

TEST_F(MainScreen, BackgroundAndTextColourByState) {
  // Two rules meet in this table. A login error decides the colours whatever the link is, so the
  // last row has error colours without a connection. The logo follows the link alone: it shows for
  // no link and while connecting, and goes once the stream is open, even on an error. The list is
  // empty here, as lines would suppress the logo.
  const struct {
    Link cs;
    LoginStep js;
    plat::Color bg, fg;
    bool logo;
  } cases[] = {
      {CS_NONE, JS_NONE, MAINBG_NOT_CONNECTED, MAINFONT_NOT_CONNECTED, true},
      {CS_CONNECTING, JS_NONE, MAINBG_NOT_CONNECTED, MAINFONT_NOT_CONNECTED, true},
      {CS_STREAM_OPEN, JS_AUTH_SENT, MAINBG_CONNECTED, MAINFONT_CONNECTED, false},
      {CS_STREAM_OPEN, JS_ONLINE, MAINBG_CONNECTED, MAINFONT_CONNECTED, false},
      {CS_STREAM_OPEN, JS_AUTH_ERROR, MAINBG_ERROR, MAINFONT_ERROR, false},
      {CS_NONE, JS_ERROR, MAINBG_ERROR, MAINFONT_ERROR, true},
  };
  for (const auto& c : cases) {
    Session_SetLink(c.cs);
    Session_SetLogin(c.js);
    Draw();
    auto rects = uitest::Ops(DrawOp::Rect);
    ASSERT_FALSE(rects.empty());
    // The background has to be the first rectangle, because anything drawn before it would be
    // painted over.
    const DrawOp& bg = rects[0];
    // Corners are inclusive, hence the - 1. The area starts at y 24, so the rows of pixels from 0
    // to 23 are left untouched.
    EXPECT_EQ(std::make_tuple(bg.x1, bg.y1, bg.x2, bg.y2),
              std::make_tuple(0, 24, plat::ScreenW() - 1, plat::ScreenH() - 1));
    EXPECT_EQ(bg.fill, c.bg) << c.cs << "/" << int(c.js);
    EXPECT_EQ(bg.frame, c.bg);
    EXPECT_EQ(StatusText().color, c.fg) << c.cs << "/" << int(c.js);
    bool logo = false;
    for (const DrawOp& p : uitest::Ops(DrawOp::Picture))
      if (p.path == "4:\\img\\Tavik_logo.png" && p.x1 == 0 && p.y1 == 70) logo = true;
    EXPECT_EQ(logo, c.logo) << c.cs << "/" << int(c.js);
  }
  // With equal colours the status text would vanish into its background exactly when there is an
  // error to show.
  EXPECT_NE(MAINFONT_ERROR, MAINBG_ERROR);
}

TEST_F(MainScreen, StatusTextAndIcon) {
  Contact* ann = list.AddContact("ann@a.example", "Ann");
  list.AddResource(ann, "phone", PRES_ONLINE);
  Contact* bob = list.AddContact("bob@b.example", "Bob");
  Resource* bob_r = list.AddResource(bob, std::nullopt, PRES_UNAVAILABLE);
  virt_buffer_len = 1234;
  My_Presence = PRES_AWAY;
  Draw();
  DrawOp status = StatusText();
  // The counts are online entries over all entries: Ann is online and Bob is not, giving 1/2. The
  // number after IN: is virt_buffer_len.
  EXPECT_EQ(status.utf8, "(1/2) IN:1234");
  EXPECT_EQ(status.x1, 2);  // missing picture: width 0
  EXPECT_EQ(std::make_tuple(status.x2, status.y2),
            std::make_tuple(plat::ScreenW() - 4, plat::ScreenH() - 20));
  EXPECT_EQ(StatusIcon().path, "4:\\img\\away.png");

  uitest::WritePng("4:\\img\\message.png", 12, 11);
  // Bob's unread messages put their number in front of the counts, and the message picture
  // replaces the one for the own presence.
  CList_SetUnread(bob_r, 3);
  Draw();
  status = StatusText();
  EXPECT_EQ(status.utf8, "3(1/2) IN:1234");
  // The text starts 2 pixels after the icon's width: 12 + 2 = 14, against 0 + 2 above where the
  // picture was missing.
  EXPECT_EQ(status.x1, 14);
  EXPECT_EQ(StatusIcon().path, "4:\\img\\message.png");
}

// logmsg and the logo are drawn while not online, but never over lines of
// the list: with lines shown, the last line of logmsg joins the counts.
TEST_F(MainScreen, LogLineUnlessOnline) {
  Session_SetLink(CS_CONNECTING);
  Session_SetLogin(JS_NONE);
  // The log text is held in Windows-1251, while the drawing is compared in UTF-8. It has two lines
  // so that the case can tell the whole text from its last line.
  logmsg_set(A1251("Send DNR...\nВход..."));
  // Both helpers read the latest drawing each time they are called, so the same helper gives a new
  // answer after the next Draw.
  auto has_logo = [] {
    for (const DrawOp& p : uitest::Ops(DrawOp::Picture))
      if (p.path.find("Tavik_logo") != std::string::npos) return true;
    return false;
  };
  auto text_at = [](const std::string& utf8, int y) {
    for (const DrawOp& t : uitest::Ops(DrawOp::Text))
      if (t.utf8 == utf8 && t.y1 == y) return true;
    return false;
  };
  Draw();  // an empty list: logmsg below the counts, and the logo
  EXPECT_TRUE(text_at("Send DNR...\nВход...", plat::FontHeight(8) + 29));
  EXPECT_TRUE(has_logo());

  // One line in the list is enough to remove the separate log text and the logo. Only the last log
  // line survives, after the counts and two spaces.
  Contact* ann = list.AddContact("ann@a.example", "Ann");
  list.AddResource(ann, "phone", PRES_ONLINE);
  Draw();
  EXPECT_FALSE(text_at("Send DNR...\nВход...", plat::FontHeight(8) + 29));
  EXPECT_FALSE(has_logo());
  EXPECT_TRUE(text_at("(1/1) IN:0  Вход...", 27));

  Session_SetLink(CS_STREAM_OPEN);
  Session_SetLogin(JS_ONLINE);
  My_Presence = PRES_DND;
  Draw();
  for (const DrawOp& t : uitest::Ops(DrawOp::Text))
    EXPECT_EQ(t.utf8.find("Вход..."), std::string::npos) << t.utf8;
  // Drawing has a side effect while online: it replaces logmsg with the own presence. The presence
  // was changed after the login step, so the new text can only come from this drawing.
  EXPECT_STREQ(logmsg, "Self=dnd");
}

TEST_F(MainScreen, RowsColoursAndCursor) {
  Contact* ann = list.AddContact("ann@a.example", "Ann");
  list.AddResource(ann, "phone", PRES_ONLINE);
  Contact* bob = list.AddContact("bob@b.example", "Bob");
  Resource* bob_r = list.AddResource(bob, std::nullopt, PRES_AWAY, ENTRY_BARE, 2);
  Contact* carl = list.AddContact("carl@c.example", "Carl");
  list.AddResource(carl, std::nullopt, PRES_UNAVAILABLE, ENTRY_BARE);
  Contact* dan = list.AddContact("dan@d.example", "Dan");
  list.AddResource(dan, "pc", PRES_XA);
  CursorPos = 2;
  Draw();

  const int r = plat::FontHeight(8) + 2;
  const int W = plat::ScreenW();
  // The page size comes from screen and font height. With a height of 320 and rows of 16, for
  // example, it is 315 / 16 - 2 = 17.
  EXPECT_EQ(N_cont_disp, (plat::ScreenH() - 5) / r - 2);
  EXPECT_EQ(N_Disp_Contacts, 4);
  EXPECT_EQ(ActiveContact, bob_r);

  auto rows = uitest::RowRects();
  ASSERT_EQ(rows.size(), 4u);
  // Colours alternate by place on the page. The cursor's row uses up its turn, so row 2 hides a
  // CONTACT_BG_1 and row 3 is CONTACT_BG_0 again.
  const plat::Color fills[] = {CONTACT_BG_0, CURSOR, CONTACT_BG_0, CONTACT_BG_1};
  const plat::Color frames[] = {CONTACT_BG_0, CURSOR_BORDER, CONTACT_BG_0, CONTACT_BG_1};
  for (int k = 0; k < 4; ++k) {
    // Rows join without gap or overlap. With r = 16 the first has y = 45 and covers 46 to 61, and
    // the second starts at 62.
    const int y = (k + 1) * r + 29;
    EXPECT_EQ(std::make_tuple(rows[k].x1, rows[k].y1, rows[k].x2, rows[k].y2),
              std::make_tuple(0, y + 1, W - 1, y + r))
        << k;
    EXPECT_EQ(rows[k].fill, fills[k]) << k;
    EXPECT_EQ(rows[k].frame, frames[k]) << k;
  }

  auto texts = uitest::RowTexts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].utf8, "Ann/phone");
  EXPECT_EQ(texts[0].color, PRES_COLORS[PRES_ONLINE]);
  EXPECT_EQ(texts[1].utf8, "Bob");
  // Unread messages win over the presence colour: Bob is away, but his line does not get the
  // colour for that.
  EXPECT_EQ(texts[1].color, CLIST_F_COLOR_0);  // unread
  EXPECT_EQ(texts[2].utf8, "Carl");
  EXPECT_EQ(texts[2].color, PRES_COLORS[PRES_UNAVAILABLE]);
  EXPECT_EQ(texts[3].utf8, "Dan/pc");
  EXPECT_EQ(texts[3].color, PRES_COLORS[PRES_XA]);
  // The text begins one pixel below the top edge of its row's rectangle and shares its right and
  // bottom edges.
  EXPECT_EQ(std::make_tuple(texts[0].y1, texts[0].x2, texts[0].y2),
            std::make_tuple(r + 29 + 2, W - 1, r + 29 + r));
}

TEST_F(MainScreen, HiddenOfflineLinesExceptUnread) {
  Contact* ann = list.AddContact("ann@a.example", "Ann");
  list.AddResource(ann, "phone", PRES_UNAVAILABLE);
  Contact* bob = list.AddContact("bob@b.example", "Bob");
  list.AddResource(bob, std::nullopt, PRES_UNAVAILABLE, ENTRY_BARE, 1);
  Contact* carl = list.AddContact("carl@c.example", "Carl");
  list.AddResource(carl, std::nullopt, PRES_ONLINE);
  Display_Offline = 0;
  Draw();
  auto texts = uitest::RowTexts();
  // Ann and Bob are both offline. Ann's line is dropped, while Bob's stays because of his one
  // unread message.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].utf8, "Bob");
  EXPECT_EQ(texts[0].color, CLIST_F_COLOR_0);
  EXPECT_EQ(texts[1].utf8, "Carl");
  EXPECT_EQ(N_Disp_Contacts, 1);  // the unread offline line is not counted
  bool system_icon = false;
  for (const DrawOp& p : uitest::Ops(DrawOp::Picture))
    if (p.path == "4:\\img\\system.png") system_icon = true;
  EXPECT_TRUE(system_icon);
}

TEST_F(MainScreen, ClosedGroupShowsHeaderOnly) {
  Contact* me = list.AddContact("me@a.example", "(Me)");
  list.AddResource(me, "Tavik", PRES_ONLINE);
  Contact* hdr = list.AddGroupHeader("Work", 1);
  Contact* ann = list.AddContact("ann@a.example", "Ann", SUBSCR_BOTH, 1);
  list.AddResource(ann, "phone", PRES_ONLINE);
  CList_SetShown(hdr, 0);
  CList_SetShown(ann, 0);
  // The group's members are hidden but the header line remains, so two rows are left: the own
  // entry and Work.
  Draw();
  auto texts = uitest::RowTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].utf8, "Work");
  bool groupoff = false;
  // The limit is y 59, where the second row begins if rows are 15 pixels high. It keeps a picture
  // on the first row from passing as the header's.
  for (const DrawOp& p : uitest::Ops(DrawOp::Picture))
    if (p.path == "4:\\img\\groupoff.png" && p.y1 > 2 * 15 + 29) groupoff = true;
  EXPECT_TRUE(groupoff);
}

TEST_F(MainScreen, LinesCutToTwentyCharacters) {
  Contact* room = list.AddContact("room@conf.example", "room@conf.example", SUBSCR_BOTH, 129);
  list.AddResource(room, std::nullopt, PRES_ONLINE, ENTRY_ROOM);
  list.AddResource(room, "a_very_long_nickname_indeed", PRES_ONLINE, ENTRY_OCCUPANT);
  list.AddResource(room, "bob", PRES_ONLINE, ENTRY_OCCUPANT);
  Contact* ann = list.AddContact("ann@a.example", "Анна Каренина");
  list.AddResource(ann, "телефон", PRES_ONLINE);
  Draw();
  auto texts = uitest::RowTexts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].utf8, "room@conf.example");
  // Occupants are listed by nickname alone, without the room's name, and the cut leaves exactly
  // the first 20 characters.
  EXPECT_EQ(texts[1].utf8, "a_very_long_nickname");
  EXPECT_EQ(texts[2].utf8, "bob");
  // The limit covers the joined text: 13 characters of name, the slash and 6 of the resource make
  // 20. Characters are counted, not UTF-8 bytes, of which a Cyrillic letter takes two.
  EXPECT_EQ(texts[3].utf8, "Анна Каренина/телефо");
}

TEST_F(MainScreen, CutNeverSplitsSurrogatePair) {
  plat::WSHDR ws = plat::AllocWS(64);
  // In UTF-16 the 19 letters fill units 1 to 19 and the emoji takes units 20 and 21. A cut after
  // 20 units would leave half a pair, so the whole emoji must stay and the result is 21 units
  // long.
  plat::utf8_2ws(ws, "abcdefghijklmnopqrs\xF0\x9F\x98\x80xyz", 64);  // emoji is char 20
  CList_CutLine(ws, CLIST_LINE_CHARS);
  EXPECT_EQ(plat::ws_2utf8(ws, 100), "abcdefghijklmnopqrs\xF0\x9F\x98\x80");
  // A text below the limit must come back unchanged, without padding.
  plat::utf8_2ws(ws, "short", 64);
  CList_CutLine(ws, CLIST_LINE_CHARS);
  EXPECT_EQ(plat::ws_2utf8(ws, 100), "short");
}

TEST_F(MainScreen, IconCentredInRowAndTextAfterIt) {
  uitest::WritePng("4:\\img\\online.png", 12, 11);
  uitest::WritePng("4:\\img\\away.png", 10, 20);
  Contact* ann = list.AddContact("ann@a.example", "Ann");
  list.AddResource(ann, std::nullopt, PRES_ONLINE);
  Contact* bob = list.AddContact("bob@b.example", "Bob");
  list.AddResource(bob, std::nullopt, PRES_AWAY);
  Draw();
  const int r = plat::FontHeight(8) + 2;
  std::vector<DrawOp> row_pics;
  for (const DrawOp& p : uitest::Ops(DrawOp::Picture))
    if (p.y1 > 29) row_pics.push_back(p);
  ASSERT_EQ(row_pics.size(), 2u);
  EXPECT_EQ(row_pics[0].x1, 1);
  EXPECT_EQ(row_pics[0].y1, r + 29 + (r - 11) / 2);
  // Taller than the row: the halving rounds towards minus infinity.
  const int d = r - 20;
  // C++ division rounds towards zero, so a negative difference needs its own formula. With r = 15,
  // d is -5: plain division gives -2, while -((5 + 1) / 2) gives the wanted -3.
  const int floor_half = (d >= 0) ? d / 2 : -((-d + 1) / 2);
  EXPECT_EQ(row_pics[1].y1, 2 * r + 29 + floor_half);
  auto texts = uitest::RowTexts();
  ASSERT_EQ(texts.size(), 2u);
  // The text follows the width of its own row's icon plus 2, so 12 gives 14 and 10 gives 12. Texts
  // of different rows therefore need not line up.
  EXPECT_EQ(texts[0].x1, 14);
  EXPECT_EQ(texts[1].x1, 12);
}

TEST_F(MainScreen, SecondPageStartsAlternationAfresh) {
  for (int i = 1; i <= 25; ++i) {
    Contact* c = list.AddContact("c" + std::to_string(i) + "@x.example", "c" + std::to_string(i));
    list.AddResource(c, std::nullopt, PRES_ONLINE);
  }
  Draw();
  const int P = N_cont_disp;
  // There must be a second page, and it needs at least three lines for the colour checks below.
  ASSERT_GT(P, 0);
  ASSERT_LT(P, 25);
  EXPECT_EQ(uitest::RowTexts().size(), static_cast<size_t>(P));
  // Page and cursor are set together, as drawing takes the rows from Active_page and marks the one
  // that matches CursorPos. P + 2 is the second line of page 2; with P = 15 the page starts at c16
  // and the cursor is on c17.
  Active_page = 2;
  CursorPos = P + 2;
  Draw();
  auto texts = uitest::RowTexts();
  ASSERT_EQ(texts.size(), static_cast<size_t>(std::min(25 - P, P)));
  EXPECT_EQ(texts[0].utf8, "c" + std::to_string(P + 1));
  auto rows = uitest::RowRects();
  // The alternation counts from the first row of the page, not of the list, so page 2 begins with
  // CONTACT_BG_0 whether P is odd or even.
  EXPECT_EQ(rows[0].fill, CONTACT_BG_0);
  EXPECT_EQ(rows[1].fill, CURSOR);
  EXPECT_EQ(rows[2].fill, CONTACT_BG_0);
  EXPECT_EQ(ActiveContact->jid(), "c" + std::to_string(P + 2) + "@x.example");
}

TEST_F(MainScreen, EmptyListDrawsNoRowsAndKeepsCounts) {
  // The 7 is a marker: with an empty list drawing leaves N_Disp_Contacts as it was, so code that
  // reads it cannot rely on 0 here. The status text has its own counts and does show zeros.
  N_Disp_Contacts = 7;
  Draw();
  EXPECT_TRUE(uitest::RowRects().empty());
  EXPECT_EQ(N_Disp_Contacts, 7);
  EXPECT_EQ(StatusText().utf8, "(0/0) IN:0");
}

TEST_F(MainScreen, UnreadTotal) {
  Contact* ann = list.AddContact("ann@a.example", "Ann");
  list.AddResource(ann, "a", PRES_ONLINE, ENTRY_RESOURCE, 2);
  list.AddResource(ann, "b", PRES_UNAVAILABLE, ENTRY_RESOURCE, 5);
  Contact* bob = list.AddContact("bob@b.example", "Bob");
  list.AddResource(bob, std::nullopt, PRES_ONLINE, ENTRY_BARE, 1);
  // The sum is 2 + 5 + 1: two entries of one contact are added up, and the offline one counts as
  // well. No drawing is needed for it.
  EXPECT_EQ(CList_GetUnreadMessages(), 8);
}

}  // namespace
