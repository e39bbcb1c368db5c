// Scripted sockets, the resolver and address text on the sim.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim.h"

using namespace plat;

namespace {

// One network message as code and subject: who is the socket number for socket events, the request
// id for ENIP_DNR_DONE and 0 for link messages. The defaulted comparison lets whole vectors be
// checked with EXPECT_EQ.
struct Event {
  intptr_t code, who;
  bool operator==(const Event&) const = default;
};
// Global because the task table takes a plain function, which has no fixture to write to. SetUp
// and Take empty it.
std::vector<Event> g_events;
int OnMessage(Message& m) {
  if (m.kind == NETWORK_EVENT) g_events.push_back({m.data0, m.data1});
  return 1;
}
const TaskDesc kTask{nullptr, OnMessage, nullptr};

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    g_events.clear();
    CreateMainTask(&kTask);
  }
  // Delivers what is queued, then hands over the events and clears the list, so a call returns
  // just what came since the previous one. Comparing the whole vector checks the order and also
  // that nothing extra was raised.
  std::vector<Event> Take() {
    sim::DeliverMessages();
    std::vector<Event> out = g_events;
    g_events.clear();
    return out;
  }
};

TEST_F(Network, ConnectRefusedOrCompleted) {
  sim::SetNextSocket({.refuse_connect = true, .fail_create = false});
  int s1 = SocketCreate();
  EXPECT_EQ(s1, 1);
  // A refusal at once is told by the return value alone, with no event. A connect that fails later
  // returns 0 first and reports through ENIP_SOCK_ERROR.
  EXPECT_EQ(SocketConnect(s1, StrToIp("127.0.0.1"), 0x6614), -1);
  EXPECT_TRUE(Take().empty());
  int s2 = SocketCreate();  // the script applied to one socket only
  EXPECT_EQ(s2, 2);
  EXPECT_EQ(sim::LastSocket(), 2);
  // 0 means the attempt has started; the connected event waits for CompleteConnect.
  EXPECT_EQ(SocketConnect(s2, StrToIp("10.0.0.1"), 0x6614), 0);
  EXPECT_EQ(sim::ConnectedIp(s2), StrToIp("10.0.0.1"));
  EXPECT_EQ(sim::ConnectedPortNet(s2), 0x6614);
  EXPECT_TRUE(Take().empty());
  sim::CompleteConnect(s2);
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_SOCK_CONNECTED, s2}}));
  sim::SetNextSocket({.refuse_connect = false, .fail_create = true});
  EXPECT_EQ(SocketCreate(), -1);
}

TEST_F(Network, ReceiveGivesAtMostLenAndRaisesDataReadWhileBytesRemain) {
  int s = SocketCreate();
  // The sim carries data without CompleteConnect, so the data tests leave it out and no connected
  // event appears in their lists.
  SocketConnect(s, 1, 1);
  sim::ServerSend(s, "hello world");
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_DATA_READ, s}}));
  char buf[8];
  // Taking 5 of the 11 bytes leaves 6, and that remainder raises a second read event. The next
  // read drains the socket and raises none, so a reader may take one piece per event.
  EXPECT_EQ(SocketRecv(s, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_DATA_READ, s}}));
  EXPECT_EQ(SocketRecv(s, buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), " world");
  EXPECT_TRUE(Take().empty());
  // The result may be 0 or negative; the error code is what says that nothing has arrived yet.
  EXPECT_LT(SocketRecv(s, buf, 8), 1);
  EXPECT_EQ(SocketLastError(), SOCK_ERR_WOULDBLOCK);
  SocketClearError();
  EXPECT_EQ(SocketLastError(), 0);
}

