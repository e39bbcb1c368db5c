// The main task and its message queue. Posting is thread-safe (the host's
// worker posts); delivery runs in the interface context, in posting order.
#include <deque>
#include <mutex>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {

struct TaskState {
  const TaskDesc* desc = nullptr;
  bool close_requested = false;
  bool ended = false;
  bool delivering = false;
};

TaskState g_task;
std::mutex g_queue_mutex;
std::deque<Message> g_queue;

void EndTaskIfRequested() {
  if (!g_task.desc || !g_task.close_requested || g_task.ended) return;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    g_task.ended = true;  // read by PostMessage on any thread
    g_queue.clear();
  }
  if (g_task.desc->onclose) g_task.desc->onclose();
}

}  // namespace

void CreateMainTask(const TaskDesc* desc) {
  g_task = TaskState{};
  g_task.desc = desc;
  if (desc && desc->oncreate) {
    internal::DispatchScope scope;
    desc->oncreate();
  }
}

void CloseMainTask() {
  if (!g_task.desc || g_task.ended) return;
  g_task.close_requested = true;
  CurrentBackend().WakeMainLoop();
}

void SetTaskName(const std::u16string& name) {
  CurrentBackend().SetTaskName(name.size() > 139 ? name.substr(0, 139) : name);
}

void PostMessage(Message msg) {
  if (CurrentBackend().HoldPost(msg)) return;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    if (g_task.ended) return;
    g_queue.push_back(std::move(msg));
  }
  CurrentBackend().WakeMainLoop();
}

void PostHeldMessages(std::vector<Message>* msgs) {
  if (msgs->empty()) return;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    if (!g_task.ended)
      for (Message& m : *msgs) g_queue.push_back(std::move(m));
  }
  msgs->clear();
  CurrentBackend().WakeMainLoop();
}

void PostMessage(int kind, intptr_t data0, intptr_t data1) {
  Message m;
  m.kind = kind;
  m.data0 = data0;
  m.data1 = data1;
  PostMessage(std::move(m));
}

// Delivers the messages queued when called (those posted meanwhile wait for
// the next call, so a handler that posts to itself cannot starve the loop).
// Without a task, messages stay queued.
int DeliverPendingMessages() { return DeliverPendingMessages(nullptr); }

int DeliverPendingMessages(const std::function<bool()>& out_of_time,
                           const std::function<void(const Message&)>& before) {
  if (!g_task.desc || g_task.ended) return 0;
  if (g_task.delivering) return 0;  // a handler must not re-enter delivery
  size_t batch;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    batch = g_queue.size();
  }
  int delivered = 0;
  internal::DispatchScope scope;
  g_task.delivering = true;
  for (size_t i = 0; i < batch && !g_task.close_requested; ++i) {
    Message m;
    {
      std::lock_guard<std::mutex> lock(g_queue_mutex);
      if (g_queue.empty()) break;
      m = std::move(g_queue.front());
      g_queue.pop_front();
    }
    if (before) before(m);
    if (g_task.desc->onmessage) g_task.desc->onmessage(m);
    ++delivered;
    if (out_of_time && out_of_time()) break;
  }
  g_task.delivering = false;
  EndTaskIfRequested();
  return delivered;
}

bool MainTaskEnded() { return g_task.ended; }

namespace internal {

bool TaskExists() { return g_task.desc != nullptr; }

size_t PendingMessageCount() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  return g_queue.size();
}

void ResetMessages() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  g_queue.clear();
  g_task = TaskState{};
}

}  // namespace internal

}  // namespace plat
