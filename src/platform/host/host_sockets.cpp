// Sockets: non-blocking BSD sockets, watched with poll() by one network
// thread. Readiness becomes the firmware's socket events for the main task:
// connected; data can be read (raised again after each read while data
// remains); buffer free once writable after a send would block; peer closed
// (once); close done after a close; a connect that fails after it was
// accepted gives ENIP_SOCK_ERROR. Handles are small numbers of our own,
// never reused, so a late event can never reach a newer socket.
//
// Data events: one is outstanding while less than a full read (the size of
// the application's last read) waits; while several full reads wait, up to
// kReadsAhead are outstanding, one per full read, so that the worker finds
// its next read already handed over instead of waiting for the interface
// thread round by round. Every event's read finds data.
//
// A plain socket's reads take what the kernel has, up to 64 KB, into the
// socket's read-ahead and give the application its read from there: one
// system call serves many reads of a burst, and while the read-ahead holds
// a full read no system call is needed to know that data waits.
//
// TLS (host_tls.cpp): the handshake is stepped here on the network thread;
// its end is one of ENIP_TLS_DONE, ENIP_TLS_UNTRUSTED, ENIP_TLS_FAILED.
// Reads and writes of a socket with a channel go through it, with the same
// events as without, except that one data event at most is outstanding (the
// bytes waiting are records, not reads; a read may then find only part of
// a record and nothing to give).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_internal.h"
#include "platform/host/host_tls.h"

