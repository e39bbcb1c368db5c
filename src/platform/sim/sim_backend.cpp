// The sim backend: one thread, virtual time, a worker queue the test runs,
// scripted sockets and resolver, files under a fresh temporary folder, and
// drawing into the display list only.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/common/backend.h"
#include "platform/common/internal.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_state.h"

namespace sim {

// The backend methods and the test controls meet in this one object: a control changes it and
// posts an event, and the backend call made by the event's handler then reads the change.
State g;

namespace {

// Flushes by hand because abort need not flush streams. Abort also skips atexit handlers, so the
// temporary folder of a run that ends here stays on disk.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "sim: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void PostNet(int code, intptr_t who) { plat::PostMessage(plat::NETWORK_EVENT, code, who); }

// Null means the handle was not created since the last Reset. Closed sockets stay in the map, so
// callers that need an open one must test closed as well.
SockState* Find(int sock) {
  auto it = g.sockets.find(sock);
  return it == g.sockets.end() ? nullptr : &it->second;
}

constexpr int kErrBadHandle = 9;
constexpr int kErrRefused = 111;
constexpr int kErrPipe = 32;

}  // namespace

// Virtual time moves only in Advance and starts again in Reset, so a handler sees the same tick
// from start to end unless it advances time itself.
uint64_t SimBackend::NowTicks() { return g.now; }
void SimBackend::WakeMainLoop() {}

// Only queues the call. RunWorkerOne takes from the front, so jobs run in the order they were
// handed in.
void SimBackend::RunInWorker(std::function<void()> fn) { g.worker.push_back(std::move(fn)); }
bool SimBackend::InWorker() { return g.in_worker; }

// A nested lock or an unlock without a lock ends the test binary with a
// message: such a fault must not pass unnoticed, whatever context it is in.
void SimBackend::Lock() {
  if (g.lock_held) Fail("scheduler lock taken while already held (nested LockSched)");
  g.lock_held = true;
  // Counts locks taken, not locks held. Unlock leaves it alone, so a test can compare the count
  // before and after a call.
  ++g.lock_count;
}
void SimBackend::Unlock() {
  if (!g.lock_held) Fail("UnlockSched without LockSched");
  g.lock_held = false;
}

int SimBackend::SocketCreate() {
  SockScript s = g.next_socket;
  // A script serves one creation, even one that fails; the socket after it gets the defaults
  // again.
  g.next_socket = SockScript{};
  if (s.fail_create) {
    g.last_error = 24;
    return -1;
  }
  // Handles count up from 1 and are not reused before Reset, so a stale handle finds its own
  // closed record and not a newer socket.
  int h = g.next_handle++;
  SockState& st = g.sockets[h];
  st.script = s;
  g.last_socket = h;
  return h;
}

int SimBackend::SocketConnect(int sock, uint32_t ip, uint16_t port_net) {
  SockState* s = Find(sock);
  if (!s || s->closed) {
    g.last_error = kErrBadHandle;
    return -1;
  }
  // Stored before the refusal check, so a test can see where a refused attempt was going.
  s->ip = ip;
  s->port = port_net;
  if (s->script.refuse_connect) {
    g.last_error = kErrRefused;
    return -1;
  }
  // Returning 0 means only that the attempt has begun; the test ends it with CompleteConnect or
  // ConnectFails.
  s->connecting = true;
  return 0;
}

int SimBackend::SocketRecv(int sock, void* buf, int len) {
  SockState* s = Find(sock);
  if (!s || s->closed) {
    g.last_error = kErrBadHandle;
    return -1;
  }
  // Bytes already in the inbox stay there while TLS is held, and TlsChannelUp announces them once
  // the channel is up.
  if (s->tls_held || s->tls_failed) {
    g.last_error = plat::SOCK_ERR_WOULDBLOCK;
    return -1;
  }
  if (s->inbox.empty()) {
    // The end of the stream shows only after the inbox is drained: with 5 bytes left and the peer
    // gone, a large read returns 5 and the next returns 0.
    if (s->peer_closed) return 0;
    g.last_error = plat::SOCK_ERR_WOULDBLOCK;
    return -1;
  }
  size_t n = std::min(s->inbox.size(), static_cast<size_t>(len));
  std::copy(s->inbox.begin(), s->inbox.begin() + static_cast<long>(n), static_cast<char*>(buf));
  s->inbox.erase(0, n);
  // A partial read must announce the rest, or a reader that waits for events would stall. With 10
  // bytes and len 4, the reads return 4, 4 and 2, and the first two post an event.
  if (!s->inbox.empty()) PostNet(plat::ENIP_DATA_READ, sock);
  return static_cast<int>(n);
}

int SimBackend::SocketSend(int sock, const void* buf, int len) {
  SockState* s = Find(sock);
  if (!s || s->closed) {
    g.last_error = kErrBadHandle;
    return -1;
  }
  if (s->send_error) {
    g.last_error = s->send_error;
    // A scripted error hits one send; clearing it here lets the next send take the normal path.
    s->send_error = 0;
    return -1;
  }
  if (s->peer_closed || s->shut || s->tls_failed) {
    g.last_error = kErrPipe;
    return -1;
  }
  if (s->tls_held && len > 0) {
    g.last_error = plat::SOCK_ERR_WOULDBLOCK;
    // Nothing is taken, so the caller still owns the bytes and must send them again. The flag
    // makes TlsChannelUp post the event that tells it when. An empty send passes this test and
    // returns 0.
    s->send_owed = true;
    return -1;
  }
  long take = len;
  // With a limit of 10, a first send of 6 is taken whole and leaves 4, a second send of 6 takes 4,
  // and a third would block until the limit is raised or lifted.
  if (s->limit >= 0 && take > s->limit) take = s->limit;
  if (take <= 0 && len > 0) {
    g.last_error = plat::SOCK_ERR_WOULDBLOCK;
    return -1;
  }
  s->written.append(static_cast<const char*>(buf), static_cast<size_t>(take));
  if (s->limit >= 0) s->limit -= take;
  return static_cast<int>(take);
}

int SimBackend::SocketLastError() { return g.last_error; }
void SimBackend::SocketClearError() { g.last_error = 0; }

void SimBackend::SocketShutdown(int sock) {
  // Stops later sends and a later TLS start, but reading goes on, since SocketRecv does not look
  // at this flag.
  if (SockState* s = Find(sock)) s->shut = true;
}

void SimBackend::SocketClose(int sock) {
  SockState* s = Find(sock);
  if (!s || s->closed) return;
  // The record is kept so that a test can still read what was written. A second close returns
  // above and posts no second event.
  s->closed = true;
  PostNet(plat::ENIP_CLOSE_DONE, sock);
}

// Sources are tried in order: an answer filed by CompleteResolve, a fixed host address, then the
// resolver script.
int SimBackend::AsyncResolve(const char* host, std::optional<std::vector<uint32_t>>* result,
                             int* req_id) {
  ++g.resolve_calls;
  g.last_host = host;
  auto done = g.resolved.find(g.last_host);
  if (done != g.resolved.end()) {
    *result = done->second;
    // A filed answer serves one call; the next question for this host goes on to the fixed address
    // or the script.
    g.resolved.erase(done);
    return 0;
  }
  auto fixed = g.host_addresses.find(g.last_host);
  if (fixed != g.host_addresses.end()) {
    *result = std::vector<uint32_t>{fixed->second};
    return 0;
  }
  const DnrScript& s = g.dnr;
  if (s.code == 0) {
    *result = s.result;
    return 0;
  }
  if (s.code == plat::SOCK_ERR_WOULDBLOCK || s.code == plat::SOCK_ERR_WOULDBLOCK2) {
    *req_id = s.req_id;
    // Remembers which host the request was for, so CompleteResolve can file the answer under it
    // even if other hosts were asked in between.
    g.pending_dnr[s.req_id] = g.last_host;
  }
  return s.code;
}

int SimBackend::AsyncResolveSrv(const char* name,
                                std::optional<std::vector<plat::SrvTarget>>* result,
                                int* req_id) {
  // The answer comes at once, so there is no request to wait for. A name without a scripted answer
  // still returns 0, with an empty result.
  g.srv_asked.emplace_back(name);
  *req_id = 0;
  auto it = g.srv.find(name);
  *result = it != g.srv.end() ? it->second : std::nullopt;
  return 0;
}

void SimBackend::RestartLink() { g.link_restarted = true; }

int SimBackend::SocketStartTls(int sock, const std::string& domain, const std::string& pin) {
  SockState* s = Find(sock);
  if (!s || s->closed || s->shut || s->peer_closed || s->tls.started || s->script.no_tls)
    return -1;
  s->tls.started = true;
  // TLS asked for before the connection is complete is direct: the connected event is then owed
  // and comes only after the handshake. On a connected socket nothing is owed.
  s->tls.direct = !s->connected;
  s->tls.domain = domain;
  s->tls.pin = pin;
  s->tls_held = true;
  s->connect_owed = s->tls.direct;
  return 0;
}

void SimBackend::SocketTlsAcceptUntrusted(int sock) {
  SockState* s = Find(sock);
  // Only TlsUntrusted leaves a socket both held and marked untrusted, so an acceptance at any
  // other moment does nothing.
  if (!s || s->closed || !s->tls_held || s->tls_error != plat::TLS_ERR_UNTRUSTED) return;
  s->tls.accepted_untrusted = true;
  TlsChannelUp(sock, *s);
}

std::string SimBackend::SocketTlsFingerprint(int sock) {
  SockState* s = Find(sock);
  return s ? s->fingerprint : "";
}

int SimBackend::SocketTlsError(int sock, std::string* detail) {
  SockState* s = Find(sock);
  if (detail) *detail = s ? s->tls_detail : "";
  // An unknown handle reports a handshake error, so it cannot be taken for a channel without
  // errors.
  return s ? s->tls_error : plat::TLS_ERR_HANDSHAKE;
}

std::string SimBackend::SocketTlsChannelBinding(int sock, const std::string& type) {
  SockState* s = Find(sock);
  if (!s || !s->tls.up) return "";
  auto it = s->bindings.find(type);
  return it == s->bindings.end() ? "" : it->second;
}

// State is settled before the events go out, in this order: TLS done, connected, buffer free, data
// to read. Each owed flag is cleared as its event is posted, so it is paid once.
void TlsChannelUp(int sock, SockState& s) {
  s.tls_held = false;
  s.tls_error = plat::TLS_ERR_NONE;
  s.tls_detail.clear();
  s.tls.up = true;
  PostNet(plat::ENIP_TLS_DONE, sock);
  if (s.connect_owed) {
    s.connect_owed = false;
    PostNet(plat::ENIP_SOCK_CONNECTED, sock);
  }
  if (s.send_owed) {
    s.send_owed = false;
    PostNet(plat::ENIP_BUFFER_FREE, sock);
  }
  if (!s.inbox.empty()) PostNet(plat::ENIP_DATA_READ, sock);
}

plat::DateTime SimBackend::GetDateTime() { return g.date; }

std::string SimBackend::PhoneInfo(int item) {
  switch (item) {
    case 7: return "52";
    case 9: return "EL71";
    default: return "";
  }
}

void SimBackend::SetVibraPower(int power) {
  // Logs changes only: starting from 0, the calls 0, 50, 50, 0 leave two entries, 50 and 0.
  if (power != g.vibra) g.vibra_log.emplace_back(g.now, power);
  g.vibra = power;
}

void SimBackend::SendIpc(const char* receiver, const char* sender, int subcode) {
  g.ipc.push_back({receiver, sender, subcode});
}

int SimBackend::IsPhoneBusy() { return g.busy; }
void SimBackend::SetIdleIcon(const std::string&) {}
bool SimBackend::IdleScreenShown() { return g.idle_screen_shown; }
bool SimBackend::IsKeypadUnlocked() { return !g.keypad_locked; }
void SimBackend::LockKeypad() { g.keypad_locked = true; }
void SimBackend::SetTaskName(const std::u16string& name) { g.task_name = name; }

void SimBackend::BeginFrame() {}
void SimBackend::EndFrame() {}
void SimBackend::RasterRect(int, int, int, int, plat::Color, plat::Color) {}
void SimBackend::RasterText(const std::u16string&, int, int, int, int, int, int, plat::Color,
                            std::optional<plat::Color>) {}
void SimBackend::RasterPicture(int, int, const std::string&) {}

// Reads the width and height from a PNG's header (signature, then IHDR).
bool SimBackend::PictureSize(const std::string& host_path, int* w, int* h) {
  // The 24 bytes are the signature (8), the chunk length (4), its type (4), the width (4) and the
  // height (4). A shorter file fails, and w and h stay untouched.
  std::ifstream in(host_path, std::ios::binary);
  unsigned char head[24];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(sig, sig + 8, head) || !std::equal(head + 12, head + 16, "IHDR")) return false;
  // PNG numbers are big-endian: the bytes 00 00 01 2C give 300.
  auto be = [&](int at) {
    return static_cast<int>((static_cast<uint32_t>(head[at]) << 24) | (head[at + 1] << 16) |
                            (head[at + 2] << 8) | head[at + 3]);
  };
  *w = be(16);
  *h = be(20);
  return true;
}

