// The host backend's own services: time, the scheduler lock, the wake-up of
// the main loop, clock and phone information; the rest is forwarded to the
// worker, sockets, resolver, renderer and sound files.
#include "platform/host/host_backend.h"

#include <sys/utsname.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/host/host_internal.h"
#include "platform/host/host_program.h"
#include "platform/host/host_tls.h"

namespace plat_host {
namespace {

// Keeps the program's tick clock, its scheduler lock and the wake-up of the main loop, and hands
// drawing, sound, socket and resolver calls on to plain functions. A wake-up has two halves:
// g_woken, under g_wake_mu, for a loop asleep in WaitForWake, and a hook for a loop that sleeps
// elsewhere. WaitForWake and ClearWake reset both halves; until then further wake-ups are
// swallowed. Network events go through PostNetEvent, to the event sink if one is set and to the
// message queue otherwise. Lock and Unlock must be paired on the same thread.
std::atomic<HostBackend*> g_current{nullptr};

// The scheduler lock: a mutex; taking it twice on one thread is a fault of
// the caller, reported at once instead of deadlocking.
std::mutex g_sched;
// One flag per thread, because a std::mutex cannot tell a thread whether that thread already holds
// it.
thread_local bool t_sched_held = false;

std::mutex g_wake_mu;
std::condition_variable g_wake_cv;
bool g_woken = false;
std::atomic<void (*)()> g_wake_hook{nullptr};
std::atomic<bool> g_hook_pending{false};  // the hook ran since the last ClearWake

}  // namespace

HostBackend* Current() { return g_current; }
void SetCurrent(HostBackend* b) { g_current = b; }

// start_ is the zero point of NowTicks, so tick values mean nothing outside this run.
HostBackend::HostBackend() : start_(std::chrono::steady_clock::now()) {}
// The threads must end before the members go. After an explicit Stop the three stop functions run
// a second time here.
HostBackend::~HostBackend() { Stop(); }

void HostBackend::Start() {
  Worker_Start();
  Sockets_Start();
  Resolver_Start();
}

void HostBackend::Stop() {
  Worker_Stop();
  Sockets_Stop();
  Resolver_Stop();
}

// The steady clock does not jump when the wall clock is set. Multiplying before dividing keeps the
// part below a second: 2500000 us gives 2.5 * TICKS_PER_SECOND, where dividing first would give 2
// *.
uint64_t HostBackend::NowTicks() {
  auto d = std::chrono::steady_clock::now() - start_;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return static_cast<uint64_t>(us) * plat::TICKS_PER_SECOND / 1000000u;
}

// Wake-ups are coalesced: a burst of posts (one per framed packet) costs
// one notification and one window event until the loop has woken and
// called ClearWake.
void WakeMain() {
  bool was;
  {
    std::lock_guard<std::mutex> lk(g_wake_mu);
    was = g_woken;
    g_woken = true;
  }
  // The old value was read under the mutex, so of a burst of callers just the one that turned the
  // flag from false to true notifies.
  if (!was) g_wake_cv.notify_all();
  // The hook is loaded once into a local, so a SetWakeHook(nullptr) on another thread cannot slip
  // in between the test and the call.
  if (void (*hook)() = g_wake_hook.load())
    if (!g_hook_pending.exchange(true)) hook();
}

void ClearWake() {
  {
    std::lock_guard<std::mutex> lk(g_wake_mu);
    g_woken = false;
  }
  g_hook_pending = false;
}

void SetWakeHook(void (*hook)()) { g_wake_hook = hook; }

void HostBackend::WakeMainLoop() { WakeMain(); }

// With ms of 0 or less it does not sleep, it just clears the flags. The predicate makes a wake-up
// that came before the call count: after WakeMain, WaitForWake(500) returns at once. It also sends
// spurious wake-ups back to sleep. The flags are cleared after a timeout too.
void HostBackend::WaitForWake(int ms) {
  std::unique_lock<std::mutex> lk(g_wake_mu);
  if (ms > 0) g_wake_cv.wait_for(lk, std::chrono::milliseconds(ms), [] { return g_woken; });
  g_woken = false;
  lk.unlock();
  g_hook_pending = false;
}

void HostBackend::RunInWorker(std::function<void()> fn) { Worker_Run(std::move(fn)); }
bool HostBackend::InWorker() { return Worker_InWorker(); }
bool HostBackend::HoldPost(plat::Message& msg) { return Worker_Hold(msg); }

void HostBackend::Lock() {
  if (t_sched_held) {
    std::fprintf(stderr, "tavik: the scheduler lock was taken twice on one thread\n");
    std::abort();
  }
  g_sched.lock();
  t_sched_held = true;
}

// The flag belongs to the calling thread, so releasing a lock that another thread holds is caught
// here as well.
void HostBackend::Unlock() {
  if (!t_sched_held) {
    std::fprintf(stderr, "tavik: the scheduler lock was released without being held\n");
    std::abort();
  }
  t_sched_held = false;
  g_sched.unlock();
}

int HostBackend::SocketCreate() { return Sock_Create(); }
int HostBackend::SocketConnect(int s, uint32_t ip, uint16_t p) { return Sock_Connect(s, ip, p); }
int HostBackend::SocketRecv(int s, void* b, int n) { return Sock_Recv(s, b, n); }
int HostBackend::SocketSend(int s, const void* b, int n) { return Sock_Send(s, b, n); }
int HostBackend::SocketLastError() { return Sock_LastError(); }
void HostBackend::SocketClearError() { Sock_ClearError(); }
void HostBackend::SocketShutdown(int s) { Sock_Shutdown(s); }
void HostBackend::SocketClose(int s) { Sock_Close(s); }
int HostBackend::SocketStartTls(int s, const std::string& domain, const std::string& pin) {
  return Sock_StartTls(s, domain, pin);
}
void HostBackend::SocketTlsAcceptUntrusted(int s) { Sock_TlsAcceptUntrusted(s); }
std::string HostBackend::SocketTlsFingerprint(int s) { return Sock_TlsFingerprint(s); }
std::string HostBackend::SocketTlsChannelBinding(int s, const std::string& type) {
  return Sock_TlsChannelBinding(s, type);
}
int HostBackend::SocketTlsError(int s, std::string* detail) { return Sock_TlsError(s, detail); }
int HostBackend::AsyncResolve(const char* host, std::optional<std::vector<uint32_t>>* result,
                              int* req_id) {
  return Resolver_Resolve(host, result, req_id);
}

int HostBackend::AsyncResolveSrv(const char* name,
                                 std::optional<std::vector<plat::SrvTarget>>* result,
                                 int* req_id) {
  return Resolver_ResolveSrv(name, result, req_id);
}

// Touches no real connection: it only reports the link as lost and then regained, in that order.
void HostBackend::RestartLink() {
  PostNetEvent(plat::NET_LINK_DOWN, 0);
  PostNetEvent(plat::NET_LINK_UP, 0);
}

plat::DateTime HostBackend::GetDateTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  plat::DateTime d;
  // The C library counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become 2024
  // and 1.
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  return d;
}