TEST_F(Network, SendWouldBlockThenBufferFree) {
  int s = SocketCreate();
  SocketConnect(s, 1, 1);
  // The limit is a running allowance and not a size per call: "abcd" uses up all 4, so the
  // following send of 2 bytes writes nothing.
  sim::SetSendLimit(s, 4);
  // A short count is a success. The sender has to keep the unsent "ef" and offer it again after
  // the buffer-free event.
  EXPECT_EQ(SocketSend(s, "abcdef", 6), 4);
  EXPECT_EQ(SocketSend(s, "ef", 2), -1);
  EXPECT_EQ(SocketLastError(), SOCK_ERR_WOULDBLOCK);
  EXPECT_EQ(sim::ClientWritten(s), "abcd");
  EXPECT_EQ(sim::ClientWritten(s), "");  // taken
  sim::BufferFree(s);
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_BUFFER_FREE, s}}));
  EXPECT_EQ(SocketSend(s, "ef", 2), 2);
  // Passing false looks without taking, so the next call returns the same bytes.
  EXPECT_EQ(sim::ClientWritten(s, false), "ef");
  EXPECT_EQ(sim::ClientWritten(s), "ef");
  sim::SetSendError(s, 104);
  EXPECT_LT(SocketSend(s, "x", 1), 0);
  EXPECT_EQ(SocketLastError(), 104);
  EXPECT_EQ(SocketSend(s, "x", 1), 1);  // the error was for one send
}

TEST_F(Network, PeerCloseAndCloseDone) {
  int s = SocketCreate();
  SocketConnect(s, 1, 1);
  sim::ServerSend(s, "ab");
  // The close does not discard unread bytes: the read event comes before the closed event, and
  // "ab" can still be received afterwards.
  sim::PeerClose(s);
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_DATA_READ, s}, {ENIP_PEER_CLOSED, s}}));
  char buf[4];
  EXPECT_EQ(SocketRecv(s, buf, 4), 2);  // what arrived before the close
  EXPECT_LT(SocketRecv(s, buf, 4), 1);
  SocketShutdown(s);
  EXPECT_TRUE(sim::SocketShutdownCalled(s));
  // Closing twice must still give a single ENIP_CLOSE_DONE in the list below.
  SocketClose(s);
  SocketClose(s);  // a second close does nothing
  EXPECT_TRUE(sim::SocketClosed(s));
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_CLOSE_DONE, s}}));
  EXPECT_LT(SocketSend(s, "x", 1), 0);
  EXPECT_LT(SocketRecv(s, buf, 4), 0);
  EXPECT_LT(SocketSend(99, "x", 1), 0);  // never made
}

TEST_F(Network, ResolverAnswersAtOnceLaterOrWithAnError) {
  std::optional<std::vector<uint32_t>> result;
  int id = 0;
  // The script holds the return code, the answer and the request id. Code 0 with addresses fills
  // the result within the call, so there is no event to wait for.
  sim::SetResolver({0, std::vector<uint32_t>{StrToIp("1.2.3.4")}, 0});
  EXPECT_EQ(AsyncResolve("a.example", &result, &id), 0);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->at(0), StrToIp("1.2.3.4"));
  EXPECT_EQ(sim::LastResolvedHost(), "a.example");

  sim::SetResolver({SOCK_ERR_WOULDBLOCK2, std::nullopt, 77});
  result.reset();
  // A pending lookup returns its id, and ENIP_DNR_DONE later carries that id and no addresses. The
  // caller must ask for the same host again to fetch them, and that second call uses the answer
  // up.
  EXPECT_EQ(AsyncResolve("b.example", &result, &id), SOCK_ERR_WOULDBLOCK2);
  EXPECT_EQ(id, 77);
  sim::CompleteResolve(77, std::vector<uint32_t>{StrToIp("5.6.7.8")});
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_DNR_DONE, 77}}));
  EXPECT_EQ(AsyncResolve("b.example", &result, &id), 0);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->at(0), StrToIp("5.6.7.8"));
  EXPECT_EQ(AsyncResolve("b.example", &result, &id), SOCK_ERR_WOULDBLOCK2);  // answered once

  sim::SetResolver({SOCK_ERR_WOULDBLOCK, std::nullopt, 5});
  EXPECT_EQ(AsyncResolve("c.example", &result, &id), SOCK_ERR_WOULDBLOCK);
  sim::CompleteResolve(5, std::nullopt);  // finished without a result
  // Filled beforehand so that an empty optional after the call proves it was cleared. A return of
  // 0 without a value means the lookup ended and found nothing.
  result = std::vector<uint32_t>{};
  EXPECT_EQ(AsyncResolve("c.example", &result, &id), 0);
  EXPECT_FALSE(result.has_value());

  sim::SetResolver({-3, std::nullopt, 0});
  EXPECT_EQ(AsyncResolve("d.example", &result, &id), -3);
  // Immediate, pending and failed calls count alike: one for a.example, three for b, two for c and
  // one for d.
  EXPECT_EQ(sim::ResolveCalls(), 7);
}

