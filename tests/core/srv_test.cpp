// Connect targets from DNS SRV records: the order of the records, when DNS
// is asked at all, and an attempt that walks the targets until one answers.
#include <gtest/gtest.h>

#include <cstring>

#include "core/spine_fixture.h"
#include "core/srv.h"
#include "core/tls_session.h"

namespace {

using plat::SrvTarget;

// Only host and port are kept, as text, so that a failed comparison prints readable lists;
// priority and weight show through the order alone.
std::vector<std::string> Hosts(const std::vector<SrvTarget>& v) {
  std::vector<std::string> out;
  for (const auto& t : v) out.push_back(t.host + ":" + std::to_string(t.port));
  return out;
}

TEST(SrvOrder, PriorityFirstThenWeightedDraws) {
  // Records of equal priority are drawn against running sums of their weights. With weights 10 and
  // 30 the sums are 10 and 40: a draw of 5 takes x, a draw of 40 takes y. With weight 0 in front
  // the sums are 0 and 50, so a draw of 0 takes z.
  struct Case {
    const char* what;
    std::vector<SrvTarget> in;
    std::vector<uint32_t> draws;  // what pick() answers, in turn
    std::vector<std::string> out;
  } cases[] = {
      {"priorities ascending, the final dot dropped",
       {{"b.example.", 5222, 20, 0}, {"a.example.", 5223, 10, 0}},
       {0, 0},
       {"a.example:5223", "b.example:5222"}},
      {"a draw of the whole sum takes the last running sum",
       {{"x", 1, 10, 10}, {"y", 2, 10, 30}},
       {40, 0},
       {"y:2", "x:1"}},
      {"a small draw takes the first",
       {{"x", 1, 10, 10}, {"y", 2, 10, 30}},
       {5, 0},
       {"x:1", "y:2"}},
      {"weight 0 stands first and wins a draw of 0",
       {{"w", 1, 5, 50}, {"z", 2, 5, 0}},
       {0, 0},
       {"z:2", "w:1"}},
      {"'.' (not offered) and records without host or port are dropped",
       {{".", 5222, 0, 0}, {"", 5222, 0, 0}, {"h", 0, 0, 0}, {"ok", 5222, 1, 0}},
       {0},
       {"ok:5222"}},
  };
  for (const auto& c : cases) {
    size_t next = 0;
    // Plays back the scripted draws and answers 0 once they run out. The argument n is an
    // inclusive upper bound, hence the check with LE: 40 is a legal draw when the weights sum to
    // 40.
    auto pick = [&](uint32_t n) {
      uint32_t d = next < c.draws.size() ? c.draws[next] : 0;
      ++next;
      EXPECT_LE(d, n) << c.what;
      return d;
    };
    EXPECT_EQ(Hosts(Srv_Order(c.in, pick)), c.out) << c.what;
  }
}

TEST(SrvOrder, DnsIsAskedOnlyWhenTheHostSettingNamesNoHostOfItsOwn) {
  struct Case {
    const char* host;
    const char* server;
    bool wanted;
  } cases[] = {
      {"", "a.example", true},
      {"a.example", "a.example", true},
      {"A.Example", "a.example", true},
      {"xmpp.a.example", "a.example", false},
      {"127.0.0.1", "a.example", false},
  };
  // An empty host, or one equal to the server name in any letter case, leads to the SRV query. A
  // different name or a literal address is used as it stands.
  for (const auto& c : cases) EXPECT_EQ(Srv_Wanted(c.host, c.server), c.wanted) << c.host;
}

class SrvConnect : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    std::strcpy(record_.server, "a.example");
    std::strcpy(record_.host, "a.example");
    record_.host_type.value = 0;  // a host name
    record_.port = 5222;
    sim::SetResolver({0, std::nullopt, 0});  // nothing resolves but what a test names
  }
  // Lays the port down high byte first and copies the bytes, so the value matches network order on
  // a machine of either endianness. 5222 is 0x1466, stored as 0x14, 0x66.
  static uint16_t PortNet(uint16_t port) {
    const unsigned char b[2] = {static_cast<unsigned char>(port >> 8),
                                static_cast<unsigned char>(port & 0xFF)};
    uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
  }
};

