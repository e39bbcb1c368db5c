/*
 * Gathers the (code, arg) events posted to a plain function and lets a test block until the ones
 * it expects have come. Sink appends to one process-wide list under a mutex and wakes the waiters,
 * which then search the list again. WaitFor and WaitFirstOf remove the event they report, while
 * WaitCount, Count and Snapshot leave the list alone. The list outlives a single test, so Clear
 * has to run before a test that must not see older events.
 */
#include "net_events.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace host_test {

NetEvents& NetEvents::Get() {
  static NetEvents e;
  return e;
}

void NetEvents::Sink(int code, intptr_t arg) {
  NetEvents& e = Get();
  {
    std::lock_guard<std::mutex> lk(e.mu_);
    e.events_.push_back({code, arg});
  }
  // Wakes all waiters, as each may look for a different event; mu_ is already free, so they can
  // take it at once.
  e.cv_.notify_all();
}

void NetEvents::Clear() {
  std::lock_guard<std::mutex> lk(mu_);
  events_.clear();
}

bool NetEvents::WaitFor(int code, intptr_t arg, int ms) {
  std::unique_lock<std::mutex> lk(mu_);
  auto match = [&] {
    return std::find_if(events_.begin(), events_.end(), [&](const NetEvent& ev) {
      return ev.code == code && ev.arg == arg;
    });
  };
  bool ok = cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return match() != events_.end(); });
  // wait_for returns with the lock held, so match() finds the event the predicate saw. Only the
  // oldest match goes: of two equal events, one stays for the next call.
  if (ok) events_.erase(match());
  return ok;
}

bool NetEvents::WaitCount(int code, intptr_t arg, int n, int ms) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
    return std::count_if(events_.begin(), events_.end(), [&](const NetEvent& ev) {
             return ev.code == code && ev.arg == arg;
           }) >= n;
  });
}

int NetEvents::WaitFirstOf(std::initializer_list<int> codes, intptr_t arg, int ms) {
  std::unique_lock<std::mutex> lk(mu_);
  auto first = [&] {
    return std::find_if(events_.begin(), events_.end(), [&](const NetEvent& ev) {
      return ev.arg == arg && std::find(codes.begin(), codes.end(), ev.code) != codes.end();
    });
  };
  if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return first() != events_.end(); }))
    return 0;
  // Arrival decides, not the order of codes: with codes {1, 2} and events 2, 1 for arg, this
  // returns 2.
  auto it = first();
  const int code = it->code;
  events_.erase(it);
  return code;
}

int NetEvents::Count(int code, intptr_t arg) {
  std::lock_guard<std::mutex> lk(mu_);
  return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const NetEvent& ev) {
    return ev.code == code && ev.arg == arg;
  }));
}

std::vector<NetEvent> NetEvents::Snapshot() {
  std::lock_guard<std::mutex> lk(mu_);
  return events_;
}

int LoopbackListener(int backlog, uint16_t* port_net) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // sa leaves the port at 0, which makes bind pick a free one; only getsockname tells which.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port_net = sa.sin_port;
  return fd;
}

uint16_t ClosedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
  ::close(fd);
  return ok ? sa.sin_port : 0;
}

}  // namespace host_test
