// The program's event loop under a burst of network data (RunProgram,
// headless, real sockets, worker and renderer): a loopback server writes
// 2 MB while the main task reads it 1 KB per data event, as the session
// does, and turns every read into packet messages that each ask for a
// redraw. The loop must draw at most once per 16 ms frame, and a key
// pressed in the middle of the burst must be answered (handled and drawn)
// within one frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/host_control.h"
#include "platform/host/host_internal.h"
#include "platform/host/host_program.h"
#include "platform/host/state_registry.h"
#include "platform/platform.h"

#include "net_events.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMsgPacket = 7001;          // a framed piece of a read
constexpr int kPiecesPerRead = 4;         // packets per 1 KB read
constexpr long kBurstBytes = 2L << 20;    // what the server writes
constexpr auto kPacketCost = std::chrono::microseconds(40);  // parse and list work

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The scenario's state: the entry and the callbacks are plain functions.
struct Burst {
  uint16_t port_net = 0;
  int sock = -1;
  std::atomic<long> received{0};
  std::atomic<long> packets{0};
  std::atomic<bool> key_pressed{false};  // the key reached the screen
  std::mutex mu;                         // guards the times below
  Clock::time_point first_byte{}, last_byte{}, key_handled{}, key_drawn{};
  std::vector<Clock::time_point> frames;
};
Burst* g_burst = nullptr;

void Redraw(plat::Screen*) {
  Burst& b = *g_burst;
  // A list-like frame: bands and text lines, as the main screen draws.
  for (int i = 0; i < 20; i++) {
    int y = 24 + i * 14;
    plat::DrawRect(0, y, 239, y + 13, plat::Color{255, 255, 255, 100},
                   plat::Color{static_cast<uint8_t>(i % 2 ? 224 : 255), 224, 224, 100});
    plat::WSHDR ws(64);
    plat::utf8_2ws(ws, "Contact " + std::to_string(i) + " " + std::to_string(b.received / 1024), 64);
    plat::DrawText(ws, 2, y, 237, y + 13, plat::FONT_SMALL, 0, plat::Color{0, 0, 128, 100});
  }
  std::lock_guard<std::mutex> lk(b.mu);
  Clock::time_point now = Clock::now();
  b.frames.push_back(now);
  if (b.key_pressed && b.key_drawn == Clock::time_point{}) b.key_drawn = now;
}

int Create(plat::Screen*) { return 0; }
void Nothing(plat::Screen*) {}

int Key(plat::Screen*, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return -1;
  Burst& b = *g_burst;
  std::lock_guard<std::mutex> lk(b.mu);
  b.key_handled = Clock::now();
  b.key_pressed = true;
  return 0;  // handled: the screen is redrawn
}

const plat::ScreenMethods kScreen = {Redraw, Create, Nothing, Nothing, Nothing,
                                     Key,    Nothing, nullptr, nullptr};

// Worker context: one read, as the session's get_answer does.
void ReadOnce() {
  Burst& b = *g_burst;
  char buf[1024];
  int n = plat::SocketRecv(b.sock, buf, sizeof buf);
  if (n < 1) return;
  for (int i = 0; i < kPiecesPerRead; i++)
    plat::PostMessage(kMsgPacket, i == 0 ? n : 0, 0);
}

void TaskCreate() {
  plat::CreateScreen(plat::Rect{0, 0, 239, 319}, &kScreen, nullptr, "main");
  plat::RunInWorker([] {
    Burst& b = *g_burst;
    b.sock = plat::SocketCreate();
    plat::SocketConnect(b.sock, htonl(INADDR_LOOPBACK), b.port_net);
  });
}

int TaskMessage(plat::Message& m) {
  Burst& b = *g_burst;
  if (m.kind == plat::NETWORK_EVENT && m.data0 == plat::ENIP_DATA_READ) {
    plat::RunInWorker(ReadOnce);
  } else if (m.kind == kMsgPacket) {
    auto until = Clock::now() + kPacketCost;
    while (Clock::now() < until) {
    }
    if (m.data0 > 0) {
      Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> lk(b.mu);
      if (b.received == 0) b.first_byte = now;
      b.received += m.data0;
      if (b.received == kBurstBytes) b.last_byte = now;
    }
    b.packets++;
    plat::RedrawTop();
  }
  return 1;
}

void TaskClose() {}

const plat::TaskDesc kTask = {TaskCreate, TaskMessage, TaskClose};

int Entry(const char*, const char*) {
  plat::CreateMainTask(&kTask);
  return 0;
}