namespace plat_host {
namespace {

// Where a socket's TLS channel is.
enum class Tls {
  kNone,          // plain
  kAwaitConnect,  // direct TLS: the handshake starts once connected
  kHandshake,     // under way
  kHeld,          // done, certificate untrusted: waits for the application
  kFailed,        // no channel
  kUp,            // in use
};

struct Sock {
  int fd = -1;
  bool connecting = false;    // connect in progress
  bool connected = false;
  int reads_posted = 0;       // ENIP_DATA_READ events not yet followed by a read
  int read_len = 1024;        // the size of the application's last read
  bool want_write = false;    // a send would block: ENIP_BUFFER_FREE owed
  bool peer_closed = false;   // ENIP_PEER_CLOSED sent (or nothing to report)
  bool shut = false;          // our own shutdown
  Tls tls = Tls::kNone;
  std::unique_ptr<TlsChannel> ch;
  bool hs_wants_write = false;    // the handshake waits for room, else data
  bool read_wants_write = false;  // a channel read waits for room
  bool connect_owed = false;      // ENIP_SOCK_CONNECTED once the channel is up
  std::string domain, pin;        // for the handshake
  int tls_error = plat::TLS_ERR_NONE;
  std::string tls_detail;
  std::string fingerprint;
  // Plain: bytes read from the kernel, [ahead_pos, ahead_len) not yet given.
  std::unique_ptr<char[]> ahead;
  size_t ahead_pos = 0, ahead_len = 0;
  size_t Ahead() const { return ahead_len - ahead_pos; }
};

constexpr size_t kReadAheadMax = 64 * 1024;
constexpr int kReceiveBuffer = 1 << 20;  // the kernel's, per socket

// Application bytes may flow: plain, or a channel in use.
bool Usable(const Sock& s) { return s.tls == Tls::kNone || s.tls == Tls::kUp; }

std::mutex g_mu;             // guards g_socks and the flags inside
std::map<int, Sock> g_socks;  // handle -> socket
int g_next_handle = 1;
std::atomic<int> g_last_error{0};
std::thread g_thread;
int g_wake_fd = -1;
bool g_stop = false;

void Wake() {
  if (g_wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t r = write(g_wake_fd, &one, sizeof one);
  (void)r;
}

int MapErrno(int e) {
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) return plat::SOCK_ERR_WOULDBLOCK;
  return e == 0 ? -1 : e;
}

// What is waiting to be read: 1 data, 0 end of stream, -1 nothing yet,
// -2 an error (counts as the peer's close).
int Peek(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return 1;
  if (n == 0) return 0;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
  return -2;
}

// With g_mu held: report what a readable socket has. Data: events up to one
// per full read waiting (at least one, at most kReadsAhead outstanding; one
// through a TLS channel).
void ReportReadable(int handle, Sock& s) {
  if (s.ch && s.ch->Pending()) {
    if (s.reads_posted == 0) {
      s.reads_posted = 1;
      PostNetEvent(plat::ENIP_DATA_READ, handle);
    }
    return;
  }
  if (const size_t held = s.Ahead()) {
    const int reads = std::clamp(static_cast<int>(held / static_cast<size_t>(s.read_len)), 1, kReadsAhead);
    while (s.reads_posted < reads) {
      s.reads_posted++;
      PostNetEvent(plat::ENIP_DATA_READ, handle);
    }
    return;
  }
  int avail = 0;
  if (ioctl(s.fd, FIONREAD, &avail) != 0) avail = 0;
  int p = avail > 0 ? 1 : Peek(s.fd);
  if (p == 1) {
    const int reads = s.ch ? 1 : std::clamp(avail / s.read_len, 1, kReadsAhead);
    while (s.reads_posted < reads) {
      s.reads_posted++;
      PostNetEvent(plat::ENIP_DATA_READ, handle);
    }
  } else if (p == 0 || p == -2) {
    if (!s.peer_closed) {
      s.peer_closed = true;
      PostNetEvent(plat::ENIP_PEER_CLOSED, handle);
    }
  }
}

// With g_mu held: the peer is gone, told once.
void Lost(int handle, Sock& s) {
  if (s.peer_closed) return;
  s.peer_closed = true;
  PostNetEvent(plat::ENIP_PEER_CLOSED, handle);
}

// With g_mu held: the channel is in use; what waited for it follows.
void ChannelUp(int handle, Sock& s) {
  s.tls = Tls::kUp;
  s.tls_error = plat::TLS_ERR_NONE;
  PostNetEvent(plat::ENIP_TLS_DONE, handle);
  if (s.connect_owed) {
    s.connect_owed = false;
    PostNetEvent(plat::ENIP_SOCK_CONNECTED, handle);
  }
  if (s.want_write) {
    s.want_write = false;
    PostNetEvent(plat::ENIP_BUFFER_FREE, handle);
  }
  if (s.reads_posted == 0 && s.ch->Pending()) {
    s.reads_posted = 1;
    PostNetEvent(plat::ENIP_DATA_READ, handle);
  }
}

void ChannelFailed(int handle, Sock& s, int error, std::string detail) {
  s.tls = Tls::kFailed;
  s.tls_error = error;
  s.tls_detail = std::move(detail);
  s.connect_owed = false;
  PostNetEvent(plat::ENIP_TLS_FAILED, handle);
}

// With g_mu held: one handshake step; at its end the verdict is reported.
void StepHandshake(int handle, Sock& s) {
  switch (s.ch->Handshake()) {
    case TlsChannel::kWantRead:
      s.hs_wants_write = false;
      return;
    case TlsChannel::kWantWrite:
      s.hs_wants_write = true;
      return;
    case TlsChannel::kFailed:
      ChannelFailed(handle, s, plat::TLS_ERR_HANDSHAKE, s.ch->Detail());
      return;
    case TlsChannel::kDone:
      break;
  }
  s.fingerprint = s.ch->Fingerprint();
  int verdict = s.ch->Verdict();
  if (verdict == plat::TLS_ERR_NONE) {
    ChannelUp(handle, s);
  } else if (verdict == plat::TLS_ERR_UNTRUSTED) {
    s.tls = Tls::kHeld;
    s.tls_error = verdict;
    s.tls_detail = s.ch->Detail();
    PostNetEvent(plat::ENIP_TLS_UNTRUSTED, handle);
  } else {
    ChannelFailed(handle, s, verdict, s.ch->Detail());
  }
}

// With g_mu held, on a connected socket: make the channel, take a step.
void BeginHandshake(int handle, Sock& s) {
  s.ch = TlsChannel::Make(s.fd, s.domain, s.pin);
  if (!s.ch) {
    ChannelFailed(handle, s, plat::TLS_ERR_HANDSHAKE, "TLS is not available");
    return;
  }
  s.tls = Tls::kHandshake;
  StepHandshake(handle, s);
}

// With g_mu held: what to wait for on a socket (0: nothing).
short PollEvents(const Sock& s) {
  if (s.shut) return 0;
  if (s.connecting) return POLLOUT;
  if (!s.connected) return 0;
  if (s.tls == Tls::kHandshake) return s.hs_wants_write ? POLLOUT : POLLIN;
  if (!Usable(s)) return 0;
  short ev = 0;
  if (s.reads_posted == 0 && !s.peer_closed) ev |= POLLIN;
  bool queued = s.ch && s.ch->HasQueued();
  if (queued && s.ch->QueuedWantsRead()) ev |= POLLIN;
  else if (queued || s.want_write || s.read_wants_write) ev |= POLLOUT;
  return ev;
}

// With g_mu held: a usable socket became ready (revents re).
void Ready(int h, Sock& s, short re) {
  if ((re & (POLLOUT | POLLERR | POLLHUP)) || (s.ch && s.ch->QueuedWantsRead())) {
    if (s.ch && s.ch->HasQueued() && s.ch->Flush() < 0) {
      Lost(h, s);
      return;
    }
    if (s.read_wants_write && s.reads_posted == 0) {
      s.read_wants_write = false;
      s.reads_posted = 1;
      PostNetEvent(plat::ENIP_DATA_READ, h);
    }
    if (s.want_write && !(s.ch && s.ch->HasQueued())) {
      s.want_write = false;
      PostNetEvent(plat::ENIP_BUFFER_FREE, h);
    }
  }
  if (s.reads_posted == 0 && !s.peer_closed && (re & (POLLIN | POLLERR | POLLHUP))) {
    ReportReadable(h, s);
  }
}

// The network thread. Each round costs O(number of sockets).
void NetLoop() {
  std::vector<pollfd> pfds;
  std::vector<int> handles;
  for (;;) {
    pfds.clear();
    handles.clear();
    {
      std::lock_guard<std::mutex> lk(g_mu);
      if (g_stop) return;
      pfds.push_back({g_wake_fd, POLLIN, 0});
      handles.push_back(0);
      for (auto& [h, s] : g_socks) {
        short ev = PollEvents(s);
        if (ev == 0) continue;
        pfds.push_back({s.fd, ev, 0});
        handles.push_back(h);
      }
    }
    int n = poll(pfds.data(), pfds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (pfds[0].revents & POLLIN) {
      uint64_t v;
      ssize_t r = read(g_wake_fd, &v, sizeof v);
      (void)r;
    }
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_stop) return;
    for (size_t i = 1; i < pfds.size(); i++) {
      short re = pfds[i].revents;
      if (re == 0) continue;
      auto it = g_socks.find(handles[i]);
      if (it == g_socks.end() || it->second.fd != pfds[i].fd) continue;  // closed meanwhile
      Sock& s = it->second;
      int h = it->first;
      if (s.connecting) {
        if (!(re & (POLLOUT | POLLERR | POLLHUP))) continue;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        s.connecting = false;
        if (err == 0) {
          s.connected = true;
          if (s.tls == Tls::kAwaitConnect)
            BeginHandshake(h, s);
          else
            PostNetEvent(plat::ENIP_SOCK_CONNECTED, h);
        } else {
          // The firmware's error event: the connect did not come about.
          g_last_error = MapErrno(err);
          s.peer_closed = true;
          s.connect_owed = false;
          PostNetEvent(plat::ENIP_SOCK_ERROR, h);
        }
        continue;
      }
      if (s.tls == Tls::kHandshake) {
        StepHandshake(h, s);
        continue;
      }
      if (Usable(s)) Ready(h, s, re);
    }
  }
}

Sock* Find(int handle) {
  auto it = g_socks.find(handle);
  return it == g_socks.end() ? nullptr : &it->second;
}

}  // namespace

void Sockets_Start() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_thread.joinable()) return;
  g_stop = false;
  g_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  g_thread = std::thread(NetLoop);
}

