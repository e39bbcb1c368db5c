// One-shot timers, ordered by due tick. Start, stop and the next-due query
// cost O(log n); callbacks run in the interface context from FireDueTimers.
//
// A running timer restarted for a later tick (the login and liveness
// timers, restarted on every packet) keeps its place in the order: only
// its record learns the new tick, and the place is moved when it comes to
// the front. So a restart costs no map operation and wakes nobody: the
// main loop's wait ends at the old tick at the latest.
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
  uint64_t due;  // the tick it fires at
  uint64_t seq;  // start order: later starts fire later on equal ticks
  std::pair<uint64_t, uint64_t> place;  // its key in g_by_due, never after (due, seq)
};

std::mutex g_timer_mutex;
uint64_t g_next_token = 1;
std::map<uint64_t, Pending> g_by_token;              // token -> timer
std::map<std::pair<uint64_t, uint64_t>, uint64_t> g_by_due;  // place -> token

void RemoveLocked(uint64_t token) {
  auto it = g_by_token.find(token);
  if (it == g_by_token.end()) return;
  g_by_due.erase(it->second.place);
  g_by_token.erase(it);
}

Pending* RunningLocked(const Timer* t) {
  if (!t || t->token == 0) return nullptr;
  auto it = g_by_token.find(t->token);
  return it != g_by_token.end() && it->second.timer == t ? &it->second : nullptr;
}

// The front of g_by_due, every entry ahead of it moved to its true place.
std::map<std::pair<uint64_t, uint64_t>, uint64_t>::iterator FrontLocked() {
  for (;;) {
    auto it = g_by_due.begin();
    if (it == g_by_due.end()) return it;
    Pending& p = g_by_token[it->second];
    const std::pair<uint64_t, uint64_t> place{p.due, p.seq};
    if (it->first == place) return it;
    const uint64_t token = it->second;
    g_by_due.erase(it);
    g_by_due.emplace(place, token);
    p.place = place;
  }
}

}  // namespace

void TimerStart(Timer* t, long ticks, void (*callback)(Timer*)) {
  if (!t) return;
  uint64_t now = CurrentBackend().NowTicks();
  uint64_t due = now + static_cast<uint64_t>(ticks > 0 ? ticks : 0);
  {
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    const uint64_t seq = g_next_token++;
    if (Pending* p = RunningLocked(t); p && p->place <= std::make_pair(due, seq)) {
      p->callback = callback;
      p->due = due;
      p->seq = seq;
      return;
    }
    if (RunningLocked(t)) RemoveLocked(t->token);
    const uint64_t token = seq;
    g_by_token[token] = Pending{t, callback, due, seq, {due, seq}};
    g_by_due[{due, seq}] = token;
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
  return RunningLocked(t) != nullptr;
}

// Fires every timer due by now, earliest first (equal ticks in start
// order). A callback may restart its own timer; one restarted for "now"
// fires on the next call, so a zero-tick loop cannot hang the caller.
int FireDueTimers() {
  uint64_t now = CurrentBackend().NowTicks();
  uint64_t last_seq;
  {
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    last_seq = g_next_token;
  }
  int fired = 0;
  internal::DispatchScope scope;
  for (;;) {
    Pending p;
    {
      std::lock_guard<std::mutex> lock(g_timer_mutex);
      auto it = FrontLocked();
      // Entries are in their true places up to the first one due after
      // now: those started during this call are passed over.
      while (it != g_by_due.end() && it->first.first <= now && it->first.second >= last_seq) {
        ++it;
        if (it == g_by_due.end()) break;
        Pending& q = g_by_token[it->second];
        if (it->first != std::make_pair(q.due, q.seq)) {
          // Not in its true place: move it and look again from the front.
          const uint64_t token = it->second;
          const std::pair<uint64_t, uint64_t> place{q.due, q.seq};
          g_by_due.erase(it);
          g_by_due.emplace(place, token);
          q.place = place;
          it = FrontLocked();
        }
      }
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
  auto it = FrontLocked();
  if (it == g_by_due.end()) return std::nullopt;
  return it->first.first;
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