TEST_F(SrvConnect, TargetsAreTriedInOrderDirectTlsFirstAndTheNameLast) {
  sim::SetSrv("_xmpps-client._tcp.a.example", std::vector<SrvTarget>{{"tls.a.example.", 5223, 0, 0}});
  // Given with priority 20 before 10, so the order tried below proves that they were sorted.
  sim::SetSrv("_xmpp-client._tcp.a.example",
              std::vector<SrvTarget>{{"two.a.example.", 5333, 20, 0}, {"one.a.example.", 5334, 10, 0}});
  // The addresses are registered without the final dot that the records carry, so a target
  // resolves only if the dot was dropped.
  sim::SetHostAddress("tls.a.example", plat::StrToIp("10.0.0.1"));
  sim::SetHostAddress("one.a.example", plat::StrToIp("10.0.0.2"));
  sim::SetHostAddress("two.a.example", plat::StrToIp("10.0.0.3"));
  sim::SetHostAddress("a.example", plat::StrToIp("10.0.0.4"));
  Start();
  sim::Pump();
  EXPECT_EQ(sim::SrvAsked(), (std::vector<std::string>{"_xmpps-client._tcp.a.example",
                                                       "_xmpp-client._tcp.a.example"}));
  struct Want {
    const char* ip;
    uint16_t port;
    bool tls;
  } want[] = {{"10.0.0.1", 5223, true},
              {"10.0.0.2", 5334, false},
              {"10.0.0.3", 5333, false},
              {"10.0.0.4", 5222, false}};
  // Each refusal moves the attempt on to the next target with a new socket. The reconnect timer
  // must stay off meanwhile, or a second attempt would start beside this one. The last entry is
  // the server name itself with the port from the settings.
  for (const auto& w : want) {
    int s = sim::LastSocket();
    ASSERT_NE(s, -1) << w.ip;
    EXPECT_EQ(sim::ConnectedIp(s), plat::StrToIp(w.ip)) << w.ip;
    EXPECT_EQ(sim::ConnectedPortNet(s), PortNet(w.port)) << w.ip;
    EXPECT_EQ(sim::Tls(s).started, w.tls) << w.ip;
    EXPECT_FALSE(plat::TimerRunning(&reconnect_tmr)) << w.ip;
    sim::ConnectFails(s);
    sim::Pump();
  }
  // Every target refused: the retry of the whole attempt follows.
  EXPECT_TRUE(plat::TimerRunning(&reconnect_tmr));
}

TEST_F(SrvConnect, WithoutRecordsTheServerNameIsUsedAsBefore) {
  sim::SetHostAddress("a.example", plat::StrToIp("10.0.0.4"));
  Start();
  sim::Pump();
  // Both services are asked even though neither has records; only then does the plain name serve
  // as the target.
  EXPECT_EQ(sim::SrvAsked().size(), 2u);
  int s = sim::LastSocket();
  EXPECT_EQ(sim::ConnectedIp(s), plat::StrToIp("10.0.0.4"));
  EXPECT_EQ(sim::ConnectedPortNet(s), PortNet(5222));
  EXPECT_EQ(Session().link, CS_CONNECTING);
}

TEST_F(SrvConnect, AHostOfItsOwnAsksNoSrv) {
  std::strcpy(record_.host, "xmpp.a.example");
  sim::SetHostAddress("xmpp.a.example", plat::StrToIp("10.0.0.5"));
  Start();
  sim::Pump();
  EXPECT_TRUE(sim::SrvAsked().empty());
  EXPECT_EQ(sim::ConnectedIp(sim::LastSocket()), plat::StrToIp("10.0.0.5"));
}

}  // namespace
