// Catches the socket and resolver events the host backend posts, so that
// tests can wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace host_test {

struct NetEvent {
  int code;
  intptr_t arg;
};

class NetEvents {
 public:
  static NetEvents& Get();
  static void Sink(int code, intptr_t arg);

  void Clear();
  // Waits up to ms for an event (code, arg) not yet taken; takes it.
  bool WaitFor(int code, intptr_t arg, int ms = 3000);
  // How many events (code, arg) arrived and were not taken.
  int Count(int code, intptr_t arg);
  std::vector<NetEvent> Snapshot();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<NetEvent> events_;
};

}  // namespace host_test
