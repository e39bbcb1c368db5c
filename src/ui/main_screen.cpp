// The main screen: drawing of the connection state, the status text, the
// log line and the paged contact list. Keys are in main_screen_keys.cpp,
// cursor movement in cursor.cpp.
#include "ui/main_screen.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "ui/colors.h"
#include "ui/status_icons.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

// Paints the whole screen anew on each redraw: a background coloured by the session, then one page
// of contact rows, then the status icon and counts. The row pass also feeds the cursor and the
// keys: it sets the page size, the line count and ActiveContact, so a cursor move reaches
// ActiveContact only with the next drawing. The status buffer in main_gui lives from mGUI_onCreate
// to mGUI_onClose; without it the redraw uses a local one.
plat::Color lineColor;
plat::Color borderColor;

namespace {

// The screen's own record: the 256-character status text buffer.
struct MainGui {
  std::optional<plat::WSHDR> status;
};

constexpr size_t kStatusChars = 256;
constexpr size_t kNameChars = 128;  // each of display_name and resource

MainGui main_gui;

void kill_data(plat::Screen* s) {
  if (s && s->user == &main_gui) main_gui = MainGui{};
}

int method_zero() { return 0; }

bool NotConnected() {
  return Session().link == CS_NONE || Session().link == CS_CONNECTING;
}

// Floor division for the icon's vertical centring (an icon may be taller
// than the row).
int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

const plat::ScreenMethods maingui_methods = {
    mGUI_onRedraw, mGUI_onCreate, mGUI_onClose, mGUI_onFocus,
    mGUI_onUnfocus, mGUI_onKey, kill_data, method_zero, method_zero,
};

int MainScreen_Create() {
  main_gui = MainGui{};
  plat::Rect rc{0, 0, plat::ScreenW() - 1, plat::ScreenH() - 1};
  return plat::CreateScreen(rc, &maingui_methods, &main_gui, "main");
}

int mGUI_onCreate(plat::Screen* s) {
  main_gui.status = plat::AllocWS(kStatusChars);
  s->state = plat::SCREEN_CREATED;
  return 0;
}

void mGUI_onClose(plat::Screen* s) {
  main_gui.status.reset();
  s->state = plat::SCREEN_CLOSED_STATE;
}

void mGUI_onFocus(plat::Screen* s) {
  plat::IdleTimerOff();
  s->state = plat::SCREEN_FOCUSED;
}

// Only a focused screen falls back to created, so a closed one keeps its closed state if an
// unfocus follows.
void mGUI_onUnfocus(plat::Screen* s) {
  if (s->state == plat::SCREEN_FOCUSED) s->state = plat::SCREEN_CREATED;
}

int CList_GetUnreadMessages() { return CList_UnreadTotal(); }

void MainScreen_RoomAdded() { plat::ShowMSG(1, A1251("Conference created OK")); }

// A JID that cannot be converted gives no notice.
void MainScreen_PartyAdded(const char* bare_jid) {
  if (auto ansi = convUTF8_to_ANSI_STR(bare_jid)) plat::ShowMSG(1, ansi->c_str());
}

// Counts a surrogate pair as one character but two units, then cuts by units. With chars = 2, the
// text "A", a pair, "B" takes units to 1 and then 3, so the pair stays whole. A lone surrogate
// counts as one character, and a shorter text is left uncut.
void CList_CutLine(plat::WSHDR& ws, size_t chars) {
  size_t units = 0;
  for (size_t n = 0; n < chars && units < ws.s.size(); ++n) {
    char16_t u = ws.s[units];
    bool pair = u >= 0xD800 && u <= 0xDBFF && units + 1 < ws.s.size() &&
                ws.s[units + 1] >= 0xDC00 && ws.s[units + 1] <= 0xDFFF;
    units += pair ? 2 : 1;
  }
  plat::CutWSTR(ws, units);
}

// The text of one list line: the nick for an occupant, the name alone for
// an entry without resource name, else "name/resource"; cut to 20.
static void LineText(plat::WSHDR& out, const Contact* c, const Resource* r) {
  plat::WSHDR name = plat::AllocWS(kNameChars);
  plat::utf8_2ws(name, c->display_name, kNameChars);
  if (!r->resource) {
    plat::wstrcpy(out, name);
  } else {
    plat::WSHDR res = plat::AllocWS(kNameChars);
    plat::utf8_2ws(res, *r->resource, kNameChars);
    if (r->kind == ENTRY_OCCUPANT)
      plat::wstrcpy(out, res);
    else
      plat::wsprintf(out, "%w/%w", name, res);
  }
  CList_CutLine(out, CLIST_LINE_CHARS);
}

static bool IsVisibleLine(const Contact* c, const Resource* r) {
  // An unread entry is drawn even when it is unavailable and offline lines are hidden. A header
  // skips the test of shown, or a closed group would lose the line that opens it.
  bool present = r->presence != PRES_UNAVAILABLE || Display_Offline || r->unread != 0;
  bool open = r->kind == ENTRY_GROUP || c->shown == 1;
  return present && open;
}

void CList_RedrawCList() {
  const int W = plat::ScreenW();
  const int H = plat::ScreenH();
  const int r_h = plat::FontHeight(plat::FONT_SMALL) + 2;
  // Set before the empty-list return, so the page size is known even without contacts. With H =
  // 320 and a font height of 18, r_h is 20 and the page holds 315 / 20 - 2 = 13 lines.
  N_cont_disp = (H - 5) / r_h - 2;
  if (!cltop) return;

  plat::SchedLock lock;
  N_Disp_Contacts =
      Display_Offline ? CList_GetNumberOfUsers_Visible() : CList_GetNumberOfOnlineUsers();
  const int P = N_cont_disp;
  const int first = (Active_page - 1) * P;  // lines before the page
  const int last = Active_page * P;
  plat::WSHDR text = plat::AllocWS(2 * kNameChars + 1);
  bool odd = true;  // the first row drawn takes CONTACT_BG_0
  int i = 0;
  for (const Contact* c = cltop.get(); c && i <= last; c = c->next.get()) {
    for (Resource* r = c->resources.get(); r; r = r->next.get()) {
      if (!IsVisibleLine(c, r)) continue;
      // Leaves i at last + 1, which ends the outer loop too: contacts past the page are not
      // walked.
      if (++i > last) break;
      if (i <= first) continue;
      const int k = i - first;
      const int y = k * r_h + 29;
      if (i == CursorPos) {
        ActiveContact = r;
        lineColor = CURSOR;
        borderColor = CURSOR_BORDER;
      } else {
        lineColor = borderColor = odd ? CONTACT_BG_0 : CONTACT_BG_1;
      }
      // Flips on the cursor's row as well, so the other rows keep their colours wherever the
      // cursor stands on the page.
      odd = !odd;
      plat::DrawRect(0, y + 1, W - 1, y + r_h, borderColor, lineColor);

      LineText(text, c, r);
      const std::string icon = Roster_getIcon(c, r);
      const int ih = Roster_getIconHeight(icon);
      const int iw = Roster_getIconWidth(icon);
      Roster_DrawIcon(1, y + FloorHalf(r_h - ih), icon);
      // Unread takes precedence over presence, and a presence beyond the table gets the
      // unavailable colour instead of an index past PRES_COLORS.
      plat::Color fg = r->unread != 0 ? CLIST_F_COLOR_0
                       : r->presence < PRES_COUNT ? PRES_COLORS[r->presence]
                                                  : PRES_COLORS[PRES_UNAVAILABLE];
      plat::DrawText(text, iw + 2, y + 2, W - 1, y + r_h, plat::FONT_SMALL, 0, fg);
    }
  }
  if (Session().login == JS_ONLINE) {
    const char* pres = My_Presence < PRES_COUNT ? PRESENCES[My_Presence] : "";
    std::string self = "Self=";
    self += pres;
    logmsg_set(self.c_str());
  }
}

void mGUI_onRedraw(plat::Screen*) {
  const int W = plat::ScreenW();
  const int H = plat::ScreenH();
  plat::Color bg = MAINBG_NOT_CONNECTED, fg = MAINFONT_NOT_CONNECTED;
  if (Session().link == CS_STREAM_OPEN) {
    bg = MAINBG_CONNECTED;
    fg = MAINFONT_CONNECTED;
  }
  if (Session().login == JS_AUTH_ERROR || Session().login == JS_ERROR) {
    bg = MAINBG_ERROR;
    fg = MAINFONT_ERROR;
  }
  plat::DrawRect(0, plat::STATUS_BAR_H, W - 1, H - 1, bg, bg);

  // Comes after the background, which would cover the rows, and before list_shown below, which
  // reads the line count set here.
  CList_RedrawCList();

  plat::WSHDR local = plat::AllocWS(kStatusChars);
  plat::WSHDR& status = main_gui.status ? *main_gui.status : local;
  plat::WSHDR log = plat::AllocWS(LOGMSG_SIZE);
  int unread;
  {
    // CList_GetUnreadMessages takes no lock itself; this one spans the three counts and the copy
    // of the log.
    plat::SchedLock lock;
    unread = CList_GetUnreadMessages();
    const int online = CList_GetNumberOfOnlineUsers();
    const int all = CList_GetNumberOfUsers();
    if (unread == 0)
      plat::wsprintf(status, "(%d/%d) IN:%d", online, all, virt_buffer_len.load());
    else
      plat::wsprintf(status, "%d(%d/%d) IN:%d", unread, online, all, virt_buffer_len.load());
    plat::str_2ws(log, std::string_view(logmsg, strnlen(logmsg, LOGMSG_SIZE)),
                  LOGMSG_SIZE);
  }

  const std::string icon = Roster_getIconByStatus(unread ? ICON_STATUS_UNREAD : My_Presence.load());
  Roster_DrawIcon(1, 25, icon);
  const int w = Roster_getIconWidth(icon);

  // Over lines of the list nothing is drawn: while the session is not
  // online the login's progress then shows as the last line of logmsg
  // beside the counts, and the logo only on an empty list.
  const bool list_shown = N_Disp_Contacts > 0;
  const bool online = Session().login == JS_ONLINE;
  if (!online && list_shown) {
    // Takes what follows the last newline: "a\nb" gives last = 1 and the text "b". Without a
    // newline the whole log is used.
    size_t last = log.s.rfind(u'\n');
    plat::WSHDR line = plat::AllocWS(kStatusChars + LOGMSG_SIZE);
    line.s = status.s + u"  " + log.s.substr(last == std::u16string::npos ? 0 : last + 1);
    plat::DrawText(line, w + 2, 27, W - 4, H - 20, plat::FONT_SMALL, 0, fg);
  } else {
    plat::DrawText(status, w + 2, 27, W - 4, H - 20, plat::FONT_SMALL, 0, fg);
  }
  if (!online && !list_shown) {
    const int f = plat::FontHeight(plat::FONT_SMALL);
    plat::DrawText(log, 1, f + 29, W - 4, H - 20, plat::FONT_SMALL, 0, fg);
  }
  if (NotConnected() && !list_shown)
    plat::DrawPicture(0, 70, Roster_PicturePath("Tavik_logo").c_str());
}

void MainScreen_Reset() {
  main_gui = MainGui{};
  Cursor_Reset();
  lineColor = plat::Color{};
  borderColor = plat::Color{};
  // Once cleared, the keys open neither chat nor editor until the application sets the hooks
  // again.
  MainScreen_OpenChat = nullptr;
  MainScreen_OpenEditor = nullptr;
}