TEST_F(Network, LinkMessagesAndRestart) {
  RestartLink();
  EXPECT_TRUE(sim::LinkRestarted());
  sim::LinkDown();
  sim::LinkUp();
  // The restart request raises no event of its own; the two here come from LinkDown and LinkUp.
  EXPECT_EQ(Take(), (std::vector<Event>{{NET_LINK_DOWN, 0}, {NET_LINK_UP, 0}}));
}

// A connect accepted at first and failed later is the error event.
TEST_F(Network, AcceptedConnectFailsLater) {
  int s = SocketCreate();
  ASSERT_EQ(SocketConnect(s, 1, 1), 0);
  sim::ConnectFails(s);
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_SOCK_ERROR, s}}));
  EXPECT_EQ(SocketLastError(), 111);
  EXPECT_EQ(SocketStartTls(s, "a.example", ""), -1);
}

// STARTTLS on a connected socket: nothing flows until the channel is up;
// then the held send is owed a buffer-free event and waiting bytes a read.
TEST_F(Network, TlsSwitchHoldsTrafficUntilDone) {
  int s = SocketCreate();
  SocketConnect(s, 1, 1);
  sim::CompleteConnect(s);
  Take();
  ASSERT_EQ(SocketStartTls(s, "a.example", "AB:CD"), 0);
  EXPECT_EQ(SocketStartTls(s, "a.example", ""), -1);  // once per socket
  sim::TlsInfo info = sim::Tls(s);
  EXPECT_TRUE(info.started);
  EXPECT_FALSE(info.direct);
  EXPECT_EQ(info.domain, "a.example");
  EXPECT_EQ(info.pin, "AB:CD");
  // A held send looks just like a full buffer, so the sender's usual wait for ENIP_BUFFER_FREE
  // covers the switch too.
  EXPECT_EQ(SocketSend(s, "secret", 6), -1);
  EXPECT_EQ(SocketLastError(), SOCK_ERR_WOULDBLOCK);
  sim::ServerSend(s, "<x/>");
  // Drops whatever the arrival raised, so that the list checked after TlsDone holds nothing older.
  Take();
  char buf[8];
  EXPECT_EQ(SocketRecv(s, buf, 8), -1);
  // Not one byte of the refused send went out in plain text.
  EXPECT_EQ(sim::ClientWritten(s), "");
  sim::TlsDone(s, "11:22");
  // The order matters to a handler: it learns that the channel is up before it is told to write or
  // read.
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_TLS_DONE, s}, {ENIP_BUFFER_FREE, s},
                                        {ENIP_DATA_READ, s}}));
  EXPECT_TRUE(sim::Tls(s).up);
  EXPECT_EQ(SocketTlsFingerprint(s), "11:22");
  EXPECT_EQ(SocketTlsError(s), TLS_ERR_NONE);
  EXPECT_EQ(SocketRecv(s, buf, 8), 4);
  EXPECT_EQ(SocketSend(s, "secret", 6), 6);
  EXPECT_EQ(sim::ClientWritten(s), "secret");
}

