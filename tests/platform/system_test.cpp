// Contexts, the main task's messages, the lock and timers on the sim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/backend.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

using namespace plat;

namespace {

// One message as OnMessage saw it. The payload is reduced to whether it was there, so nothing here
// points into the message after the callback returns.
struct Seen {
  int kind;
  intptr_t d0, d1;
  bool payload;
};
std::vector<Seen> g_seen;
int g_closes = 0;
int g_creates = 0;
// Makes OnMessage call CloseMainTask while the first message is still being handled, so the close
// comes from inside a delivery.
bool g_close_on_first = false;

// Records first and tests the flag second, so a size of 1 means "this is the first message". That
// relies on SetUp having emptied g_seen.
int OnMessage(Message& m) {
  g_seen.push_back({m.kind, m.data0, m.data1, m.payload != nullptr});
  if (g_close_on_first && g_seen.size() == 1) CloseMainTask();
  return 1;
}
void OnCreate() { ++g_creates; }
void OnClose() { ++g_closes; }
const TaskDesc kTask{OnCreate, OnMessage, OnClose};

// Gives a message something to own. The tests check only that it arrives, not its text.
struct Payload : MessagePayload {
  std::string text;
};

class System : public ::testing::Test {
 protected:
  // The simulator's state and these globals outlive a single test, so both are cleared here, or
  // counts and queued work would carry over.
  void SetUp() override {
    sim::Reset();
    g_seen.clear();
    g_closes = g_creates = 0;
    g_close_on_first = false;
  }
};

TEST_F(System, WorkerCallsRunInOrderOutsideTheInterfaceContext) {
  std::vector<int> order;
  std::vector<bool> in_worker;
  // The calls hold references to the two local vectors, so they must have run before the test
  // returns; i is copied so that each call keeps its own number.
  for (int i = 0; i < 3; ++i)
    RunInWorker([&order, &in_worker, i] {
      order.push_back(i);
      in_worker.push_back(InWorkerContext());
    });
  EXPECT_TRUE(order.empty());  // queued, not run at once
  EXPECT_FALSE(InWorkerContext());
  EXPECT_EQ(sim::WorkerQueueLength(), 3u);
  // The return value is the number of calls that ran: 1 here, then 2 for the rest of the queue,
  // then 0 once it is empty.
  EXPECT_EQ(sim::RunWorkerOne(), 1);
  EXPECT_EQ(order, std::vector<int>({0}));
  EXPECT_EQ(sim::RunWorkerUntilIdle(), 2);
  EXPECT_EQ(order, std::vector<int>({0, 1, 2}));
  EXPECT_EQ(in_worker, std::vector<bool>({true, true, true}));
  EXPECT_FALSE(InWorkerContext());
  EXPECT_EQ(sim::RunWorkerOne(), 0);
}

TEST_F(System, MessagesArriveInOrderWithPayloadsFromBothContexts) {
  CreateMainTask(&kTask);
  // OnCreate has already run when CreateMainTask returns; no pump is needed.
  EXPECT_EQ(g_creates, 1);
  EXPECT_TRUE(sim::TaskExists());
  PostMessage(1, 10, 11);
  RunInWorker([] { PostMessage(2, 20, 21); });
  auto p = std::make_unique<Payload>();
  p->text = "x";
  Message m;
  m.kind = 3;
  m.payload = std::move(p);
  PostMessage(std::move(m));
  // Messages 1 and 3 are queued by now, while 2 is posted only when the pump runs the worker call,
  // hence the order 1, 3, 2.
  sim::Pump();
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].kind, 1);
  EXPECT_EQ(g_seen[0].d1, 11);
  EXPECT_EQ(g_seen[1].kind, 3);  // posted before the worker call ran
  EXPECT_TRUE(g_seen[1].payload);
  EXPECT_EQ(g_seen[2].kind, 2);
  EXPECT_EQ(g_seen[2].d0, 20);
}

TEST_F(System, CloseRunsOnCloseOnceAfterTheCurrentMessage) {
  CreateMainTask(&kTask);
  g_close_on_first = true;
  PostMessage(1, 0, 0);
  PostMessage(2, 0, 0);
  sim::DeliverMessages();
  EXPECT_EQ(g_seen.size(), 1u);  // the rest is dropped
  EXPECT_EQ(g_closes, 1);
  EXPECT_TRUE(sim::TaskClosed());
  EXPECT_TRUE(MainTaskEnded());
  // After the close neither a new message nor a second close may have an effect, so both counts
  // must stay at 1.
  PostMessage(3, 0, 0);
  CloseMainTask();
  sim::Pump();
  EXPECT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_closes, 1);
}

