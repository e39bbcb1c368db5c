// SRV look-ups of the host resolver against a small DNS responder of the
// test's own on loopback (TAVIK_DNS_SERVER points the resolver at it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net_events.h"
#include "platform/host/host_internal.h"

using host_test::NetEvents;

namespace {

// High byte first, the byte order of DNS messages: 33 goes out as 0x00 0x21.
void Put16(std::string* out, unsigned v) {
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}

// Writes each label after its length byte and ends with a zero byte: tls.srv.test becomes 3 tls 3
// srv 4 test 0, 14 bytes in all. Labels must stay below 64 bytes, as larger length bytes have
// another meaning in DNS.
void PutName(std::string* out, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out->push_back(static_cast<char>(dot - start));
    out->append(name, start, dot - start);
    start = dot + 1;
  }
  out->push_back('\0');
}

// Answers one query with the given SRV records (priority, weight, port,
// target); no records: a name error.
struct Responder {
  struct Rec {
    unsigned prio, weight, port;
    std::string target;
  };
  int fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit Responder(std::vector<Rec> recs) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, recs = std::move(recs)] {
      char q[512];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      pollfd p{fd, POLLIN, 0};
      // Waits in slices of 50 ms so that the destructor's stop is noticed even when no query
      // comes; a bare recvfrom would keep join waiting forever.
      while (!stop && poll(&p, 1, 50) == 0) {
      }
      if (stop) return;
      ssize_t n = recvfrom(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // A DNS header takes 12 bytes; anything shorter holds no question to answer.
      if (n < 12) return;
      std::string r(q, 2);  // the query's id
      // Both values mark a response; the low four bits are the result, 3 for a name error and 0
      // for success. The four counts that follow are questions, answers, authority and additional
      // records.
      Put16(&r, recs.empty() ? 0x8183 : 0x8180);
      Put16(&r, 1);
      Put16(&r, static_cast<unsigned>(recs.size()));
      Put16(&r, 0);
      Put16(&r, 0);
      r.append(q + 12, static_cast<size_t>(n) - 12);  // the question as asked
      for (const auto& rec : recs) {
        // The two top bits mark a pointer and the rest is an offset: 0x00C is 12, right after the
        // header, where the question starts.
        Put16(&r, 0xC00C);  // the question's name
        Put16(&r, 33);      // SRV
        Put16(&r, 1);
        // A time to live of 60 seconds. The length is passed because the literal starts with zero
        // bytes.
        r.append("\0\0\0\x3c", 4);
        // Built apart because its length goes before it: for tls.srv.test 6 + 14 = 20 bytes.
        std::string rd;
        Put16(&rd, rec.prio);
        Put16(&rd, rec.weight);
        Put16(&rd, rec.port);
        PutName(&rd, rec.target);
        Put16(&r, static_cast<unsigned>(rd.size()));
        r += rd;
      }
      sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    });
    setenv("TAVIK_DNS_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }
  ~Responder() {
    // The thread uses fd until it ends, so it is stopped and joined before the socket is closed.
    stop = true;
    if (thread.joinable()) thread.join();
    close(fd);
    unsetenv("TAVIK_DNS_SERVER");
  }
};

// The first call may only start the look-up; then the event carrying its id is awaited and a
// second call with the same name fetches the result. An answer given at once skips the wait.
std::optional<std::vector<plat::SrvTarget>> Ask(const char* name) {
  std::optional<std::vector<plat::SrvTarget>> result;
  int id = 0;
  int rc = plat_host::Resolver_ResolveSrv(name, &result, &id);
  if (rc == plat::SOCK_ERR_WOULDBLOCK) {
    EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_DNR_DONE, id, 10000));
    rc = plat_host::Resolver_ResolveSrv(name, &result, &id);
  }
  EXPECT_EQ(rc, 0);
  return result;
}

struct HostSrv : ::testing::Test {
  void SetUp() override {
    NetEvents::Get().Clear();
    // The sink is in place before the resolver starts, so no event is lost, and TearDown removes
    // it only after the resolver has stopped.
    plat_host::SetEventSink(&NetEvents::Sink);
    plat_host::Resolver_Start();
  }
  void TearDown() override {
    plat_host::Resolver_Stop();
    plat_host::SetEventSink(nullptr);
  }
};

TEST_F(HostSrv, RecordsComeBackWithTheirFields) {
  Responder dns({{10, 5, 5223, "tls.srv.test"}, {20, 0, 15222, "plain.srv.test"}});
  auto r = Ask("_xmpp-client._tcp.srv.test");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].host, "tls.srv.test");
  EXPECT_EQ((*r)[0].port, 5223);
  EXPECT_EQ((*r)[0].priority, 10);
  EXPECT_EQ((*r)[0].weight, 5);
  EXPECT_EQ((*r)[1].host, "plain.srv.test");
  EXPECT_EQ((*r)[1].port, 15222);
}

TEST_F(HostSrv, ANameWithoutRecordsAnswersNone) {
  // With no records the responder sends a name error. Ask still expects a return code of 0, so the
  // missing records show only as an empty optional.
  Responder dns({});
  EXPECT_FALSE(Ask("_xmpp-client._tcp.none.test").has_value());
}

}  // namespace
