// TLS for the host's sockets: one OpenSSL client context for the run and a
// channel per socket, both made by the TLS module (opened with the first
// channel asked for). The socket service (host_sockets.cpp) drives a channel
// from the network thread (handshake) and from the worker (reads, writes),
// always under its own mutex; nothing here blocks or takes a lock.
#pragma once

#include <memory>
#include <string>

namespace plat_host {

// The client context: the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured, as read at this call), TLS 1.2 or newer.
// False when it cannot be made (or the module is missing: said once on
// stderr); channels are then refused.
bool Tls_Init();
void Tls_Quit();

// The socket service's TLS calls (host_sockets.cpp; see plat::SocketStartTls).
int Sock_StartTls(int sock, const std::string& domain, const std::string& pinned_sha256);
void Sock_TlsAcceptUntrusted(int sock);
std::string Sock_TlsFingerprint(int sock);
int Sock_TlsError(int sock, std::string* detail);
std::string Sock_TlsChannelBinding(int sock, const std::string& type);

// "AB:CD:..." to "ABCD...": the form fingerprints are compared in.
std::string Tls_NormalFingerprint(const std::string& text);

class TlsChannel {
 public:
  // A client channel over the connected non-blocking socket fd, expecting a
  // certificate for domain (also sent as the server name), or the pinned
  // one. Null when no context exists or OpenSSL refuses.
  static std::unique_ptr<TlsChannel> Make(int fd, const std::string& domain,
                                          const std::string& pinned_sha256);
  virtual ~TlsChannel() = default;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  enum Step { kWantRead, kWantWrite, kDone, kFailed };
  // One non-blocking handshake step. On kDone the certificate has been
  // judged (Verdict, Fingerprint); on kFailed Detail says why.
  virtual Step Handshake() = 0;
  // After kDone: TLS_ERR_NONE, TLS_ERR_PIN, TLS_ERR_NAME or TLS_ERR_UNTRUSTED
  // (checked in that order: a matching pin is enough; a certificate for
  // another name is never offered to the user).
  int Verdict() const { return verdict_; }
  const std::string& Fingerprint() const { return fingerprint_; }
  const std::string& Detail() const { return detail_; }
  // After kDone: the channel binding data of type "tls-exporter" (TLS 1.3)
  // or "tls-server-end-point"; "" when it does not apply.
  virtual std::string ChannelBinding(const std::string& type) const = 0;

  // Plain bytes out of the channel: > 0 read; 0 the peer closed it; -1 try
  // again later (*want_write: once the socket is writable); -2 failed.
  virtual int Read(void* buf, int len, bool* want_write) = 0;
  // Plain bytes into the channel: the count taken (> 0); -1 try again
  // after Flush has emptied the queue; -2 failed. A record the socket
  // could not take at once stays queued here (one at a time), so a taken
  // count never has to be offered again.
  virtual int Write(const void* buf, int len) = 0;
  // Writes the queued record: 1 done (or nothing queued), 0 would block,
  // -1 failed.
  virtual int Flush() = 0;
  bool HasQueued() const { return !out_.empty(); }
  // The queued record waits for the peer's bytes rather than for room.
  bool QueuedWantsRead() const { return out_wants_read_; }
  // Decrypted bytes wait inside the channel.
  virtual bool Pending() const = 0;
  // Sends the close alert if the socket takes it; never waits.
  virtual void Shutdown() = 0;

 protected:
  TlsChannel() = default;

  std::string fingerprint_;
  std::string detail_;
  std::string out_;  // a record that waits for the socket
  int verdict_ = 0;
  bool out_wants_read_ = false;
};

// The TLS module (tavik-tls.so, OpenSSL): the client context and channels.
struct TlsModule {
  int abi;
  bool (*init)();
  void (*quit)();
  // pin in normal form
  std::unique_ptr<TlsChannel> (*make)(int fd, const std::string& domain, const std::string& pin);
};

}  // namespace plat_host
