// Sockets: non-blocking BSD sockets, watched with poll() by one network
// thread. Readiness becomes the firmware's socket events for the main task:
// connected; data can be read (one event outstanding per socket until the
// application reads, raised again after a read while data remains); buffer
// free once writable after a send would block; peer closed (once); close
// done after a close. Handles are small numbers of our own, never reused,
// so a late event can never reach a newer socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/host_internal.h"

namespace plat_host {
namespace {

struct Sock {
  int fd = -1;
  bool connecting = false;    // connect in progress
  bool connected = false;
  bool read_posted = false;   // an ENIP_DATA_READ waits for the app's read
  bool want_write = false;    // a send would block: ENIP_BUFFER_FREE owed
  bool peer_closed = false;   // ENIP_PEER_CLOSED sent
};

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

// With g_mu held: report what a readable socket has, at most one event.
void ReportReadable(int handle, Sock& s) {
  int p = Peek(s.fd);
  if (p == 1) {
    s.read_posted = true;
    PostNetEvent(plat::ENIP_DATA_READ, handle);
  } else if (p == 0 || p == -2) {
    if (!s.peer_closed) {
      s.peer_closed = true;
      PostNetEvent(plat::ENIP_PEER_CLOSED, handle);
    }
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
        short ev = 0;
        if (s.connecting) ev |= POLLOUT;
        if (s.connected && !s.read_posted && !s.peer_closed) ev |= POLLIN;
        if (s.connected && s.want_write) ev |= POLLOUT;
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
          PostNetEvent(plat::ENIP_SOCK_CONNECTED, h);
        } else {
          // A connect refused later ends like a closed connection.
          g_last_error = MapErrno(err);
          s.peer_closed = true;
          PostNetEvent(plat::ENIP_PEER_CLOSED, h);
        }
        continue;
      }
      if (s.want_write && (re & (POLLOUT | POLLERR | POLLHUP))) {
        s.want_write = false;
        PostNetEvent(plat::ENIP_BUFFER_FREE, h);
      }
      if (!s.read_posted && !s.peer_closed && (re & (POLLIN | POLLERR | POLLHUP))) {
        ReportReadable(h, s);
      }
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
}

int Sock_Create() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    g_last_error = MapErrno(errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
  if (r == 0) {
    s->connected = true;
    PostNetEvent(plat::ENIP_SOCK_CONNECTED, sock);
    Wake();
    return 0;
  }
  if (errno == EINPROGRESS || errno == EINTR) {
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
  ssize_t n = recv(s->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
  s->read_posted = false;
  if (n > 0) {
    // More to read: say so now; nothing yet: the network thread watches.
    ReportReadable(sock, *s);
    if (!s->read_posted) Wake();
    return static_cast<int>(n);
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

int Sock_OpenCount() {
  std::lock_guard<std::mutex> lk(g_mu);
  return static_cast<int>(g_socks.size());
}

}  // namespace plat_host
