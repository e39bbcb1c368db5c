// The wiring of every module. Interface context, at start-up.
#include "app/wiring.h"

#include "app/main_task.h"
#include "conference/muc.h"
#include "conference/muc_presence.h"
#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "contacts/presence.h"
#include "contacts/roster.h"
#include "contacts/roster_store.h"
#include "core/client_state.h"
#include "core/connection.h"
#include "core/dispatch.h"
#include "core/iq.h"
#include "core/login.h"
#include "core/session_control.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "core/stream_mgmt.h"
#include "core/tls_session.h"
#include "messaging/messages.h"
#include "messaging/outbox.h"
#include "platform/platform.h"
#include "queries/bookmarks.h"
#include "queries/caps.h"
#include "queries/info.h"
#include "queries/ping.h"
#include "queries/server_features.h"
#include "queries/version.h"
#include "ui/alerts.h"
#include "ui/contact_menu.h"
#include "ui/cursor.h"
#include "ui/main_menu.h"
#include "ui/main_screen.h"
#include "ui/roster_dialogs.h"
#include "ui/status_menu.h"
#include "xml/xml_parser.h"

namespace {

// Only the main screen and the chat window are redrawn on a session change.
void SmartRedraw() {
  // Both screens are looked up under one hold of the lock, and the redraw waits until it is
  // released. Message_gui_ID is 0 while no chat window is open, hence the test before it is used.
  bool on_top;
  {
    plat::SchedLock lock;
    on_top = plat::IsScreenOnTop(maingui_id) ||
             (Message_gui_ID != 0 && plat::IsScreenOnTop(Message_gui_ID));
  }
  if (on_top) plat::RedrawTop();
}

void OnFullReconnect() {
  // The timer is stopped whether or not the stream can be resumed, so this stays ahead of the
  // early return.
  plat::TimerStop(&TMR_Send_Presence);
  // A stream the server keeps for resumption keeps its rooms, bookmarks
  // and the cursor on the list; they go if it cannot be resumed
  // (OnResumeFailed).
  if (SM_CanResume()) return;
  Cursor_ToFirstLine();
  // Both take the scheduler lock themselves.
  MUCList_Destroy();
  KillBMList();
}

// Nobody's presence is known without a connection; the next login brings
// it back. A stream that can be resumed keeps what was known.
void OnConnectionLost() {
  if (!SM_CanResume()) CList_MarkAllOffline();
  Vibrate(4);
  Outbox_ConnectionLost();
}

// Does the clearing that OnFullReconnect and OnConnectionLost skip while SM_CanResume() holds: the
// cursor goes home, contacts go offline, and rooms and bookmarks are released.
void OnResumeFailed() {
  Cursor_ToFirstLine();
  CList_MarkAllOffline();
  MUCList_Destroy();
  KillBMList();
  // The outbox follows as a worker job, not as part of this call, so nothing here may count on its
  // result.
  plat::RunInWorker(Outbox_ResumeFailed);
}

}  // namespace

// tavik_main calls this after the settings are loaded and before it creates the main task, so the
// hooks are in place when maincsm_oncreate starts the connection. The hooks are plain assignments:
// a second call sets the same targets again.
void App_Register() {
  session_hooks.redraw = SmartRedraw;
  // The hook holds a single function, so a lambda runs both modules' login steps, the roster's
  // first. Another module that needs the login event has to be added here, since assigning the
  // hook again would replace these two.
  session_hooks.logged_in = [] {
    Roster_OnLoggedIn();
    ServerFeatures_OnLoggedIn();
  };
  session_hooks.full_reconnect = OnFullReconnect;
  session_hooks.connection_lost = OnConnectionLost;
  session_hooks.online = Outbox_Flush;
  session_hooks.sent_progress = Outbox_Progress;
  session_hooks.resume_failed = OnResumeFailed;
  Presence_JoinedRooms = MUCList_RoomNicks;
  Presence_Room = Muc_OnPresence;
  Presence_HashedCaps = Caps_OwnElement;
  Presence_Seen = Caps_OnPresence;
  Conversation_History = Add2History;
  CList_EntryReplaced = Messaging_EntryReplaced;
  CList_ContactRemoved = Messaging_ContactRemoved;
  roster_hooks.request = RosterUi_ShowRequest;
  roster_hooks.answered = RosterUi_ShowAnswer;
  CList_EntryHeld = Messaging_EntryHeld;
  clist_view_hooks.cursor_home = Cursor_ToFirstLine;
  clist_view_hooks.entry_replaced = Cursor_EntryReplaced;
  clist_view_hooks.cleared = Cursor_ListCleared;
  clist_view_hooks.holds = Cursor_Holds;
  clist_view_hooks.offline_toggled = Cursor_OfflineToggled;
  clist_view_hooks.room_added = MainScreen_RoomAdded;
  clist_view_hooks.party_added = MainScreen_PartyAdded;
  MainScreen_OpenChat = Display_Message_List;
  // Init_Message takes a second argument that the hook does not pass on; the lambda fills it with
  // null.
  MainScreen_OpenEditor = [](Resource* r) { Init_Message(r, nullptr); };

  Login_Register();
  SM_Register();
  Tls_Register();
  Iq_Register();
  Presence_Register();
  Roster_Register();
  Messages_Register();
  Version_Register();
  Ping_Register();
  Info_Register();
  Bookmarks_Register();
  Caps_Register();
  ServerFeatures_Register();
}

void App_Reset() {
  Settings_Reset();
  SessionState_Reset();
  ClientState_Reset();
  SessionControl_Reset();
  SessionHooks_Reset();
  Connection_Reset();
  Dispatch_Reset();
  MainTask_Reset();
  Login_Reset();
  Tls_Reset();
  CList_Reset();
  Presence_Reset();
  Alerts_Reset();
  MainScreen_Reset();
  MainMenu_Reset();
  ContactMenu_Reset();
  RosterDialogs_Reset();
  Roster_Reset();
  RosterStore_Reset();
  StatusMenu_Reset();
  Version_Reset();
  Info_Reset();
  // The joined rooms are cleared with the same call that teardown and a full reconnect use.
  MUCList_Destroy();
  Bookmarks_Reset();
  Caps_Reset();
  ServerFeatures_Reset();
  XMLParser_Reset();
  Messaging_Reset();
  // Registration comes last, so that no reset above can undo a hook or a dispatch row it has just
  // set.
  App_Register();
}
