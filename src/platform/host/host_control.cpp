// Control channel commands and their transports (stdin reader thread, Unix
// socket server thread). Transports only queue lines; the main loop runs
// them through Control_Poll.
#include "platform/host/host_control.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/common/backend.h"
#include "platform/common/display_list.h"
#include "platform/host/host_backend.h"
#include "platform/host/host_internal.h"
#include "platform/host/host_keys.h"
#include "platform/host/host_text.h"
#include "platform/host/state_registry.h"

namespace plat_host {
namespace {

// Runs text commands that drive the program, such as key presses or reading the screen, and sends
// the answers back to where each line came from. The reader threads call Control_Submit, which
// queues a line with its writer under g_mu and wakes the main loop; there Control_Poll takes the
// lines in order and Execute answers them. A wait or until command is parked in g_waiting instead,
// and the queue stands still for all transports until CheckWaiting has answered it. The main loop
// must call Control_Poll again within the time it returns.
struct Pending {
  std::string line;
  ControlWriter out;
  bool end_of_input = false;  // the stdin reader saw the end
};

// A command that answers later.
struct Waiting {
  enum Kind { Sleep, UntilState, UntilScreen } kind = Sleep;
  uint64_t deadline_ms = 0;
  std::string name, value;  // UntilState
  std::string text;         // UntilScreen
  ControlWriter out;
  uint64_t next_check_ms = 0;  // UntilState, UntilScreen: when to look again
};

// An `until` looks at the state or the screen at most once per frame: each
// look collects every state value or draws the display, which a loop round
// during a burst of packets must not pay every time.
constexpr uint64_t kUntilCheckMs = 16;

std::mutex g_mu;
std::deque<Pending> g_queue;
std::optional<Waiting> g_waiting;  // interface context only
std::function<void()> g_render_hook;

// ---- helpers

void DefaultRender() {
  if (plat::RedrawPending()) plat::RenderDisplay();
}

void BringDisplayUpToDate() {
  if (g_render_hook) g_render_hook();
  else DefaultRender();
}

// Keeps an answer on one line, since a newline is what ends a line for the reader at the other
// end.
std::string Escape(const std::string& v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string TopName() {
  std::string k = plat::TopKind();
  return k.empty() ? "none" : k;
}

// "top" is added only when the collected values have none, so a registered "top" takes precedence.
StateValues CurrentState() {
  StateValues v = CollectState();
  bool has_top = false;
  for (auto& kv : v)
    if (kv.first == "top") has_top = true;
  if (!has_top) v.emplace_back("top", TopName());
  return v;
}

// The first entry of that name decides. The value may be given as the state command prints it,
// with \n for a line break, or as it is stored; an unknown name never holds.
bool StateHolds(const std::string& name, const std::string& value) {
  for (auto& kv : CurrentState())
    if (kv.first == name) return Escape(kv.second) == value || kv.second == value;
  return false;
}

// The display is brought up to date first, or the search would run over an old frame. The text
// must lie within a single text operation; one split over two is not found.
bool ScreenShows(const std::string& text) {
  BringDisplayUpToDate();
  for (const plat::DrawOp& op : plat::DisplayList())
    if (op.kind == plat::DrawOp::Text && op.utf8.find(text) != std::string::npos) return true;
  return false;
}

// Splits "WORD rest" into the word and the rest (leading spaces dropped).
std::pair<std::string, std::string> SplitWord(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {"", ""};
  size_t e = s.find(' ', b);
  if (e == std::string::npos) return {s.substr(b), ""};
  size_t r = s.find_first_not_of(' ', e);
  return {s.substr(b, e - b), r == std::string::npos ? "" : s.substr(r)};
}

// A whole decimal number of milliseconds, 0 .. a day.
bool ParseMs(const std::string& s, long* ms) {
  // Nine digits at most keep strtol within a 32-bit long; the day limit below then lets the value
  // fit an int, which Control_Poll relies on.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *ms = std::strtol(s.c_str(), nullptr, 10);
  return *ms <= 86400000L;
}

// "TEXT MS": the last word is the time, the rest the text.
bool SplitTrailingMs(const std::string& s, std::string* text, long* ms) {
  // For "Hello world 500" end is 14 and sp is 11, so the time is "500"; tend is 10 and the text is
  // "Hello world". A time without a text before it is refused.
  size_t end = s.find_last_not_of(' ');
  if (end == std::string::npos) return false;
  size_t sp = s.rfind(' ', end);
  if (sp == std::string::npos) return false;
  if (!ParseMs(s.substr(sp + 1, end - sp), ms)) return false;
  size_t tend = s.find_last_not_of(' ', sp);
  if (tend == std::string::npos) return false;
  *text = s.substr(0, tend + 1);
  return true;
}

void Press(int code, int kind) {
  // The keypad lock is cleared before the key is delivered, so its handler already finds the
  // keypad unlocked.
  if (HostBackend* b = Current()) b->UnlockKeypad();
  plat::DeliverKey(plat::KeyEvent{kind, code});
  NoteInput();
}

// Every answer line passes here: the password never leaves the program.
std::string Masked(std::string line) {
  const std::string secret = ControlSecret();
  if (secret.empty()) return line;
  size_t p = 0;
  while ((p = line.find(secret, p)) != std::string::npos) {
    line.replace(p, secret.size(), "********");
    // Goes on behind the eight asterisks just written; otherwise a secret made of asterisks would
    // be found in its own mask without end.
    p += 8;
  }
  return line;
}

// Runs one command; returns true when it answered, false when it waits.
bool Execute(const std::string& raw, const ControlWriter& raw_out, uint64_t now_ms) {
  ControlWriter out = [&raw_out](const std::string& l) { raw_out(Masked(l)); };
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  auto [cmd, rest] = SplitWord(line);
  auto fail = [&](const std::string& why) {
    out("error: " + why);
    return true;
  };
  if (cmd == "key" || cmd == "long") {
    auto [name, count_text] = SplitWord(rest);
    int code = MapKeyName(name);
    if (code == 0) return fail("unknown key " + name);
    long n = 1;
    if (cmd == "long" && !count_text.empty()) {
      // ParseMs serves as the number check here. A count of 0 is accepted and sends the key-down
      // alone.
      if (!ParseMs(count_text, &n) || n > 1000) return fail("bad count " + count_text);
    } else if (!count_text.empty()) {
      return fail("unexpected " + count_text);
    }
    Press(code, plat::KEY_DOWN);
    if (cmd == "long")
      for (long i = 0; i < n; i++) Press(code, plat::LONG_PRESS);
    out("ok");
    return true;
  }
  if (cmd == "type") {
    // The text is everything after "type ", spaces included.
    const size_t at = raw.find("type") + 5;
    std::string text = raw.size() > at ? raw.substr(at) : "";
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (plat::TopKind() != "dialog") return fail("no input field");
    plat::TypeText(Utf8ToUtf16(text));
    NoteInput();
    out("ok");
    return true;
  }
  if (cmd == "screen") {
    if (!rest.empty()) return fail("unexpected " + rest);
    BringDisplayUpToDate();
    out("top " + TopName());
    for (const std::string& l : plat::ScreenTextLines()) out(Escape(l));
    out("ok");
    return true;
  }
  if (cmd == "state") {
    for (auto& kv : CurrentState()) out(kv.first + "=" + Escape(kv.second));
    out("ok");
    return true;
  }
  if (cmd == "shot") {
    if (rest.empty()) return fail("no file name");
    BringDisplayUpToDate();
    std::string why;
    if (!Render_SavePng(rest, &why)) return fail("cannot write " + rest + ": " + why);
    out("ok");
    return true;
  }
  if (cmd == "wait") {
    long ms;
    if (!ParseMs(rest, &ms)) return fail("bad time " + rest);
    // Stores raw_out, not out: out refers to a writer that is gone when the command's turn in
    // Control_Poll ends, while raw_out is copied. The stored answers are fixed words, so they need
    // no masking.
    g_waiting = Waiting{Waiting::Sleep, now_ms + static_cast<uint64_t>(ms), "", "", "", raw_out};
    return false;
  }
  if (cmd == "until") {
    auto [what, args] = SplitWord(rest);
    std::string text;
    long ms;
    if ((what != "state" && what != "screen") || !SplitTrailingMs(args, &text, &ms))
      return fail("usage: until state NAME=VALUE MS | until screen TEXT MS");
    // next_check_ms stays 0, so Control_Poll checks the condition in its very next round and one
    // that already holds is answered without waiting.
    Waiting w;
    w.deadline_ms = now_ms + static_cast<uint64_t>(ms);
    w.out = raw_out;
    if (what == "state") {
      // The first '=' divides the two, so "a=b=c" waits for a to be "b=c". An empty name is
      // refused, an empty value is not.
      size_t eq = text.find('=');
      if (eq == std::string::npos || eq == 0) return fail("usage: until state NAME=VALUE MS");
      w.kind = Waiting::UntilState;
      w.name = text.substr(0, eq);
      w.value = text.substr(eq + 1);
    } else {
      w.kind = Waiting::UntilScreen;
      w.text = text;
    }
    g_waiting = std::move(w);
    return false;
  }
  if (cmd == "quit") {
    // The answer is written before the quit is requested, so the sender gets it before the program
    // starts to end.
    out("ok");
    RequestQuit();
    return true;
  }
  return fail("unknown command " + cmd);
}

// Checks the waiting command; true when it has answered.
bool CheckWaiting(uint64_t now_ms) {
  Waiting& w = *g_waiting;
  bool holds = false;
  // Reaching the deadline forces a last look even when the next one is not due yet, so a condition
  // that became true just before the end is answered with ok, not a timeout.
  if (w.kind != Waiting::Sleep && (now_ms >= w.next_check_ms || now_ms >= w.deadline_ms)) {
    w.next_check_ms = now_ms + kUntilCheckMs;
    if (w.kind == Waiting::UntilState) holds = StateHolds(w.name, w.value);
    else holds = ScreenShows(w.text);
  }
  if (holds || (w.kind == Waiting::Sleep && now_ms >= w.deadline_ms)) {
    w.out("ok");
  } else if (now_ms >= w.deadline_ms) {
    w.out("error: timeout");
  } else {
    return false;
  }
  g_waiting.reset();
  return true;
}

// ---- transports

void WriteStdout(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  // Flushed after each line, because stdout into a pipe is buffered and the reader would otherwise
  // wait for an answer that is still held here.
  std::fflush(stdout);
}

std::thread g_stdin_thread;
int g_stdin_wake = -1;  // written to stop the reader

void StdinLoop() {
  std::string buf;
  char chunk[4096];
  for (;;) {
    // Waits for input and for the stop signal together; a plain read would block and Control_Stop
    // could not join the thread.
    pollfd pfds[2] = {{0, POLLIN, 0}, {g_stdin_wake, POLLIN, 0}};
    if (poll(pfds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pfds[1].revents) return;  // the program is ending
    ssize_t n = read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      Control_Submit(buf.substr(0, nl), WriteStdout);
      buf.erase(0, nl + 1);
    }
  }
  // A last line that has no newline still counts as a command.
  if (!buf.empty()) Control_Submit(buf, WriteStdout);
  {
    std::lock_guard<std::mutex> lk(g_mu);
    // The end goes through the same queue, so the commands read before it, waits included, are
    // finished before the program quits.
    g_queue.push_back(Pending{"", WriteStdout, true});
  }
  WakeMain();
}

// Shared between the socket thread and the writers of queued commands, so it lives until the last
// answer has been given, even if the client has left. mu keeps the descriptor from being closed in
// the middle of a send.
struct Client {
  std::mutex mu;
  int fd = -1;
  std::string buf;
};

int g_listen_fd = -1;
int g_sock_wake = -1;
std::string g_sock_path;
std::thread g_sock_thread;
std::vector<std::shared_ptr<Client>> g_clients;  // socket thread only
bool g_sock_stop = false;                        // under g_mu

void WriteClient(const std::shared_ptr<Client>& c, const std::string& line) {
  std::lock_guard<std::mutex> lk(c->mu);
  // The client was closed while its command was still queued or waiting; the answer is dropped.
  if (c->fd < 0) return;
  std::string l = line + "\n";
  size_t off = 0;
  while (off < l.size()) {
    // send may take just a part of the line, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return; without it SIGPIPE would end the program.
    ssize_t n = send(c->fd, l.data() + off, l.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void CloseClient(const std::shared_ptr<Client>& c) {
  std::lock_guard<std::mutex> lk(c->mu);
  if (c->fd >= 0) close(c->fd);
  // Marked as closed under the lock, because the system may give the same number to a new
  // descriptor and a late answer would go there.
  c->fd = -1;
}

// The socket server: accepts clients and reads their lines. O(clients) a round.
void SocketLoop() {
  std::vector<pollfd> pfds;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(g_mu);
      if (g_sock_stop) break;
    }
    pfds.clear();
    pfds.push_back({g_sock_wake, POLLIN, 0});
    pfds.push_back({g_listen_fd, POLLIN, 0});
    // Client i sits at index i + 2, behind the two fixed entries; the loop below depends on this
    // order.
    for (auto& c : g_clients) pfds.push_back({c->fd, POLLIN, 0});
    if (poll(pfds.data(), pfds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pfds[0].revents) break;  // asked to stop
    if (pfds[1].revents & POLLIN) {
      int fd = accept4(g_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        auto c = std::make_shared<Client>();
        c->fd = fd;
        g_clients.push_back(c);
      }
    }
    std::vector<std::shared_ptr<Client>> keep;
    for (size_t i = 0; i < g_clients.size(); i++) {
      auto& c = g_clients[i];
      // A client accepted in this round has no entry in pfds yet. It counts as having no events,
      // is kept, and is polled from the next round on.
      short re = i + 2 < pfds.size() ? pfds[i + 2].revents : 0;
      bool alive = true;
      if (re & (POLLIN | POLLHUP | POLLERR)) {
        char chunk[4096];
        ssize_t n = recv(c->fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          alive = false;
        } else {
          c->buf.append(chunk, static_cast<size_t>(n));
          size_t nl;
          while ((nl = c->buf.find('\n')) != std::string::npos) {
            // The writer holds its own shared_ptr; c is a reference into g_clients, which is
            // swapped at the end of the round.
            std::shared_ptr<Client> cc = c;
            Control_Submit(c->buf.substr(0, nl),
                           [cc](const std::string& l) { WriteClient(cc, l); });
            c->buf.erase(0, nl + 1);
          }
        }
      }
      if (alive) keep.push_back(c);
      else CloseClient(c);
    }
    g_clients.swap(keep);
  }
  for (auto& c : g_clients) CloseClient(c);
  g_clients.clear();
}

}  // namespace

void Control_Submit(const std::string& line, ControlWriter out) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_queue.push_back(Pending{line, std::move(out), false});
  }
  WakeMain();
}

// Returns the milliseconds until it wants to be called again, or -1 when nothing is queued or
// waiting. Lines run back to back until one has to wait.
int Control_Poll(uint64_t now_ms) {
  for (;;) {
    if (g_waiting && !CheckWaiting(now_ms)) {
      // Look again soon: the state may change at any message.
      uint64_t left = g_waiting->deadline_ms - now_ms;
      int step = g_waiting->kind == Waiting::Sleep
                     ? static_cast<int>(left)
                     : static_cast<int>(g_waiting->next_check_ms > now_ms
                                            ? g_waiting->next_check_ms - now_ms
                                            : 0);
      return step < static_cast<int>(left) ? step : static_cast<int>(left);
    }
    Pending p;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      if (g_queue.empty()) return -1;
      p = std::move(g_queue.front());
      g_queue.pop_front();
    }
    if (p.end_of_input) {
      RequestQuit();
      continue;
    }
    if (p.line.find_first_not_of(" \r\t") == std::string::npos) continue;
    Execute(p.line, p.out, now_ms);
  }
}

// A parked wait or until counts as work, even with an empty queue.
bool Control_Idle() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_queue.empty() && !g_waiting;
}

