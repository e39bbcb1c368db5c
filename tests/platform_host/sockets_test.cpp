// Host sockets over loopback: connect, exchange, one data event at a time
// (several ahead while several full reads wait), would-block then buffer
// free, peer close, close done.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net_events.h"
#include "platform/host/host_internal.h"

using host_test::NetEvents;

namespace {

class HostSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    NetEvents::Get().Clear();
    plat_host::SetEventSink(&NetEvents::Sink);
    plat_host::Sockets_Start();
    listener_ = host_test::LoopbackListener(4, &port_net_);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    close(listener_);
    plat_host::Sockets_Stop();
    plat_host::SetEventSink(nullptr);
  }
  // Connects a client socket and accepts its far side into peer_.
  int ConnectClient() {
    int s = plat_host::Sock_Create();
    EXPECT_GT(s, 0);
    EXPECT_EQ(plat_host::Sock_Connect(s, htonl(INADDR_LOOPBACK), port_net_), 0);
    EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_SOCK_CONNECTED, s));
    peer_ = accept(listener_, nullptr, nullptr);
    EXPECT_GE(peer_, 0);
    return s;
  }
  void PeerWrite(const std::string& s) {
    ASSERT_EQ(write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  std::string Recv(int s, int max) {
    std::string buf(static_cast<size_t>(max), '\0');
    int n = plat_host::Sock_Recv(s, buf.data(), max);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_net_ = 0;
};

TEST_F(HostSockets, ExchangeBytesThenPeerClosedThenCloseDone) {
  NetEvents& ev = NetEvents::Get();
  int s = ConnectClient();

  // Client to server.
  ASSERT_EQ(plat_host::Sock_Send(s, "<stream>", 8), 8);
  char got[16] = {};
  ASSERT_EQ(read(peer_, got, sizeof got), 8);
  EXPECT_EQ(std::string(got, 8), "<stream>");

  // Server to client: one data event, even when more data follows before
  // the read; raised again after a read that leaves data behind.
  PeerWrite("hello");
  ASSERT_TRUE(ev.WaitFor(plat::ENIP_DATA_READ, s));
  PeerWrite(" world");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ev.Count(plat::ENIP_DATA_READ, s), 0);
  EXPECT_EQ(Recv(s, 4), "hell");
  ASSERT_TRUE(ev.WaitFor(plat::ENIP_DATA_READ, s));
  EXPECT_EQ(Recv(s, 64), "o world");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ev.Count(plat::ENIP_DATA_READ, s), 0);
  // Nothing to read: none, and the last error says try again.
  EXPECT_LT(plat_host::Sock_Recv(s, got, sizeof got), 1);
  EXPECT_EQ(plat_host::Sock_LastError(), plat::SOCK_ERR_WOULDBLOCK);

  // Data then the server's close: the data is read, the close told once.
  PeerWrite("bye");
  close(peer_);
  peer_ = -1;
  ASSERT_TRUE(ev.WaitFor(plat::ENIP_DATA_READ, s));
  EXPECT_EQ(Recv(s, 64), "bye");
  ASSERT_TRUE(ev.WaitFor(plat::ENIP_PEER_CLOSED, s));
  EXPECT_LT(plat_host::Sock_Recv(s, got, sizeof got), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ev.Count(plat::ENIP_PEER_CLOSED, s), 0);

  plat_host::Sock_Shutdown(s);
  plat_host::Sock_Close(s);
  ASSERT_TRUE(ev.WaitFor(plat::ENIP_CLOSE_DONE, s));
  EXPECT_EQ(plat_host::Sock_OpenCount(), 0);
  // A closed handle takes nothing and is never given out again.
  EXPECT_EQ(plat_host::Sock_Send(s, "x", 1), -1);
  int s2 = plat_host::Sock_Create();
  EXPECT_NE(s2, s);
  plat_host::Sock_Close(s2);
}

