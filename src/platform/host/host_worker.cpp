// The worker context: one thread that runs handed calls one at a time, in
// the order they were handed over. Never the interface context.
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
// Messages posted by the running calls, not yet handed over (worker only).
std::vector<plat::Message> t_held;
constexpr size_t kHeldMax = 1024;
// Calls handed over while the interface thread delivers a round of
// messages: they go to the worker together when the round ends.
thread_local bool t_hold_runs = false;
thread_local std::vector<std::function<void()>> t_held_runs;

void FlushHeld() { plat::PostHeldMessages(&t_held); }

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
    fn();
    fn = nullptr;  // release captured data outside the queue lock
    lk.lock();
    if (!t_held.empty() && (g_queue.empty() || g_stop || t_held.size() >= kHeldMax)) {
      lk.unlock();
      FlushHeld();
      lk.lock();
    }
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
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_thread.joinable()) {
      g_queue.clear();
      return;
    }
    g_stop = true;
  }
  g_cv.notify_all();
  g_thread.join();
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
  if (!t_in_worker) return false;
  t_held.push_back(std::move(msg));
  return true;
}

void Worker_Drain() {
  std::unique_lock<std::mutex> lk(g_mu);
  if (!g_thread.joinable()) return;
  g_idle_cv.wait(lk, [] { return g_stop || (g_queue.empty() && !g_running_call); });
}

}  // namespace plat_host