TEST_F(System, CloseOutsideAMessageTakesEffectAtTheNextDelivery) {
  CreateMainTask(&kTask);
  // No message is queued here. The close is only noted, and the next delivery calls OnClose even
  // with nothing to deliver.
  CloseMainTask();
  EXPECT_EQ(g_closes, 0);
  sim::DeliverMessages();
  EXPECT_EQ(g_closes, 1);
}

TEST_F(System, LockCountsAndReleases) {
  {
    SchedLock lock;
    EXPECT_TRUE(sim::LockHeld());
  }
  EXPECT_FALSE(sim::LockHeld());
  LockSched();
  UnlockSched();
  // This is the total of locks taken since the reset, not the current depth: one by SchedLock and
  // one by LockSched make 2, though nothing is held.
  EXPECT_EQ(sim::LockCount(), 2);
}

TEST(SystemDeathTest, NestedLockFails) {
  sim::Reset();  // the forked child inherits this state
  // The statement runs in a child process, where the second lock ends the process.
  EXPECT_DEATH(
      {
        SchedLock outer;
        SchedLock inner;
      },
      "nested LockSched");
  EXPECT_DEATH(UnlockSched(), "without LockSched");
  EXPECT_FALSE(sim::LockHeld());  // the parent never took it
}

// ---- timers

std::vector<std::pair<std::string, uint64_t>> g_fired;
// Globals, so the pointers given to TimerStart stay valid when a test ends with a timer still
// pending.
Timer g_a, g_b, g_self;
int g_self_left = 0;

void FireA(Timer*) { g_fired.push_back({"a", sim::Now()}); }
// The posted message shows that advancing the clock also delivers what a timer callback posts.
void FireB(Timer*) {
  g_fired.push_back({"b", sim::Now()});
  PostMessage(7, 0, 0);
}
// Restarts its own timer from inside the callback until the count is used up. With g_self_left at
// 3 it restarts twice and fires at ticks 10, 20 and 30.
void FireSelf(Timer* t) {
  g_fired.push_back({"self", sim::Now()});
  if (--g_self_left > 0) TimerStart(t, 10, FireSelf);
}

class Timers : public System {
 protected:
  void SetUp() override {
    // The reset must come first: it makes the platform forget pending timers before the Timer
    // objects are overwritten below.
    System::SetUp();
    g_fired.clear();
    g_a = g_b = g_self = Timer{};
  }
};

TEST_F(Timers, FireAtTheirTickInDueOrder) {
  CreateMainTask(&kTask);
  TimerStart(&g_a, 216, FireA);
  TimerStart(&g_b, 100, FireB);
  EXPECT_TRUE(TimerRunning(&g_a));
  // One tick short of b's 100, so nothing may fire yet.
  sim::Advance(99);
  EXPECT_TRUE(g_fired.empty());
  sim::Advance(1);
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0], std::make_pair(std::string("b"), uint64_t{100}));
  ASSERT_EQ(g_seen.size(), 1u);  // the callback's message was delivered
  EXPECT_FALSE(TimerRunning(&g_b));
  // One jump from tick 100 to 600. The callback must still read 216 from sim::Now(), so the clock
  // has to stop at the due tick on the way.
  sim::Advance(500);
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[1], std::make_pair(std::string("a"), uint64_t{216}));
  EXPECT_EQ(sim::Now(), 600u);
}

TEST_F(Timers, RestartReplacesAndStopIsHarmless) {
  TimerStart(&g_a, 50, FireA);
  sim::Advance(40);
  TimerStart(&g_a, 50, FireA);  // now due at 90, not 50
  sim::Advance(20);
  EXPECT_TRUE(g_fired.empty());
  sim::Advance(30);
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].second, 90u);
  TimerStop(&g_a);  // stopped already
  TimerStop(&g_b);  // never started
  // Stopped before its 5 ticks are over, so the 100 ticks below must add no firing to the one of
  // a.
  TimerStart(&g_b, 5, FireB);
  TimerStop(&g_b);
  EXPECT_FALSE(TimerRunning(&g_b));
  sim::Advance(100);
  EXPECT_EQ(g_fired.size(), 1u);
}

