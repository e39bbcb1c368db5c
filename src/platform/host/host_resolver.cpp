// Name resolution off the main thread: getaddrinfo (IPv4 only) on a
// resolver thread. A request answers 201 with a request id; completion posts
// ENIP_DNR_DONE with that id, and the next request for the same host answers
// at once from the cache.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/host/host_internal.h"

namespace plat_host {
namespace {

using Clock = std::chrono::steady_clock;
// How long a finished answer stays good for a repeated request.
constexpr auto kCacheLife = std::chrono::seconds(60);

struct Answer {
  std::optional<std::vector<uint32_t>> addrs;
  Clock::time_point when;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<std::pair<int, std::string>> g_todo;  // (request id, host)
std::map<std::string, int> g_pending;            // host -> request id
std::map<std::string, Answer> g_cache;
int g_next_id = 1;
bool g_stop = false;
std::thread g_thread;

std::optional<std::vector<uint32_t>> Lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::vector<uint32_t> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET || !p->ai_addr) continue;
    uint32_t a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  freeaddrinfo(res);
  return out;
}

void ResolverLoop() {
  std::unique_lock<std::mutex> lk(g_mu);
  for (;;) {
    g_cv.wait(lk, [] { return g_stop || !g_todo.empty(); });
    if (g_stop) return;
    auto [id, host] = g_todo.front();
    g_todo.pop_front();
    lk.unlock();
    auto addrs = Lookup(host);
    lk.lock();
    g_cache[host] = Answer{std::move(addrs), Clock::now()};
    g_pending.erase(host);
    PostNetEvent(plat::ENIP_DNR_DONE, id);
  }
}

}  // namespace

void Resolver_Start() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_thread.joinable()) return;
  g_stop = false;
  g_thread = std::thread(ResolverLoop);
}

void Resolver_Stop() {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_thread.joinable()) return;
    g_stop = true;
  }
  g_cv.notify_all();
  g_thread.join();
  std::lock_guard<std::mutex> lk(g_mu);
  g_todo.clear();
  g_pending.clear();
  g_cache.clear();
  g_stop = false;
}

int Resolver_Resolve(const char* host, std::optional<std::vector<uint32_t>>* result,
                     int* req_id) {
  if (req_id) *req_id = 0;
  if (!host || !*host) {
    if (result) *result = std::nullopt;
    return 0;
  }
  std::string name(host);
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = g_cache.find(name);
  if (c != g_cache.end()) {
    if (Clock::now() - c->second.when < kCacheLife) {
      if (result) *result = c->second.addrs;
      return 0;
    }
    g_cache.erase(c);
  }
  int id;
  auto p = g_pending.find(name);
  if (p != g_pending.end()) {
    id = p->second;
  } else {
    id = g_next_id++;
    if (g_next_id <= 0) g_next_id = 1;
    g_pending[name] = id;
    g_todo.emplace_back(id, name);
    g_cv.notify_one();
  }
  if (req_id) *req_id = id;
  return plat::SOCK_ERR_WOULDBLOCK;
}

}  // namespace plat_host