// Items other than 7 and 9 give an empty string.
std::string HostBackend::PhoneInfo(int item) {
  if (item == 9) return "TK-240";
  if (item == 7) {
    utsname u{};
    if (uname(&u) != 0) return "Linux";
    std::string rel(u.release);
    // "6.1.0-13-amd64" -> "6.1": the major and minor numbers only.
    size_t dot = rel.find('.');
    // The digits after the first dot are kept and the rest is cut: "6.12-rc1" has its dot at 1,
    // end stops at 4, and "6.12" remains. A release without a dot stays whole.
    if (dot != std::string::npos) {
      size_t end = dot + 1;
      while (end < rel.size() && rel[end] >= '0' && rel[end] <= '9') end++;
      rel.resize(end);
    }
    return std::string(u.sysname) + " " + rel;
  }
  return "";
}

void HostBackend::SetVibraPower(int power) { vibra_ = power; }
void HostBackend::SendIpc(const char*, const char*, int) {}  // no receiver here
int HostBackend::IsPhoneBusy() { return 0; }
void HostBackend::SetIdleIcon(const std::string& host_path) { idle_icon_ = host_path; }
// The status bar, with the icon, is part of every frame, window or headless.
bool HostBackend::IdleScreenShown() { return true; }

namespace {
bool user_away = false;  // main thread only
}  // namespace

bool HostBackend::UserAway() { return user_away; }

void Host_SetUserAway(bool away) {
  // Setting the same value again posts nothing. On a change the flag is stored first, since the
  // message carries no data and a receiver has to ask UserAway.
  if (user_away == away) return;
  user_away = away;
  plat::PostMessage(0, 0, 0);
}
bool HostBackend::IsKeypadUnlocked() { return !keypad_locked_; }
void HostBackend::LockKeypad() { keypad_locked_ = true; }
void HostBackend::SetTaskName(const std::u16string& name) { task_name_ = name; }

void HostBackend::BeginFrame() { Render_Begin(); }
void HostBackend::EndFrame() { Render_End(); }
void HostBackend::RasterRect(int x1, int y1, int x2, int y2, plat::Color f, plat::Color fill) {
  Render_Rect(x1, y1, x2, y2, f, fill);
}
void HostBackend::RasterText(const std::u16string& text, int x1, int y1, int x2, int y2,
                             int font, int attrs, plat::Color color,
                             std::optional<plat::Color> bg) {
  Render_Text(text, x1, y1, x2, y2, font, attrs, color, bg);
}
void HostBackend::RasterPicture(int x, int y, const std::string& p) { Render_Picture(x, y, p); }
bool HostBackend::PictureSize(const std::string& p, int* w, int* h) {
  return Render_PictureSize(p, w, h);
}
int HostBackend::FontHeight(int font) { return Render_FontHeight(font); }
int HostBackend::CharWidth(char16_t ch, int font) { return Render_CharWidth(ch, font); }

void HostBackend::PlayFile(const std::string& host_path, int volume) {
  Sound_Play(host_path, volume);
}
void HostBackend::OpenWithProgram(const std::string& host_path) {
  // The qualified name is needed: inside this method the plain name would find the member itself,
  // not the free function.
  plat_host::OpenWithProgram(host_path, exe_dir_);
  const std::string& command = plat_host::LastOpenCommand();
  if (command.empty()) return;
  // No program could be started: say on the phone what to run (the notice
  // text is Windows-1251).
  plat::WSHDR ws = plat::AllocWS(512);
  plat::utf8_2ws(ws, "Run: " + command, 512);
  std::string text;
  for (char16_t ch : ws.s) text += static_cast<char>(plat::UnicodeToCp1251(ch));
  plat::ShowMSG(0, text.c_str());
}

// ---- event sink

namespace {
std::atomic<EventSink> g_sink{nullptr};
}

void SetEventSink(EventSink sink) { g_sink = sink; }

// The work is handed to Worker_AfterCall, so the lambda holds copies of both values, and the sink
// is looked up when it runs, not when the event is posted.
void PostNetEvent(int code, intptr_t sock_or_id) {
  Worker_AfterCall([code, sock_or_id] {
    if (EventSink sink = g_sink.load()) {
      sink(code, sock_or_id);
      return;
    }
    plat::PostMessage(plat::NETWORK_EVENT, code, sock_or_id);
  });
}

}  // namespace plat_host