// A round that finds nothing (the worker is still framing the next packets)
// does not end a burst, whose first frame then waits on; a quiet
// millisecond after the last round that delivered does.
TEST(HostLoop, ABurstEndsOnlyAfterAQuietMillisecond) {
  using plat_host::InBurst;
  using plat_host::kQuietUs;
  using plat_host::NoteRound;
  // The loop's clock, ten quiet milliseconds back: after the rounds of any
  // earlier test, and before those of any later one.
  const uint64_t t = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                         Clock::now().time_since_epoch()).count()) - 10 * kQuietUs;
  NoteRound(0, t);
  EXPECT_FALSE(InBurst());
  NoteRound(3, t);
  EXPECT_TRUE(InBurst());
  NoteRound(0, t + 400);
  EXPECT_TRUE(InBurst());
  NoteRound(2, t + 900);  // the quiet millisecond counts from here
  NoteRound(0, t + 900 + kQuietUs - 1);
  EXPECT_TRUE(InBurst());
  NoteRound(0, t + 900 + kQuietUs);
  EXPECT_FALSE(InBurst());
  NoteRound(0, t + 5 * kQuietUs);
  EXPECT_FALSE(InBurst());
  NoteRound(1, t + 6 * kQuietUs);  // a lone message begins the next one
  EXPECT_TRUE(InBurst());
  NoteRound(0, t + 7 * kQuietUs);
  EXPECT_FALSE(InBurst());
}

TEST(HostLoop, BurstDrawsOncePerFrameAndAKeyIsAnsweredWithinAFrame) {
  const fs::path home = fs::temp_directory_path() / ("tavik_loop_" + std::to_string(getpid()));
  fs::create_directories(home);
  Burst burst;
  g_burst = &burst;

  int listener = host_test::LoopbackListener(1, &burst.port_net);
  ASSERT_GE(listener, 0);

  std::thread server([&] {
    int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    std::string chunk(64 * 1024, 'x');
    for (long sent = 0; sent < kBurstBytes;) {
      ssize_t n = write(peer, chunk.data(), chunk.size());
      if (n <= 0) break;
      sent += n;
    }
    // Stay open until the program is done with the data.
    char c;
    while (read(peer, &c, 1) > 0) {
    }
    close(peer);
  });

  // Presses a key once a quarter of the burst is in, then quits after it.
  Clock::time_point key_sent{};
  std::vector<std::string> answers;
  std::mutex answers_mu;
  auto writer = [&](const std::string& a) {
    std::lock_guard<std::mutex> lk(answers_mu);
    answers.push_back(a);
  };
  std::thread driver([&] {
    auto give_up = Clock::now() + std::chrono::seconds(60);
    while (burst.received < kBurstBytes / 4 && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    key_sent = Clock::now();
    plat_host::Control_Submit("key 5", writer);
    while (burst.received < kBurstBytes && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    plat_host::Control_Submit("quit", writer);
  });

  const std::string home_s = home.string();
  const char* argv[] = {"tavik", "--headless", "--home", home_s.c_str()};
  int rc = plat_host::RunProgram(4, const_cast<char**>(argv), Entry);
  driver.join();
  shutdown(listener, SHUT_RDWR);
  close(listener);
  server.join();
  plat_host::ClearQuitRequest();
  g_burst = nullptr;
  fs::remove_all(home);

  EXPECT_EQ(rc, 0);
  ASSERT_EQ(burst.received, kBurstBytes) << "the burst did not arrive whole";
  ASSERT_TRUE(burst.key_pressed) << "the key never reached the screen";

  // The key came while data was still arriving, and was answered at once.
  EXPECT_LT(burst.key_handled, burst.last_byte) << "the key was answered after the burst";
  EXPECT_LT(Ms(burst.key_handled - key_sent), 16.0) << "the key waited for the burst";
  EXPECT_LT(Ms(burst.key_drawn - key_sent), 16.0) << "the key's frame waited";

  // Every packet asked for a redraw; frames came at most once per 16 ms
  // (plus the key's own frame and the first and last).
  const double burst_ms = Ms(burst.last_byte - burst.first_byte);
  long during = 0;
  for (size_t i = 0; i < burst.frames.size(); i++) {
    if (burst.frames[i] < burst.first_byte || burst.frames[i] > burst.last_byte) continue;
    during++;
    if (i > 0 && burst.frames[i - 1] >= burst.first_byte && burst.frames[i] != burst.key_drawn) {
      EXPECT_GE(Ms(burst.frames[i] - burst.frames[i - 1]), 15.0) << "frame " << i;
    }
  }
  EXPECT_GE(burst.packets, kBurstBytes / 1024 * kPiecesPerRead);
  EXPECT_LE(during, static_cast<long>(burst_ms / 16.0) + 3)
      << burst.packets << " packets in " << burst_ms << " ms";
  EXPECT_GE(during, 2) << "nothing drawn during the burst";
}

}  // namespace
