// The application task: start-up, the message handler, reconnects, the
// diagnostic notice, quitting and teardown.
#include "core/main_task.h"

#include <cstdio>
#include <memory>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/iq.h"
#include "core/login.h"
#include "core/sasl.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "messaging/messages.h"
#include "queries/bookmarks.h"
#include "ui/alerts.h"
#include "ui/main_screen.h"
#include "ui/status_icons.h"
#include "xml/ansi_literal.h"

int maingui_id = 0;
uint8_t Quit_Required = 0;
int is_gprs_online = 1;
int DNR_TRIES = 3;
plat::Timer Ping_Timer;
plat::Timer reconnect_tmr;
uint8_t Image_Released = 0;

const plat::TaskDesc MAINCSM = {maincsm_oncreate, maincsm_onmessage, maincsm_onclose};

namespace {

constexpr long kPingTicks = 38880;      // 180 s
constexpr long kReconnectTicks = 2160;  // 10 s
constexpr int kUnreadStatus = 50;       // the new-message picture

std::string idle_icon_shown;  // what the status bar shows now

// The status icon: the new-message picture while messages are unread,
// else the picture of the own presence.
void UpdateIdleIcon() {
  int status = CList_GetUnreadMessages() != 0 ? kUnreadStatus : My_Presence;
  std::string icon = Roster_getIconByStatus(status);
  if (icon == idle_icon_shown) return;
  idle_icon_shown = icon;
  plat::SetIdleIcon(icon);
}

void HandleSocketEvent(intptr_t code) {
  switch (code) {
    case plat::ENIP_BUFFER_FREE:
    case plat::ENIP_BUFFER_FREE1:
      if (SendQueueHasData()) {
        plat::RunInWorker([] { bsend(0, nullptr); });
      } else {
        plat::ShowMSG(1, code == plat::ENIP_BUFFER_FREE ? "Illegal ENIP_BUFFER_FREE!"
                                                       : "Illegal ENIP_BUFFER_FREE1!");
        plat::RunInWorker(end_socket);
      }
      return;
    case plat::ENIP_DATA_READ:
      if (connect_state >= CS_CONNECTING)
        plat::RunInWorker(get_answer);
      else
        plat::ShowMSG(1, "Illegal message ENIP_DATA_READ");
      return;
    case plat::ENIP_SOCK_CONNECTED:
      if (connect_state == CS_CONNECTING) {
        plat::RunInWorker(Send_Welcome_Packet);
        SMART_REDRAW();
      } else {
        plat::ShowMSG(1, "Illegal message ENIP_SOCK_CONNECTED!");
      }
      return;
    case plat::ENIP_CLOSE_DONE:
      plat::RunInWorker(ClearSendQ);
      Connection_EndInflate();
      connect_state = CS_NONE;
      Jabber_state = JS_NONE;
      sock = -1;
      Vibrate(4);
      SMART_REDRAW();
      plat::TimerStart(&reconnect_tmr, kReconnectTicks, Do_Reconnect_cb);
      return;
    case plat::ENIP_PEER_CLOSED:
      if (connect_state != CS_NONE) plat::RunInWorker(end_socket);
      return;
    default:
      return;
  }
}

}  // namespace

int tavik_main(const char*, const char* start_file) {
  if (!plat::IsRightPlatform()) {
    plat::ShowMSG(1, "Target platform mismatch!!");
    return 0;
  }
  InitConfig(start_file);
  Is_Sounds_Enabled = static_cast<int>(Default_Sounds_State);
  if (USERNAME[0] == 0) {
    plat::ShowMSG(1, A1251("Введите логин/пароль!"));
    return 0;
  }
  UpdateCSMname();
  {
    plat::SchedLock lock;
    plat::CreateMainTask(&MAINCSM);
  }
  Check_Settings_Cleverness();
  return 0;
}

void UpdateCSMname() { plat::SetTaskName(u"Tavik"); }

void Check_Settings_Cleverness() {
  if (USE_SASL == 0 && USE_ZLIB != 0) plat::ShowMSG(0, A1251("ZLib не работает без SASL!"));
}

void maincsm_oncreate() {
  maingui_id = MainScreen_Create();
  DNR_TRIES = 3;
  InitGroupsList();
  plat::RunInWorker(create_connect);
  plat::TimerStart(&Ping_Timer, kPingTicks, SendPing);
}

