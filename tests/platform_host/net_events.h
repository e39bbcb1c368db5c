// Catches the socket and resolver events the host backend posts, so that
// tests can wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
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
  // Waits up to ms until at least n events (code, arg) are there, without
  // taking them.
  bool WaitCount(int code, intptr_t arg, int n, int ms = 3000);
  // Waits up to ms for the first event for arg among codes; takes it and
  // returns its code, 0 on timeout.
  int WaitFirstOf(std::initializer_list<int> codes, intptr_t arg, int ms = 3000);
  // How many events (code, arg) arrived and were not taken.
  int Count(int code, intptr_t arg);
  std::vector<NetEvent> Snapshot();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<NetEvent> events_;
};

// A TCP socket listening on 127.0.0.1 at a port the system picks, with
// that port in network byte order in *port_net; -1 when none could be made.
int LoopbackListener(int backlog, uint16_t* port_net);

// A port of 127.0.0.1 (network byte order) that nobody listens on: one the
// system picked, then freed. 0 when none could be had.
uint16_t ClosedLoopbackPort();

}  // namespace host_test