// The dropped commands get no answer.
void Control_Reset() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_queue.clear();
  g_waiting.reset();
}

void Control_SetRenderHook(std::function<void()> hook) { g_render_hook = std::move(hook); }

void Control_StartStdin() {
  if (g_stdin_thread.joinable()) return;
  g_stdin_wake = eventfd(0, EFD_CLOEXEC);
  g_stdin_thread = std::thread(StdinLoop);
}

bool Control_StartSocket(const std::string& path, std::string* why) {
  sockaddr_un sa{};
  // Leaves room for the closing zero byte, which the memcpy below copies along.
  if (path.size() >= sizeof sa.sun_path) {
    if (why) *why = "socket path too long";
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
    if (why) *why = std::strerror(errno);
    close(fd);
    return false;
  }
  g_listen_fd = fd;
  g_sock_path = path;
  g_sock_wake = eventfd(0, EFD_CLOEXEC);
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_sock_stop = false;
  }
  g_sock_thread = std::thread(SocketLoop);
  return true;
}

void Control_Stop() {
  if (g_stdin_thread.joinable()) {
    uint64_t one = 1;
    ssize_t r = write(g_stdin_wake, &one, sizeof one);
    (void)r;
    // The descriptor is closed only after the join, since the reader polls it until it returns.
    g_stdin_thread.join();
    close(g_stdin_wake);
    g_stdin_wake = -1;
  }
  if (g_sock_thread.joinable()) {
    {
      std::lock_guard<std::mutex> lk(g_mu);
      g_sock_stop = true;
    }
    uint64_t one = 1;
    ssize_t r = write(g_sock_wake, &one, sizeof one);
    (void)r;
    g_sock_thread.join();
    close(g_listen_fd);
    close(g_sock_wake);
    unlink(g_sock_path.c_str());
    g_listen_fd = g_sock_wake = -1;
  }
  // Comes last: with both threads joined, no reader can queue another line after the queue is
  // emptied.
  Control_Reset();
}

}  // namespace plat_host
