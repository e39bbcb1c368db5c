// Dead-link detection. One one-shot timer: 75 s after the last byte it asks
// the server, 30 s after the question it closes. The receive path restarts
// it from the worker context (the timer service is shared by both); the
// callback runs in the interface context. A login keeps its own time limit
// (Login_Timer).
#include "core/liveness.h"

#include <atomic>

#include "core/send_queue.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "core/stream_mgmt.h"
#include "xml/ansi_literal.h"
#include "xml/stanza.h"

const char ping_id[] = "Tavik_ping";

namespace {

plat::Timer quiet_timer;
std::atomic<bool> active{false};  // online: the checks run
std::atomic<bool> asked{false};   // the question is out

void OnQuiet(plat::Timer*) {
  if (!active || Session().login != JS_ONLINE) return;
  if (!asked.exchange(true)) {
    plat::TimerStart(&quiet_timer, kAnswerTicks, OnQuiet);
    plat::RunInWorker([] {
      if (SM_Enabled()) {
        SM_RequestAck();
        return;
      }
      SendAnswer(StanzaText("<iq type='get' id='%s' to='%s'><ping xmlns='urn:xmpp:ping'/></iq>",
                            {ping_id, SettingText(JABBER_SERVER)}));
    });
    return;
  }
  // Nothing came back: the link is dead. The close-done event brings the
  // reconnect.
  active = false;
  asked = false;
  logmsg_set_locked(A1251("Нет ответа сервера"));
  SMART_REDRAW();
  plat::RunInWorker(end_socket);
}

}  // namespace

void Liveness_OnBytes() {
  if (!active) return;
  asked = false;
  plat::TimerStart(&quiet_timer, kQuietTicks, OnQuiet);
}

void Liveness_Start() {
  asked = false;
  active = true;
  plat::TimerStart(&quiet_timer, kQuietTicks, OnQuiet);
}

void Liveness_Stop() {
  active = false;
  plat::TimerStop(&quiet_timer);
}

void Liveness_Reset() {
  Liveness_Stop();
  quiet_timer = plat::Timer{};
  asked = false;
}
