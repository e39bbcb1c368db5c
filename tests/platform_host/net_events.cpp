#include "net_events.h"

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
  if (ok) events_.erase(match());
  return ok;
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

}  // namespace host_test