// Direct TLS: connected only after the channel is accepted; an untrusted
// certificate waits for the application's yes.
TEST_F(Network, DirectTlsUntrustedThenAccepted) {
  int s = SocketCreate();
  // Starting TLS before SocketConnect is what makes it direct; on a connected socket the same call
  // is the STARTTLS switch.
  ASSERT_EQ(SocketStartTls(s, "a.example", ""), 0);
  SocketConnect(s, 1, 1);
  EXPECT_TRUE(sim::Tls(s).direct);
  // This completes the transport alone. The application hears nothing until the certificate
  // question, and ENIP_SOCK_CONNECTED follows ENIP_TLS_DONE after the acceptance.
  sim::CompleteConnect(s);
  EXPECT_TRUE(Take().empty());
  sim::TlsUntrusted(s, "AA:BB", "self-signed certificate");
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_TLS_UNTRUSTED, s}}));
  std::string detail;
  EXPECT_EQ(SocketTlsError(s, &detail), TLS_ERR_UNTRUSTED);
  EXPECT_EQ(detail, "self-signed certificate");
  EXPECT_EQ(SocketTlsFingerprint(s), "AA:BB");
  // Refused while the question is open; this held send is why a buffer-free event ends the list
  // below.
  EXPECT_EQ(SocketSend(s, "x", 1), -1);
  SocketTlsAcceptUntrusted(s);
  EXPECT_TRUE(sim::Tls(s).accepted_untrusted);
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_TLS_DONE, s}, {ENIP_SOCK_CONNECTED, s},
                                        {ENIP_BUFFER_FREE, s}}));
  EXPECT_EQ(SocketTlsError(s), TLS_ERR_NONE);
}

// A failed channel: the reason, and no traffic ever; a socket scripted
// without TLS refuses the switch.
TEST_F(Network, TlsFailedOrRefused) {
  int s = SocketCreate();
  SocketConnect(s, 1, 1);
  sim::CompleteConnect(s);
  Take();
  ASSERT_EQ(SocketStartTls(s, "a.example", "AB"), 0);
  sim::TlsFail(s, TLS_ERR_PIN, "not the pinned certificate", "CD");
  EXPECT_EQ(Take(), (std::vector<Event>{{ENIP_TLS_FAILED, s}}));
  std::string detail;
  EXPECT_EQ(SocketTlsError(s, &detail), TLS_ERR_PIN);
  EXPECT_EQ(detail, "not the pinned certificate");
  // The fingerprint is that of the certificate refused, "CD", and not the pin "AB" that was asked
  // for.
  EXPECT_EQ(SocketTlsFingerprint(s), "CD");
  SocketTlsAcceptUntrusted(s);  // not untrusted: no effect
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(SocketSend(s, "x", 1), -1);
  // Would-block would tell the sender to wait for a buffer-free event, which a failed channel does
  // not raise.
  EXPECT_NE(SocketLastError(), SOCK_ERR_WOULDBLOCK);

  sim::SetNextSocket({.no_tls = true});
  int s2 = SocketCreate();
  EXPECT_EQ(SocketStartTls(s2, "a.example", ""), -1);
}

TEST(StrToIp, DottedDecimalInNetworkOrder) {
  struct Case {
    const char* text;
    uint8_t b[4];
    bool ok;
  } cases[] = {
      {"127.0.0.1", {127, 0, 0, 1}, true},
      {"255.255.255.255", {255, 255, 255, 255}, true},
      {"0.0.0.0", {0, 0, 0, 0}, true},
      {"1.2.3", {}, false},
      {"1.2.3.4.5", {}, false},
      {"256.1.1.1", {}, false},
      {"1.2.3.4 ", {}, false},
      {"1..3.4", {}, false},
      {"a.b.c.d", {}, false},
      {"0001.2.3.4", {}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    uint32_t want = 0;
    if (c.ok) std::memcpy(&want, c.b, 4);
    EXPECT_EQ(StrToIp(c.text), want) << c.text;
  }
  EXPECT_EQ(StrToIp(nullptr), 0u);
}

}  // namespace
