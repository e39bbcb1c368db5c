// The quit question and flag, the diagnostic notice and the full reconnect.
// Interface context.
#include "core/session_control.h"

#include <cstdio>

#include "core/connection.h"
#include "core/plaintext_consent.h"
#include "core/sasl.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "xml/ansi_literal.h"

uint8_t Quit_Required = 0;

void Disp_State() {
  char text[192];
  std::snprintf(text, sizeof text, "Jabber_state=%d\nOut bytes: %d\nSend query len: %d%s",
                StateNumber(Session().login), out_bytes_count.load(), sendq_l.load(),
                Session().plaintext ? A1251("\nБез шифрования!") : "");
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

void Do_Reconnect() {
  Session_HoldReconnect(false);
  // The queue is the worker's: it is emptied there, before the new connect.
  plat::RunInWorker(ClearSendQ);
  plat::TimerStop(&Ping_Timer);
  plat::TimerStop(&reconnect_tmr);
  plat::SetVibraPower(0);
  if (session_hooks.full_reconnect) session_hooks.full_reconnect();
  Connection_ResetReceive();
  Destroy_SASL_Ctx();
  if (ZLib_Stream_Init) Connection_ResetCompression();
  DNR_TRIES = 3;
  plat::RunInWorker(create_connect);
  // Servers and NAT drop a session without keep-alives: the ping goes on
  // on the new connection.
  plat::TimerStart(&Ping_Timer, kPingTicks, SendPing);
}

void Do_Reconnect_cb(plat::Timer*) { Do_Reconnect(); }

void SessionControl_Reset() {
  Quit_Required = 0;
}