TEST_F(HostSockets, FullReadsWaitingRaiseAnEventEachUpToTheLimitAhead) {
  NetEvents& ev = NetEvents::Get();
  int s = ConnectClient();
  // A full read is the size of the last read: 64 bytes here, so that the
  // burst below fits the socket's first receive buffer whatever the limit.
  constexpr int kRead = 64;
  PeerWrite("x");
  ASSERT_TRUE(ev.WaitFor(plat::ENIP_DATA_READ, s));
  ASSERT_EQ(Recv(s, kRead), "x");
  // Six full reads more than the limit and a short one, written at once.
  constexpr int kFull = plat_host::kReadsAhead + 6;
  std::string data;
  for (int i = 0; data.size() < kFull * kRead + 10; i++) data += static_cast<char>('a' + i % 26);
  data.resize(kFull * kRead + 10);
  PeerWrite(data);
  ASSERT_TRUE(ev.WaitFor(plat::ENIP_DATA_READ, s));
  ASSERT_TRUE(ev.WaitCount(plat::ENIP_DATA_READ, s, plat_host::kReadsAhead - 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no more come
  EXPECT_EQ(ev.Count(plat::ENIP_DATA_READ, s), plat_host::kReadsAhead - 1)
      << "the limit of events ahead, one taken";

  // Every event's read finds data; one event per read; none left over.
  std::string got = Recv(s, kRead);
  ASSERT_EQ(got.size(), static_cast<size_t>(kRead));
  int events = 1;
  while (got.size() < data.size()) {
    ASSERT_TRUE(ev.WaitFor(plat::ENIP_DATA_READ, s, 1000)) << "stuck at " << got.size();
    events++;
    std::string piece = Recv(s, kRead);
    ASSERT_FALSE(piece.empty()) << "an event whose read found nothing";
    got += piece;
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(events, kFull + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ev.Count(plat::ENIP_DATA_READ, s), 0);

  // Watching again afterwards: the next data raises one event.
  PeerWrite("more");
  ASSERT_TRUE(ev.WaitFor(plat::ENIP_DATA_READ, s));
  EXPECT_EQ(Recv(s, 1024), "more");
  plat_host::Sock_Close(s);
  EXPECT_TRUE(ev.WaitFor(plat::ENIP_CLOSE_DONE, s));
}

TEST_F(HostSockets, LargeSendWouldBlockThenBufferFree) {
  NetEvents& ev = NetEvents::Get();
  int s = ConnectClient();
  std::string chunk(65536, 'x');
  long sent = 0;
  int r = 0;
  for (int i = 0; i < 10000; i++) {
    r = plat_host::Sock_Send(s, chunk.data(), static_cast<int>(chunk.size()));
    if (r < 0) break;
    sent += r;
  }
  ASSERT_LT(r, 0) << "the socket never filled";
  EXPECT_EQ(plat_host::Sock_LastError(), plat::SOCK_ERR_WOULDBLOCK);
  EXPECT_GT(sent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ev.Count(plat::ENIP_BUFFER_FREE, s), 0) << "buffer free before the far side read";

  // The far side reads everything; the socket can take more again.
  std::thread reader([&] {
    std::string buf(65536, '\0');
    long total = 0;
    while (total < sent) {
      ssize_t n = read(peer_, buf.data(), buf.size());
      if (n <= 0) break;
      total += n;
    }
  });
  EXPECT_TRUE(ev.WaitFor(plat::ENIP_BUFFER_FREE, s, 5000));
  reader.join();
  EXPECT_GT(plat_host::Sock_Send(s, "more", 4), 0);
  plat_host::Sock_Close(s);
  EXPECT_TRUE(ev.WaitFor(plat::ENIP_CLOSE_DONE, s));
}

TEST_F(HostSockets, ConnectToClosedPortIsRefused) {
  NetEvents& ev = NetEvents::Get();
  uint16_t port = host_test::ClosedLoopbackPort();
  ASSERT_NE(port, 0);

  int s = plat_host::Sock_Create();
  int r = plat_host::Sock_Connect(s, htonl(INADDR_LOOPBACK), port);
  if (r == 0) {
    // Refused later: the error event, never connected.
    EXPECT_TRUE(ev.WaitFor(plat::ENIP_SOCK_ERROR, s));
  }
  EXPECT_EQ(ev.Count(plat::ENIP_SOCK_CONNECTED, s), 0);
  EXPECT_NE(plat_host::Sock_LastError(), 0);
  plat_host::Sock_Close(s);
  EXPECT_TRUE(ev.WaitFor(plat::ENIP_CLOSE_DONE, s));
}

TEST_F(HostSockets, OwnShutdownIsNotReportedAsPeerClose) {
  NetEvents& ev = NetEvents::Get();
  int s = ConnectClient();
  plat_host::Sock_Shutdown(s);
  close(peer_);
  peer_ = -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ev.Count(plat::ENIP_PEER_CLOSED, s), 0);
  plat_host::Sock_Close(s);
  EXPECT_TRUE(ev.WaitFor(plat::ENIP_CLOSE_DONE, s));
  EXPECT_EQ(ev.Count(plat::ENIP_PEER_CLOSED, s), 0);
}

TEST_F(HostSockets, UnknownHandleIsRefused) {
  char b[4];
  EXPECT_EQ(plat_host::Sock_Connect(12345, htonl(INADDR_LOOPBACK), port_net_), -1);
  EXPECT_EQ(plat_host::Sock_Send(12345, "x", 1), -1);
  EXPECT_EQ(plat_host::Sock_Recv(12345, b, 4), -1);
  plat_host::Sock_Close(12345);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(NetEvents::Get().Snapshot().empty());
}

}  // namespace
