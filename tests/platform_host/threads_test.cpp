// The worker context, the scheduler lock, the resolver and the tick clock
// of the host backend.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net_events.h"
#include "platform/host/host_backend.h"
#include "platform/common/backend.h"
#include "platform/common/internal.h"
#include "platform/host/host_internal.h"

using host_test::NetEvents;

namespace {

TEST(HostWorker, RunsHandedCallsInOrderOffTheCallingThread) {
  plat_host::Worker_Start();
  std::vector<int> order;  // touched by the worker only, read after Drain
  std::atomic<int> in_worker{0};
  const auto main_id = std::this_thread::get_id();
  for (int i = 0; i < 200; i++) {
    plat_host::Worker_Run([&, i] {
      if (plat_host::Worker_InWorker() && std::this_thread::get_id() != main_id) in_worker++;
      order.push_back(i);
    });
  }
  plat_host::Worker_Drain();
  EXPECT_FALSE(plat_host::Worker_InWorker());
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; i++) EXPECT_EQ(order[i], i);
  EXPECT_EQ(in_worker.load(), 200);
  plat_host::Worker_Stop();
}

TEST(HostWorker, StopDropsCallsNotStartedAndReleasesThem) {
  plat_host::Worker_Start();
  std::latch started(1), release(1);
  std::atomic<int> ran{0};
  auto owned = std::make_shared<int>(7);
  plat_host::Worker_Run([&] {
    started.count_down();
    release.wait();
    ran++;
  });
  for (int i = 0; i < 5; i++) plat_host::Worker_Run([&, owned] { ran++; });
  EXPECT_EQ(owned.use_count(), 6);
  started.wait();
  std::thread stopper([] { plat_host::Worker_Stop(); });
  // The first call still runs, so Drain comes back only once the stop has
  // been asked: the queued calls can no longer start.
  plat_host::Worker_Drain();
  release.count_down();
  stopper.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(owned.use_count(), 1);  // the dropped calls' data is freed
}

// A round's calls reach the worker together at its end, in order; what the
// worker's calls post is handed over once it has nothing more queued, in
// posting order.
std::vector<intptr_t> g_delivered;
int RecordMessage(plat::Message& m) {
  g_delivered.push_back(m.data0);
  return 1;
}
const plat::TaskDesc kRecorder = {nullptr, RecordMessage, nullptr};