void Sockets_Stop() {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_thread.joinable()) return;
    g_stop = true;
  }
  Wake();
  g_thread.join();
  std::lock_guard<std::mutex> lk(g_mu);
  for (auto& [h, s] : g_socks) close(s.fd);
  g_socks.clear();
  close(g_wake_fd);
  g_wake_fd = -1;
  g_stop = false;
  g_last_error = 0;
  Tls_Quit();
}

int Sock_Create() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    g_last_error = MapErrno(errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The kernel takes a server's burst (a login's roster and presences) in
  // at once instead of holding the server at a full window while the
  // interface context handles what came before: the reads find it waiting.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  std::lock_guard<std::mutex> lk(g_mu);
  int h = g_next_handle++;
  if (g_next_handle <= 0) g_next_handle = 1;
  g_socks[h].fd = fd;
  return h;
}

int Sock_Connect(int sock, uint32_t ip, uint16_t port_net) {
  std::lock_guard<std::mutex> lk(g_mu);
  Sock* s = Find(sock);
  if (!s || s->connecting || s->connected) {
    g_last_error = EBADF;
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ip;
  sa.sin_port = port_net;
  int r = connect(s->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  // Done at once or not, the network thread reports it (after the TLS
  // handshake, for direct TLS).
  if (r == 0 || errno == EINPROGRESS || errno == EINTR) {
    s->connecting = true;
    Wake();
    return 0;
  }
  g_last_error = MapErrno(errno);
  return -1;
}

int Sock_Recv(int sock, void* buf, int len) {
  std::lock_guard<std::mutex> lk(g_mu);
  Sock* s = Find(sock);
  if (!s || !s->connected || len <= 0) {
    g_last_error = s ? plat::SOCK_ERR_WOULDBLOCK : EBADF;
    return -1;
  }
  if (!Usable(*s)) {
    // Nothing of the application flows before the channel is accepted.
    g_last_error = plat::SOCK_ERR_WOULDBLOCK;
    return -1;
  }
  if (s->reads_posted > 0) s->reads_posted--;
  s->read_len = len;
  if (s->ch) {
    bool wants_write = false;
    int n = s->ch->Read(buf, len, &wants_write);
    if (n > 0) {
      ReportReadable(sock, *s);
      if (s->reads_posted == 0) Wake();
      return n;
    }
    if (n == -1) {
      g_last_error = plat::SOCK_ERR_WOULDBLOCK;
      s->read_wants_write = wants_write;
      Wake();
      return -1;
    }
    if (n == -2) g_last_error = ECONNRESET;
    Lost(sock, *s);
    return n == 0 ? 0 : -1;
  }
  size_t held = s->Ahead();
  ssize_t n = 0;
  if (held < static_cast<size_t>(len)) {
    // Topped up from the kernel: what it has, as far as the read-ahead goes.
    if (!s->ahead) s->ahead = std::make_unique_for_overwrite<char[]>(kReadAheadMax);
    if (s->ahead_pos > 0) {
      std::memmove(s->ahead.get(), s->ahead.get() + s->ahead_pos, held);
      s->ahead_pos = 0;
      s->ahead_len = held;
    }
    n = recv(s->fd, s->ahead.get() + held, kReadAheadMax - held, MSG_DONTWAIT);
    if (n > 0) {
      held += static_cast<size_t>(n);
      s->ahead_len = held;
    }
  }
  if (held > 0) {
    const size_t give = std::min(held, static_cast<size_t>(len));
    std::memcpy(buf, s->ahead.get() + s->ahead_pos, give);
    s->ahead_pos += give;
    if (s->ahead_pos == s->ahead_len) s->ahead_pos = s->ahead_len = 0;
    // More to read: say so now; nothing yet: the network thread watches.
    ReportReadable(sock, *s);
    if (s->reads_posted == 0) Wake();
    return static_cast<int>(give);
  }
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    if (n < 0) g_last_error = MapErrno(errno);
    if (!s->peer_closed) {
      s->peer_closed = true;
      PostNetEvent(plat::ENIP_PEER_CLOSED, sock);
    }
    return n == 0 ? 0 : -1;
  }
  g_last_error = plat::SOCK_ERR_WOULDBLOCK;
  Wake();
  return -1;
}

int Sock_Send(int sock, const void* buf, int len) {
  std::lock_guard<std::mutex> lk(g_mu);
  Sock* s = Find(sock);
  if (!s || !s->connected) {
    g_last_error = s ? ENOTCONN : EBADF;
    return -1;
  }
  if (len <= 0) return 0;
  if (s->tls == Tls::kFailed || s->shut) {
    g_last_error = s->shut ? EPIPE : ECONNRESET;
    return -1;
  }
  if (!Usable(*s)) {
    // Held until the channel is up; ENIP_BUFFER_FREE follows it.
    g_last_error = plat::SOCK_ERR_WOULDBLOCK;
    s->want_write = true;
    return -1;
  }
  if (s->ch) {
    int n = s->ch->Write(buf, len);
    if (n > 0) {
      if (s->ch->HasQueued()) Wake();
      return n;
    }
    if (n == -1) {
      g_last_error = plat::SOCK_ERR_WOULDBLOCK;
      s->want_write = true;
      Wake();
      return -1;
    }
    g_last_error = ECONNRESET;
    return -1;
  }
  ssize_t n = send(s->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    g_last_error = plat::SOCK_ERR_WOULDBLOCK;
    s->want_write = true;
    Wake();
    return -1;
  }
  g_last_error = MapErrno(errno);
  return -1;
}

int Sock_LastError() { return g_last_error; }
void Sock_ClearError() { g_last_error = 0; }

void Sock_Shutdown(int sock) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (Sock* s = Find(sock)) {
    if (s->ch && s->tls == Tls::kUp) {
      s->ch->Flush();
      s->ch->Shutdown();
    }
    s->shut = true;
    shutdown(s->fd, SHUT_RDWR);
    // Our own shutdown is no close by the peer: nothing more is reported
    // until the close.
    s->peer_closed = true;
    s->want_write = false;
    s->connecting = false;
  }
}

