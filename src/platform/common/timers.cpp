// One-shot timers, ordered by due tick. Start, stop and the next-due query
// cost O(log n); callbacks run in the interface context from FireDueTimers.
#include <map>
#include <mutex>
#include <utility>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {

struct Pending {
  Timer* timer;
  void (*callback)(Timer*);
  uint64_t due;
};

std::mutex g_timer_mutex;
uint64_t g_next_token = 1;
std::map<uint64_t, Pending> g_by_token;              // token -> timer
std::map<std::pair<uint64_t, uint64_t>, uint64_t> g_by_due;  // (due, token)

void RemoveLocked(uint64_t token) {
  auto it = g_by_token.find(token);
  if (it == g_by_token.end()) return;
  g_by_due.erase({it->second.due, token});
  g_by_token.erase(it);
}

bool RunningLocked(const Timer* t) {
  if (!t || t->token == 0) return false;
  auto it = g_by_token.find(t->token);
  return it != g_by_token.end() && it->second.timer == t;
}

}  // namespace

void TimerStart(Timer* t, long ticks, void (*callback)(Timer*)) {
  if (!t) return;
  uint64_t now = CurrentBackend().NowTicks();
  {
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    if (RunningLocked(t)) RemoveLocked(t->token);
    uint64_t token = g_next_token++;
    uint64_t due = now + static_cast<uint64_t>(ticks > 0 ? ticks : 0);
    g_by_token[token] = Pending{t, callback, due};
    g_by_due[{due, token}] = token;
    t->token = token;
  }
  CurrentBackend().WakeMainLoop();
}

void TimerStop(Timer* t) {
  if (!t) return;
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  if (RunningLocked(t)) RemoveLocked(t->token);
  t->token = 0;
}

bool TimerRunning(const Timer* t) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  return RunningLocked(t);
}

// Fires every timer due by now, earliest first (equal ticks in start
// order). A callback may restart its own timer; one restarted for "now"
// fires on the next call, so a zero-tick loop cannot hang the caller.
int FireDueTimers() {
  uint64_t now = CurrentBackend().NowTicks();
  uint64_t last_token;
  {
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    last_token = g_next_token;
  }
  int fired = 0;
  internal::DispatchScope scope;
  for (;;) {
    Pending p;
    {
      std::lock_guard<std::mutex> lock(g_timer_mutex);
      auto it = g_by_due.begin();
      while (it != g_by_due.end() && it->first.first <= now && it->second >= last_token) ++it;
      if (it == g_by_due.end() || it->first.first > now) break;
      uint64_t token = it->second;
      p = g_by_token[token];
      RemoveLocked(token);
      p.timer->token = 0;
    }
    ++fired;
    if (p.callback) p.callback(p.timer);
  }
  return fired;
}

std::optional<uint64_t> NextTimerDue() {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  if (g_by_due.empty()) return std::nullopt;
  return g_by_due.begin()->first.first;
}

namespace internal {

void ResetTimers() {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  // Timer records of the previous run may be gone: they are not touched;
  // their stale tokens no longer name a running timer.
  g_by_token.clear();
  g_by_due.clear();
}

}  // namespace internal

}  // namespace plat
