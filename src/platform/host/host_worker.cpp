// The worker context: one thread that runs handed calls one at a time, in
// the order they were handed over. Never the interface context.
//
// Hand-offs go in batches. What the worker's calls post is kept and handed
// to the main task once the worker has nothing more queued (or kHeldMax
// messages are kept): one queue lock and one wake-up for a burst of reads.
// The calls the interface thread hands over during one round of message
// delivery reach the worker together: before the round delivers a batch of
// packets (so that the worker reads on while it is handled) and at the
// round's end.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/common/backend.h"
#include "platform/host/host_internal.h"

namespace plat_host {
namespace {

std::mutex g_mu;
std::condition_variable g_cv;       // work queued or stop asked
std::condition_variable g_idle_cv;  // a call finished
std::deque<std::function<void()>> g_queue;
std::thread g_thread;
bool g_stop = false;
bool g_running_call = false;
thread_local bool t_in_worker = false;

// Events raised while a call runs wait for its end, in order (see
// Worker_AfterCall), and so do the messages kept from earlier calls: an
// event never passes what a call posted before it. Guarded by g_held_mu,
// which is taken while posting.
std::mutex g_held_mu;
bool g_call_open = false;
std::vector<std::function<void()>> g_held;  // events of the running call
std::vector<plat::Message> g_held_msgs;     // kept messages, in posting order
constexpr size_t kHeldMax = 1024;
// This thread holds g_held_mu and runs posts under it.
thread_local bool t_posting_held = false;

// Calls handed over while the interface thread delivers a round of
// messages: they go to the worker together when the round ends.
thread_local bool t_hold_runs = false;
thread_local std::vector<std::function<void()>> t_held_runs;

// With g_held_mu held.
void RunPostsHeld(const std::function<void()>& post) {
  t_posting_held = true;
  post();
  t_posting_held = false;
}

void OpenCall() {
  std::lock_guard<std::mutex> lk(g_held_mu);
  g_call_open = true;
}

void CloseCall() {
  std::lock_guard<std::mutex> lk(g_held_mu);
  g_call_open = false;
  for (auto& post : g_held) RunPostsHeld(post);
  g_held.clear();
}

// Hands the kept messages over when the worker goes idle, stops or keeps
// too many.
void FlushIfDue(bool idle) {
  std::lock_guard<std::mutex> lk(g_held_mu);
  if (g_held_msgs.empty() || !(idle || g_held_msgs.size() >= kHeldMax)) return;
  plat::PostHeldMessages(&g_held_msgs);
}

void WorkerLoop() {
  t_in_worker = true;
  std::unique_lock<std::mutex> lk(g_mu);
  for (;;) {
    g_cv.wait(lk, [] { return g_stop || !g_queue.empty(); });
    if (g_stop) break;
    std::function<void()> fn = std::move(g_queue.front());
    g_queue.pop_front();
    g_running_call = true;
    lk.unlock();
    OpenCall();
    fn();
    CloseCall();
    fn = nullptr;  // release captured data outside the queue lock
    lk.lock();
    const bool idle = g_queue.empty() || g_stop;
    lk.unlock();
    FlushIfDue(idle);
    lk.lock();
    g_running_call = false;
    g_idle_cv.notify_all();
  }
  g_running_call = false;
  g_idle_cv.notify_all();
}

}  // namespace

void Worker_Start() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_thread.joinable()) return;
  g_stop = false;
  g_thread = std::thread(WorkerLoop);
}

void Worker_Stop() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_thread.joinable()) {
      g_queue.clear();
      return;
    }
    g_stop = true;
    worker = std::move(g_thread);  // joined outside the lock; Drain sees it gone
  }
  g_cv.notify_all();
  g_idle_cv.notify_all();  // a Drain waiting now returns
  worker.join();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    dropped.swap(g_queue);
    g_stop = false;
  }
}

void Worker_Run(std::function<void()> fn) {
  if (t_hold_runs) {
    t_held_runs.push_back(std::move(fn));
    return;
  }
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_queue.push_back(std::move(fn));
  }
  g_cv.notify_one();
}

void Worker_HoldRuns() { t_hold_runs = true; }

void Worker_ReleaseRuns() {
  t_hold_runs = false;
  Worker_PassHeldRuns();
}

void Worker_PassHeldRuns() {
  if (t_held_runs.empty()) return;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    for (auto& fn : t_held_runs) g_queue.push_back(std::move(fn));
  }
  t_held_runs.clear();
  g_cv.notify_one();
}

bool Worker_InWorker() { return t_in_worker; }

bool Worker_Hold(plat::Message& msg) {
  if (t_posting_held) {
    // An event posted after a call, or behind kept messages: it joins them.
    if (!t_in_worker && g_held_msgs.empty()) return false;
    g_held_msgs.push_back(std::move(msg));
    return true;
  }
  if (!t_in_worker) return false;
  std::lock_guard<std::mutex> lk(g_held_mu);
  g_held_msgs.push_back(std::move(msg));
  return true;
}

void Worker_AfterCall(const std::function<void()>& post) {
  std::lock_guard<std::mutex> lk(g_held_mu);
  if (g_call_open)
    g_held.push_back(post);
  else
    RunPostsHeld(post);
}

void Worker_Drain() {
  std::unique_lock<std::mutex> lk(g_mu);
  if (!g_thread.joinable()) return;
  g_idle_cv.wait(lk, [] { return g_stop || (g_queue.empty() && !g_running_call); });
}

}  // namespace plat_host
