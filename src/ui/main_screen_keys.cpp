// The main screen's keys, as a table of (event kind, key code, action).
// Results: 1 closes the screen, 0 handled (redraw), -1 handled (nothing more).
#include <iterator>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "core/connection.h"
#include "core/session_control.h"
#include "core/session_hooks.h"
#include "queries/info.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "ui/alerts.h"
#include "ui/main_menu.h"
#include "ui/main_screen.h"

// Turns key events into actions on the main screen. mGUI_onKey hands each event to the kKeys
// table, whose small functions move the cursor, open menus and dialogs or act on ActiveContact,
// the entry recorded by the last drawing. That pointer may be null, so the actions that use it
// test it first. Chat and editor are reached through the two hooks here, which are tested too.
void (*MainScreen_OpenChat)(Resource* r) = nullptr;
void (*MainScreen_OpenEditor)(Resource* r) = nullptr;

namespace {

constexpr int KEY_HASH = '#';
constexpr int KEY_STAR = '*';

void SignalTaskSwitcher() { plat::SendIpc("XTask", "Tavik", 1); }

void ToggleVibra() { Is_Vibra_Enabled = Is_Vibra_Enabled == 0 ? 1 : 0; }

// Returns -1, not 0 as LongStar does, since nothing drawn on this screen changes.
int LongHash() {
  SignalTaskSwitcher();
  if (plat::IsKeypadUnlocked()) plat::LockKeypad();
  return -1;
}

int LongStar() {
  SignalTaskSwitcher();
  ToggleVibra();
  return 0;
}

int Up() { CList_MoveCursorUp(); return 0; }
int Down() { CList_MoveCursorDown(); return 0; }
int Home() { CList_MoveCursorHome(); return 0; }
int End() { CList_MoveCursorEnd(); return 0; }
int NextUnread() { nextUnread(); return 0; }
int Star() { ToggleVibra(); return 0; }
int Zero() { CList_ToggleOfflineDisplay(); return 0; }
int Quit() { DisplayQuitQuery(); return 0; }
int State() { Disp_State(); return 0; }
int Info() { if (ActiveContact) CList_Display_Popup_Info(ActiveContact); return 0; }
int MainMenu() { MM_Show(); return 0; }
// Closing runs in the worker, so the key handler does not wait for it.
int CloseConnection() { plat::RunInWorker(end_socket); return 0; }

// Reconnects only when there is neither a link nor a socket, so a connection under way is not
// started twice. The editor needs an open stream, a finished login and an entry that is not a
// group header.
int Green() {
  if (Session().link == CS_NONE && Session().sock == -1) Do_Reconnect();
  if (Session().link == CS_STREAM_OPEN && Session().login == JS_ONLINE && ActiveContact &&
      ActiveContact->kind != ENTRY_GROUP && MainScreen_OpenEditor)
    MainScreen_OpenEditor(ActiveContact);
  return 0;
}

int Centre() {
  Resource* r = ActiveContact;
  if (!r) return 0;
  // The contact that holds the cursor's entry: a lookup by JID would not
  // answer for a group header.
  Contact* c = CList_ContactOfEntry(r);
  if (!c) return 0;
  // The first entry's kind marks a group contact: the key then opens or closes the group. For
  // other contacts the chat receives the exact entry under the cursor, not the contact's first
  // one.
  if (c->resources && c->resources->kind == ENTRY_GROUP) {
    CList_ToggleVisibilityForGroup(c->group_id);
    SMART_REDRAW();
  } else if (MainScreen_OpenChat) {
    MainScreen_OpenChat(r);
  }
  return 0;
}

constexpr plat::KeyBinding kKeys[] = {
    {plat::LONG_PRESS, KEY_HASH, LongHash},
    {plat::LONG_PRESS, KEY_STAR, LongStar},
    {plat::LONG_PRESS, '2', Up},
    {plat::LONG_PRESS, plat::UP_BUTTON, Up},
    {plat::LONG_PRESS, '8', Down},
    {plat::LONG_PRESS, plat::DOWN_BUTTON, Down},

    {plat::KEY_DOWN, plat::LEFT_SOFT, MainMenu},
    {plat::KEY_DOWN, plat::RIGHT_SOFT, Quit},
    {plat::KEY_DOWN, plat::GREEN_BUTTON, Green},
    {plat::KEY_DOWN, plat::ENTER_BUTTON, Centre},
    {plat::KEY_DOWN, KEY_HASH, NextUnread},
    {plat::KEY_DOWN, KEY_STAR, Star},
    {plat::KEY_DOWN, '0', Zero},
    {plat::KEY_DOWN, '1', Home},
    {plat::KEY_DOWN, '2', Up},
    {plat::KEY_DOWN, plat::UP_BUTTON, Up},
    {plat::KEY_DOWN, '4', [] { Enter_Support_Room(); return 0; }},  // the built-in support room
    {plat::KEY_DOWN, '5', Info},
    {plat::KEY_DOWN, '6', State},
    {plat::KEY_DOWN, '7', CloseConnection},
    {plat::KEY_DOWN, '8', Down},
    {plat::KEY_DOWN, plat::DOWN_BUTTON, Down},
    {plat::KEY_DOWN, '9', End},
};

}  // namespace

// A pending quit is tested before the table, so the next key of any kind closes the screen and
// runs no action.
int mGUI_onKey(plat::Screen*, const plat::KeyEvent& ev) {
  if (Quit_Required) return 1;
  return plat::RunKeyBinding(kKeys, ev);
}