int SimBackend::FontHeight(int font) { return font == plat::FONT_MEDIUM ? 16 : 13; }
int SimBackend::CharWidth(char16_t, int) { return g.glyph_width; }

void SimBackend::PlayFile(const std::string& host_path, int) { SoundPlay(host_path); }
void SimBackend::OpenWithProgram(const std::string&) {}

namespace {

SimBackend g_backend;

void RemoveFolder(const std::string& dir) {
  if (dir.empty()) return;
  // With an error code remove_all reports failure without throwing for it, which matters because
  // this also runs as an exit handler.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Reads g.root at exit, so it removes the folder of the last Reset; each Reset removes the one
// before.
void RemoveLastFolder() { RemoveFolder(g.root); }

std::string MakeFolder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "tavik-sim-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) Fail("cannot make the temporary drive folder");
  return std::string(buf.data());
}

}  // namespace

void Reset() {
  static bool registered = false;
  if (!registered) {
    std::atexit(RemoveLastFolder);
    registered = true;
  }
  plat::SetBackend(&g_backend);
  g.lock_held = false;  // a lock left by a failed test must not fail the next
  plat::ResetCommon();
  SoundReset();
  plat::internal::KeepBoxHistory(true);
  plat::internal::KeepPlayLog(true);
  ClearRecords();
  // Must come before g is replaced, since the old path lives in g. The common and sound resets
  // also run before that, so whatever they change in g is dropped with it.
  RemoveFolder(g.root);
  State fresh;
  g = std::move(fresh);
  g.root = MakeFolder();
  plat::SetDriveRoot(g.root);
}

}  // namespace sim