TEST(HostWorker, RoundsHandOverCallsAndPostsInOnePiece) {
  plat_host::HostBackend backend;
  plat::SetBackend(&backend);
  plat::internal::ResetMessages();
  plat::CreateMainTask(&kRecorder);
  g_delivered.clear();
  plat_host::Worker_Start();

  std::atomic<int> ran{0};
  size_t pending_in_second = 99;
  plat_host::Worker_HoldRuns();
  plat_host::Worker_Run([&] {
    ran++;
    plat::PostMessage(1, 1, 0);
    plat::PostMessage(1, 2, 0);
  });
  plat_host::Worker_Run([&] {
    ran++;
    pending_in_second = plat::internal::PendingMessageCount();
    plat::PostMessage(1, 3, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ran.load(), 0) << "a held call ran before the round's end";
  plat_host::Worker_ReleaseRuns();
  plat_host::Worker_Drain();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(pending_in_second, 0u) << "posts went over while a call was still queued";
  plat::DeliverPendingMessages();
  EXPECT_EQ(g_delivered, (std::vector<intptr_t>{1, 2, 3}));

  // Off the worker a post goes at once; after a release calls go at once.
  plat::PostMessage(1, 4, 0);
  EXPECT_EQ(plat::internal::PendingMessageCount(), 1u);
  plat_host::Worker_Run([&] { ran++; });
  plat_host::Worker_Drain();
  EXPECT_EQ(ran.load(), 3);

  plat_host::Worker_Stop();
  plat::internal::ResetMessages();
  plat::SetBackend(nullptr);
}

// A round of the program's loop hands the worker the calls kept so far
// before it delivers a message with a payload (a batch of packets), so the
// worker reads on while the batch is handled; calls handed over after that
// wait for the next payload or the round's end, in order.
struct Batch : plat::MessagePayload {};
std::vector<int> g_worker_order;  // written by the worker only
std::vector<int> g_seen_in_batch;  // what had run when each batch came
int HandOverRecorder(plat::Message& m) {
  if (m.payload) {
    plat_host::Worker_Drain();  // returns at once while calls are still kept
    g_seen_in_batch.push_back(static_cast<int>(g_worker_order.size()));
  }
  const int id = static_cast<int>(m.data0);
  plat_host::Worker_Run([id] { g_worker_order.push_back(id); });
  return 1;
}
const plat::TaskDesc kHandOver = {nullptr, HandOverRecorder, nullptr};

TEST(HostWorker, ARoundHandsItsCallsToTheWorkerBeforeEachBatch) {
  plat_host::HostBackend backend;
  plat::SetBackend(&backend);
  plat::internal::ResetMessages();
  plat::CreateMainTask(&kHandOver);
  g_worker_order.clear();
  g_seen_in_batch.clear();
  plat_host::Worker_Start();

  auto post = [](int id, bool batch) {
    plat::Message m;
    m.kind = 1;
    m.data0 = id;
    if (batch) m.payload = std::make_unique<Batch>();
    plat::PostMessage(std::move(m));
  };
  post(1, false);
  post(2, false);
  post(3, true);   // calls 1 and 2 have run by now
  post(4, false);
  post(5, true);   // 3 and 4 too
  post(6, true);   // 5: nothing else was kept in between
  post(7, false);
  EXPECT_EQ(plat_host::DeliverRound(), 7);
  plat_host::Worker_Drain();  // 6 and 7 went at the round's end
  EXPECT_EQ(g_seen_in_batch, (std::vector<int>{2, 4, 5}));
  EXPECT_EQ(g_worker_order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

  // After the round calls go at once again.
  plat_host::Worker_Run([] { g_worker_order.push_back(8); });
  plat_host::Worker_Drain();
  EXPECT_EQ(g_worker_order.size(), 8u);

  plat_host::Worker_Stop();
  plat::internal::ResetMessages();
  plat::SetBackend(nullptr);
}

// What a worker call causes reaches the interface context only after the
// call: a connect started in a call is told once the call is over, however
// long the call goes on after the connection is up.
TEST(HostWorker, EventsACallCausesComeAfterTheCall) {
  NetEvents& ev = NetEvents::Get();
  ev.Clear();
  plat_host::SetEventSink(&NetEvents::Sink);
  plat_host::Sockets_Start();
  plat_host::Worker_Start();
  uint16_t port_net = 0;
  const int listener = host_test::LoopbackListener(1, &port_net);
  ASSERT_GE(listener, 0);
  int s = 0, peer = -1, told_in_call = -1;
  plat_host::Worker_Run([&] {
    s = plat_host::Sock_Create();
    if (plat_host::Sock_Connect(s, htonl(INADDR_LOOPBACK), port_net) != 0) return;
    peer = accept(listener, nullptr, nullptr);
    // The connection is up; the network thread sees it within a few
    // milliseconds, and must keep the event until this call ends.
    ev.WaitCount(plat::ENIP_SOCK_CONNECTED, s, 1, 200);
    told_in_call = ev.Count(plat::ENIP_SOCK_CONNECTED, s);
  });
  plat_host::Worker_Drain();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(told_in_call, 0);
  EXPECT_TRUE(ev.WaitFor(plat::ENIP_SOCK_CONNECTED, s));
  plat_host::Worker_Stop();
  plat_host::Sock_Close(s);
  EXPECT_TRUE(ev.WaitFor(plat::ENIP_CLOSE_DONE, s));
  close(peer);
  close(listener);
  plat_host::Sockets_Stop();
  plat_host::SetEventSink(nullptr);
}

TEST(HostLock, ExcludesTheOtherThread) {
  plat_host::HostBackend b;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; i++) {
      b.Lock();
      counter++;
      b.Unlock();
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 40000);
}

TEST(HostLockDeathTest, TakingItTwiceOnOneThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  plat_host::HostBackend b;
  EXPECT_DEATH(
      {
        b.Lock();
        b.Lock();
      },
      "taken twice");
}

TEST(HostClock, CountsTicksAt216PerSecond) {
  plat_host::HostBackend b;
  // At least the 0.25 s slept (54 ticks), at most what the steady clock saw
  // around it: a loaded machine sleeping longer changes nothing.
  const auto s0 = std::chrono::steady_clock::now();
  const uint64_t t0 = b.NowTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const uint64_t t1 = b.NowTicks();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
  EXPECT_GE(t1 - t0, 53u);
  EXPECT_LE(static_cast<double>(t1 - t0), 216.0 * secs + 1) << secs << " s";
}

TEST(HostPhone, ModelAndSystemNames) {
  plat_host::HostBackend b;
  EXPECT_EQ(b.PhoneInfo(9), "TK-240");
  std::string sys = b.PhoneInfo(7);
  EXPECT_EQ(sys.rfind("Linux ", 0), 0u) << sys;
  EXPECT_NE(sys.find('.'), std::string::npos) << sys;
  plat::DateTime d = b.GetDateTime();
  EXPECT_GE(d.year, 2024);
  EXPECT_TRUE(d.month >= 1 && d.month <= 12);
}

TEST(HostResolver, LocalhostAnswersLaterThenFromTheCache) {
  NetEvents::Get().Clear();
  plat_host::SetEventSink(&NetEvents::Sink);
  plat_host::Resolver_Start();
  std::optional<std::vector<uint32_t>> result;
  int id = 0;
  int code = plat_host::Resolver_Resolve("localhost", &result, &id);
  ASSERT_EQ(code, plat::SOCK_ERR_WOULDBLOCK);
  ASSERT_NE(id, 0);
  // Asking again while it runs gives the same request (unless the lookup
  // has finished meanwhile: then the answer is there at once).
  int id2 = 0;
  if (plat_host::Resolver_Resolve("localhost", &result, &id2) == plat::SOCK_ERR_WOULDBLOCK)
    EXPECT_EQ(id2, id);
  else
    EXPECT_TRUE(result.has_value() && id2 == 0);
  ASSERT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_DNR_DONE, id, 10000));

  int id3 = -1;
  EXPECT_EQ(plat_host::Resolver_Resolve("localhost", &result, &id3), 0);
  EXPECT_EQ(id3, 0);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->empty());
  EXPECT_EQ((*result)[0], htonl(0x7F000001));

  // Another host is a new request with a new id.
  int id4 = 0;
  EXPECT_EQ(plat_host::Resolver_Resolve("127.0.0.1", &result, &id4), plat::SOCK_ERR_WOULDBLOCK);
  EXPECT_NE(id4, id);
  ASSERT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_DNR_DONE, id4, 10000));
  plat_host::Resolver_Stop();
  plat_host::SetEventSink(nullptr);
}

TEST(HostLink, RestartPostsDownThenUp) {
  NetEvents::Get().Clear();
  plat_host::SetEventSink(&NetEvents::Sink);
  plat_host::HostBackend b;
  b.RestartLink();
  auto evs = NetEvents::Get().Snapshot();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].code, plat::NET_LINK_DOWN);
  EXPECT_EQ(evs[1].code, plat::NET_LINK_UP);
  plat_host::SetEventSink(nullptr);
}

}  // namespace