int maincsm_onmessage(plat::Message& msg) {
  UpdateIdleIcon();
  if (Quit_Required) plat::CloseMainTask();
  if (msg.kind == plat::SCREEN_CLOSED) {
    if (msg.data0 == maingui_id) plat::CloseMainTask();
    if (msg.data0 == Message_gui_ID) Message_gui_ID = 0;
  }
  if (msg.kind == plat::NETWORK_EVENT) {
    if (msg.payload) {
      // A framed packet; one that comes with another socket is dropped.
      auto* rec = dynamic_cast<PacketRecord*>(msg.payload.get());
      if (rec && msg.data1 == sock) {
        msg.payload.release();
        Process_XML_Packet(rec);
        return 0;
      }
      msg.payload.reset();
      return 1;
    }
    switch (msg.data0) {
      case plat::NET_LINK_UP:
        is_gprs_online = 1;
        break;
      case plat::NET_LINK_DOWN:
        is_gprs_online = 0;
        break;
      case plat::ENIP_DNR_DONE:
        if (msg.data1 == DNR_ID && DNR_TRIES != 0) plat::RunInWorker(create_connect);
        break;
      default:
        if (msg.data1 == sock) HandleSocketEvent(msg.data0);
        break;
    }
  }
  return 1;
}

void maincsm_onclose() {
  plat::TimerStop(&tmr_vibra);
  plat::TimerStop(&Ping_Timer);
  plat::TimerStop(&TMR_Send_Presence);
  plat::TimerStop(&reconnect_tmr);
  plat::SetVibraPower(0);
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

void Do_Reconnect() {
  ClearSendQ();
  plat::TimerStop(&Ping_Timer);
  plat::TimerStop(&TMR_Send_Presence);
  plat::TimerStop(&reconnect_tmr);
  plat::SetVibraPower(0);
  Active_page = 1;
  CursorPos = 1;
  // Both take the scheduler lock themselves.
  MUCList_Destroy();
  KillBMList();
  Connection_ResetReceive();
  Destroy_SASL_Ctx();
  if (ZLib_Stream_Init) Connection_ResetCompression();
  DNR_TRIES = 3;
  plat::RunInWorker(create_connect);
  // Servers and NAT drop a session without keep-alives: the ping goes on
  // on the new connection.
  plat::TimerStart(&Ping_Timer, kPingTicks, SendPing);
}

void do_reconnect() {
  if (is_gprs_online == 0) return;
  DNR_TRIES = 3;
  plat::RunInWorker(create_connect);
}

void Do_Reconnect_cb(plat::Timer*) { Do_Reconnect(); }
void do_reconnect_cb(plat::Timer*) { do_reconnect(); }

void Disp_State() {
  char text[128];
  std::snprintf(text, sizeof text, "Jabber_state=%d\nOut bytes: %d\nSend query len: %d",
                Jabber_state, out_bytes_count, sendq_l);
  plat::ShowMSG(0, text);
}

void DisplayQuitQuery() { plat::YesNoBox(A1251("Покинуть Tavik?"), QuitCallbackProc); }

void QuitCallbackProc(int answer) {
  if (answer != 0) return;
  Quit_Required = 1;
  // The task closes at its next message; post one so that an idle session
  // does not wait for the next network event or ping.
  plat::PostMessage(0, 0, 0);
}

void SMART_REDRAW() {
  bool on_top;
  {
    plat::SchedLock lock;
    on_top = plat::IsScreenOnTop(maingui_id) ||
             (Message_gui_ID != 0 && plat::IsScreenOnTop(Message_gui_ID));
  }
  if (on_top) plat::RedrawTop();
}

// Off the phone there is no program image to release: the teardown is
// complete and the program may end.
void ElfKiller() {
  Connection_ResetReceive();
  Image_Released = 1;
}

void MainTask_Reset() {
  maingui_id = 0;
  Quit_Required = 0;
  is_gprs_online = 1;
  DNR_TRIES = 3;
  plat::TimerStop(&Ping_Timer);
  plat::TimerStop(&reconnect_tmr);
  Ping_Timer = plat::Timer{};
  reconnect_tmr = plat::Timer{};
  Image_Released = 0;
  idle_icon_shown.clear();
}
