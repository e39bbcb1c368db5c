// Name resolution off the main thread: getaddrinfo (IPv4 only) and SRV
// look-ups (the C library's resolver) on a resolver thread. A request
// answers 201 with a request id; completion posts ENIP_DNR_DONE with that
// id, and the next request for the same name answers at once from the
// cache. TAVIK_DNS_SERVER=IP:PORT sends the SRV look-ups to that server
// instead of the system's (the test bed's own responder on loopback).
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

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
  std::optional<std::vector<plat::SrvTarget>> srv;
  Clock::time_point when;
};

// Requests and answers are keyed by kind and name: "A:host", "S:name".
std::mutex g_mu;
std::condition_variable g_cv;
std::deque<std::pair<int, std::string>> g_todo;  // (request id, key)
std::map<std::string, int> g_pending;            // key -> request id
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

// The SRV records of name; none when the look-up fails or finds none.
std::optional<std::vector<plat::SrvTarget>> LookupSrv(const std::string& name) {
  struct __res_state st {};
  if (res_ninit(&st) != 0) return std::nullopt;
  if (const char* server = std::getenv("TAVIK_DNS_SERVER"); server && *server) {
    std::string text(server);
    size_t colon = text.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(
        colon == std::string::npos ? 53 : std::atoi(text.c_str() + colon + 1)));
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) == 1) {
      st.nsaddr_list[0] = a;
      st.nscount = 1;
    }
  }
  unsigned char buf[4096];
  int n = res_nquery(&st, name.c_str(), ns_c_in, ns_t_srv, buf, sizeof buf);
  std::optional<std::vector<plat::SrvTarget>> out;
  ns_msg msg;
  if (n > 0 && ns_initparse(buf, n, &msg) == 0) {
    std::vector<plat::SrvTarget> list;
    for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
      ns_rr rr;
      if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv) continue;
      if (ns_rr_rdlen(rr) < 7) continue;
      const unsigned char* rd = ns_rr_rdata(rr);
      plat::SrvTarget t;
      t.priority = static_cast<uint16_t>(ns_get16(rd));
      t.weight = static_cast<uint16_t>(ns_get16(rd + 2));
      t.port = static_cast<uint16_t>(ns_get16(rd + 4));
      char host[NS_MAXDNAME];
      if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), rd + 6, host, sizeof host) < 0)
        continue;
      t.host = host;
      list.push_back(std::move(t));
    }
    if (!list.empty()) out = std::move(list);
  }
  res_nclose(&st);
  return out;
}

void ResolverLoop() {
  std::unique_lock<std::mutex> lk(g_mu);
  for (;;) {
    g_cv.wait(lk, [] { return g_stop || !g_todo.empty(); });
    if (g_stop) return;
    auto [id, key] = g_todo.front();
    g_todo.pop_front();
    lk.unlock();
    Answer answer;
    if (key[0] == 'S')
      answer.srv = LookupSrv(key.substr(2));
    else
      answer.addrs = Lookup(key.substr(2));
    answer.when = Clock::now();
    lk.lock();
    g_cache[key] = std::move(answer);
    g_pending.erase(key);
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

namespace {

// The cached answer of key, or a request for it: 0 with *answer set, or
// 201 with *req_id. Called with g_mu held.
int Ask(const std::string& key, const Answer** answer, int* req_id) {
  auto c = g_cache.find(key);
  if (c != g_cache.end()) {
    if (Clock::now() - c->second.when < kCacheLife) {
      *answer = &c->second;
      return 0;
    }
    g_cache.erase(c);
  }
  int id;
  auto p = g_pending.find(key);
  if (p != g_pending.end()) {
    id = p->second;
  } else {
    id = g_next_id++;
    if (g_next_id <= 0) g_next_id = 1;
    g_pending[key] = id;
    g_todo.emplace_back(id, key);
    g_cv.notify_one();
  }
  if (req_id) *req_id = id;
  return plat::SOCK_ERR_WOULDBLOCK;
}

}  // namespace

int Resolver_Resolve(const char* host, std::optional<std::vector<uint32_t>>* result,
                     int* req_id) {
  if (req_id) *req_id = 0;
  if (!host || !*host) {
    if (result) *result = std::nullopt;
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  const Answer* a = nullptr;
  int rc = Ask(std::string("A:") + host, &a, req_id);
  if (rc == 0 && result) *result = a->addrs;
  return rc;
}

int Resolver_ResolveSrv(const char* name, std::optional<std::vector<plat::SrvTarget>>* result,
                        int* req_id) {
  if (req_id) *req_id = 0;
  if (!name || !*name) {
    if (result) *result = std::nullopt;
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  const Answer* a = nullptr;
  int rc = Ask(std::string("S:") + name, &a, req_id);
  if (rc == 0 && result) *result = a->srv;
  return rc;
}

}  // namespace plat_host