// A restart for a later tick keeps the timer's old place until it comes to
// the front: the next due tick, the firing ticks and the order of equal
// ticks (the later start last) are those of a fresh start.
TEST_F(Timers, RestartsForLaterTicksFireAsFreshStarts) {
  TimerStart(&g_a, 50, FireA);
  TimerStart(&g_b, 60, FireB);
  TimerStart(&g_a, 100, FireA);  // later than b now
  ASSERT_TRUE(NextTimerDue().has_value());
  // The answer is an absolute tick. The place a had at 50 is earlier than b's 60, but a is now due
  // at 100, so 60 must be reported.
  EXPECT_EQ(*NextTimerDue(), sim::Now() + 60);
  sim::Advance(100);
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[0], std::make_pair(std::string("b"), uint64_t{60}));
  EXPECT_EQ(g_fired[1], std::make_pair(std::string("a"), uint64_t{100}));

  g_fired.clear();
  // The clock stands at 100, so both timers are due at 130 and only the order of the starts can
  // decide.
  TimerStart(&g_a, 30, FireA);
  TimerStart(&g_b, 30, FireB);
  TimerStart(&g_a, 30, FireA);  // the same tick, started after b
  sim::Advance(30);
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[0].first, "b");
  EXPECT_EQ(g_fired[1].first, "a");

  g_fired.clear();
  // The clock stands at 130. The second start is due at 150 and the first would have been at 230;
  // advancing to 330 passes both, so a single firing proves the first was replaced.
  TimerStart(&g_a, 100, FireA);
  TimerStart(&g_a, 20, FireA);  // sooner: moved at once
  EXPECT_EQ(*NextTimerDue(), sim::Now() + 20);
  sim::Advance(200);
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].second, 150u);
  EXPECT_FALSE(NextTimerDue().has_value());
}

TEST_F(Timers, ACallbackMayRestartItsOwnTimer) {
  g_self_left = 3;
  TimerStart(&g_self, 10, FireSelf);
  sim::Advance(100);
  ASSERT_EQ(g_fired.size(), 3u);
  EXPECT_EQ(g_fired[2].second, 30u);
  EXPECT_FALSE(TimerRunning(&g_self));
}

TEST_F(Timers, ResetForgetsPendingTimers) {
  TimerStart(&g_a, 10, FireA);
  sim::Reset();
  EXPECT_FALSE(TimerRunning(&g_a));
  EXPECT_FALSE(NextTimerDue().has_value());
  sim::Advance(20);
  EXPECT_TRUE(g_fired.empty());
}

TEST_F(System, ClockPhoneAndVibration) {
  EXPECT_EQ(GetDateTime().year, 2000);
  // The fifth value is the minute, 8.
  sim::SetDateTime(DateTime{2024, 5, 6, 7, 8, 9});
  EXPECT_EQ(GetDateTime().minute, 8);
  EXPECT_NE(IsRightPlatform(), 0);
  EXPECT_FALSE(GetPhoneInfo(7).empty());
  sim::Advance(5);
  SetVibraPower(50);
  // Setting the same power again adds no log entry, so the log holds two pairs of tick and power:
  // 5 with 50, and 10 with 0.
  SetVibraPower(50);
  sim::Advance(5);
  SetVibraPower(0);
  ASSERT_EQ(sim::VibraLog().size(), 2u);
  EXPECT_EQ(sim::VibraLog()[0], std::make_pair(uint64_t{5}, 50));
  EXPECT_EQ(sim::VibraLog()[1], std::make_pair(uint64_t{10}, 0));
  SendIpc("XTask", "Tavik", 1);
  ASSERT_EQ(sim::IpcLog().size(), 1u);
  EXPECT_EQ(sim::IpcLog()[0].receiver, "XTask");
  EXPECT_EQ(IsPhoneBusy(), 0);
  sim::SetPhoneBusy(1);
  EXPECT_EQ(IsPhoneBusy(), 1);
  EXPECT_TRUE(IsKeypadUnlocked());
  LockKeypad();
  EXPECT_FALSE(IsKeypadUnlocked());
  // A name of 200 characters is cut to 139.
  SetTaskName(std::u16string(200, u'x'));
  EXPECT_EQ(sim::TaskName().size(), 139u);
}

}  // namespace