void Sock_Close(int sock) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_socks.find(sock);
  if (it == g_socks.end()) return;
  close(it->second.fd);
  g_socks.erase(it);
  // Posted under the lock: no event of this socket can follow it.
  PostNetEvent(plat::ENIP_CLOSE_DONE, sock);
  Wake();
}

int Sock_StartTls(int sock, const std::string& domain, const std::string& pinned_sha256) {
  std::lock_guard<std::mutex> lk(g_mu);
  Sock* s = Find(sock);
  if (!s || s->tls != Tls::kNone || s->shut || s->peer_closed) return -1;
  if (!Tls_Init()) return -1;
  s->domain = domain;
  s->pin = pinned_sha256;
  if (!s->connected) {
    // Direct TLS: from the first byte; the connect is reported after it.
    s->tls = Tls::kAwaitConnect;
    s->connect_owed = true;
    return 0;
  }
  // STARTTLS: a data event already posted finds nothing to read now.
  s->reads_posted = 0;
  if (s->Ahead() > 0) {
    // The server wrote past its answer before the handshake: those bytes
    // were read ahead in the clear, so the channel cannot start.
    s->ahead_pos = s->ahead_len = 0;
    s->tls = Tls::kHandshake;
    ChannelFailed(sock, *s, plat::TLS_ERR_HANDSHAKE, "data before the TLS handshake");
    Wake();
    return 0;
  }
  BeginHandshake(sock, *s);
  Wake();
  return 0;
}

void Sock_TlsAcceptUntrusted(int sock) {
  std::lock_guard<std::mutex> lk(g_mu);
  Sock* s = Find(sock);
  if (!s || s->tls != Tls::kHeld) return;
  ChannelUp(sock, *s);
  Wake();
}

std::string Sock_TlsFingerprint(int sock) {
  std::lock_guard<std::mutex> lk(g_mu);
  Sock* s = Find(sock);
  return s ? s->fingerprint : "";
}

int Sock_TlsError(int sock, std::string* detail) {
  std::lock_guard<std::mutex> lk(g_mu);
  Sock* s = Find(sock);
  if (detail) *detail = s ? s->tls_detail : "";
  return s ? s->tls_error : plat::TLS_ERR_HANDSHAKE;
}

std::string Sock_TlsChannelBinding(int sock, const std::string& type) {
  std::lock_guard<std::mutex> lk(g_mu);
  Sock* s = Find(sock);
  if (!s || s->tls != Tls::kUp || !s->ch) return "";
  return s->ch->ChannelBinding(type);
}

int Sock_OpenCount() {
  std::lock_guard<std::mutex> lk(g_mu);
  return static_cast<int>(g_socks.size());
}

}  // namespace plat_host
