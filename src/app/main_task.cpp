// The application task: start-up, the message handler, reconnects, the
// diagnostic notice, quitting and teardown.
#include "app/main_task.h"

#include <cstring>
#include <memory>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/client_state.h"
#include "core/connection.h"
#include "core/login.h"
#include "core/sasl.h"
#include "core/session_control.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "core/tls_session.h"
#include "messaging/messages.h"
#include "queries/bookmarks.h"
#include "ui/alerts.h"
#include "ui/main_screen.h"
#include "ui/status_icons.h"
#include "xml/ansi_literal.h"

int maingui_id = 0;
uint8_t Image_Released = 0;

const plat::TaskDesc MAINCSM = {maincsm_oncreate, maincsm_onmessage, maincsm_onclose};

namespace {

constexpr int kUnreadStatus = 50;       // the new-message picture

std::string idle_icon_shown;  // what the status bar shows now
// What that picture was made of: it is made again only when they change
// (every message of a burst asks).
int idle_status_shown = -1;
char idle_pic_dir_shown[sizeof PATH_TO_PIC] = {};

// The status icon, while the idle screen is on top: the new-message
// picture while messages are unread, else the picture of the own presence.
// Nothing is counted otherwise.
void UpdateIdleIcon() {
  if (!plat::IsIdleScreenOnTop()) return;
  int status = CList_GetUnreadMessages() != 0 ? kUnreadStatus : My_Presence.load();
  if (status == idle_status_shown &&
      std::memcmp(idle_pic_dir_shown, PATH_TO_PIC, sizeof PATH_TO_PIC) == 0)
    return;
  idle_status_shown = status;
  std::memcpy(idle_pic_dir_shown, PATH_TO_PIC, sizeof PATH_TO_PIC);
  std::string icon = Roster_getIconByStatus(status);
  if (icon == idle_icon_shown) return;
  idle_icon_shown = icon;
  plat::SetIdleIcon(icon);
}

}  // namespace

void UpdateCSMname() { plat::SetTaskName(u"Tavik"); }

void Check_Settings_Cleverness() {
  if (USE_SASL == 0 && USE_ZLIB != 0) plat::ShowMSG(0, A1251("ZLib не работает без SASL!"));
}

void maincsm_oncreate() {
  maingui_id = MainScreen_Create();
  InitGroupsList();
  Connection_Start();
  plat::TimerStart(&Ping_Timer, kPingTicks, SendPing);
}

int maincsm_onmessage(plat::Message& msg) {
  UpdateIdleIcon();
  ClientState_Update();
  if (Quit_Required) plat::CloseMainTask();
  if (msg.kind == plat::SCREEN_CLOSED) {
    if (msg.data0 == maingui_id) plat::CloseMainTask();
    if (msg.data0 == Message_gui_ID) Message_gui_ID = 0;
  }
  if (msg.kind == plat::NETWORK_EVENT) return Connection_OnNetworkMessage(msg);
  return 1;
}

void maincsm_onclose() {
  plat::TimerStop(&tmr_vibra);
  plat::TimerStop(&Ping_Timer);
  plat::TimerStop(&TMR_Send_Presence);
  plat::TimerStop(&reconnect_tmr);
  plat::TimerStop(&Login_Timer);
  plat::SetVibraPower(0);
  // Nothing on the screen may point into the list once it is released.
  Messaging_CloseConversation();
  CList_Destroy();
  MUCList_Destroy();
  KillBMList();
  KillGroupsList();
  Destroy_SASL_Ctx();
  Connection_EndInflate();
  // The worker runs these in order: the socket is closed and the queue
  // released before the image goes.
  plat::RunInWorker(end_socket);
  plat::RunInWorker(ClearSendQ);
  plat::RunInWorker(ElfKiller);
}

// Off the phone there is no program image to release: the teardown is
// complete and the program may end.
void ElfKiller() {
  Connection_ResetReceive();
  Image_Released = 1;
}

void MainTask_Reset() {
  maingui_id = 0;
  Image_Released = 0;
  idle_icon_shown.clear();
  idle_status_shown = -1;
  std::memset(idle_pic_dir_shown, 0, sizeof idle_pic_dir_shown);
}
