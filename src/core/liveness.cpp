// Dead-link detection. The step timer runs while the session is online; a
// login keeps its own time limit (Login_Timer). The steps run in the
// interface context; the byte counter is advanced by the worker.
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

std::atomic<uint32_t> received{0};  // bytes from the server, wrapping
plat::Timer step_timer;
uint32_t seen = 0;    // the count at the last step
int quiet = 0;        // steps without a byte
bool asked = false;   // the question is out
std::atomic<bool> fresh{false};  // started anew: the steps begin from zero
std::atomic<uint32_t> start_seen{0};  // the count when started

void Step(plat::Timer*) {
  plat::TimerStart(&step_timer, kLivenessStepTicks, Step);
  uint32_t now = received;
  if (fresh.exchange(false)) {
    seen = start_seen;
    quiet = 0;
    asked = false;
  }
  if (now != seen || Session().login != JS_ONLINE) {
    seen = now;
    quiet = 0;
    asked = false;
    return;
  }
  ++quiet;
  if (!asked && quiet >= kQuietSteps) {
    asked = true;
    quiet = 0;
    plat::RunInWorker([] {
      if (SM_Enabled()) {
        SM_RequestAck();
        return;
      }
      SendAnswer(StanzaText("<iq type='get' id='%s' to='%s'><ping xmlns='urn:xmpp:ping'/></iq>",
                            {ping_id, SettingText(JABBER_SERVER)}));
    });
  } else if (asked && quiet >= kAnswerSteps) {
    asked = false;
    quiet = 0;
    logmsg_set_locked(A1251("Нет ответа сервера"));
    SMART_REDRAW();
    // The close-done event brings the reconnect.
    plat::RunInWorker(end_socket);
  }
}

}  // namespace

void Liveness_OnBytes(int n) { received += static_cast<uint32_t>(n); }

void Liveness_Start() {
  start_seen = received.load();
  fresh = true;
  plat::TimerStart(&step_timer, kLivenessStepTicks, Step);
}

void Liveness_Stop() { plat::TimerStop(&step_timer); }

void Liveness_Reset() {
  plat::TimerStop(&step_timer);
  step_timer = plat::Timer{};
  received = 0;
  fresh = false;
  seen = 0;
  quiet = 0;
  asked = false;
}
