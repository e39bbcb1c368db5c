// The TLS module (tavik-tls.so): channels over the host's non-blocking
// sockets with OpenSSL. The
// handshake never asks OpenSSL to refuse a certificate: it always runs to
// its end, and the certificate is judged afterwards (pin, host name, chain),
// so that an untrusted one can be shown to the user with its fingerprint.
#include "platform/host/host_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>

#include "platform/host/host_module.h"
#include "platform/platform.h"

namespace plat_host {
namespace {

SSL_CTX* g_ctx = nullptr;

// The library's reason for the last failure on this thread, or fallback.
std::string LastReason(const char* fallback) {
  unsigned long e = ERR_peek_last_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return r ? r : fallback;
}

bool IsIpLiteral(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

class OpenSslChannel final : public TlsChannel {
 public:
  explicit OpenSslChannel(SSL* ssl) : ssl_(ssl) {}
  ~OpenSslChannel() override { SSL_free(ssl_); }
  Step Handshake() override;
  std::string ChannelBinding(const std::string& type) const override;
  int Read(void* buf, int len, bool* want_write) override;
  int Write(const void* buf, int len) override;
  int Flush() override;
  bool Pending() const override { return SSL_pending(ssl_) > 0; }
  void Shutdown() override;

  std::string domain_;
  std::string pin_;  // normal form

 private:
  void Judge();
  void NoteError(const char* what) { detail_ = LastReason(what); }

  SSL* ssl_;
};

bool Init() {
  if (g_ctx) return true;
  // OpenSSL writes to the socket with write(), which raises SIGPIPE when
  // the peer has gone: the failed write is enough.
  struct sigaction old{};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return false;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // No compression inside TLS (it leaks secrets), no renegotiation.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The chain is checked, but the verdict is taken after the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();  // then nothing verifies
  g_ctx = ctx;
  return true;
}

void Quit() {
  SSL_CTX_free(g_ctx);
  g_ctx = nullptr;
}

std::unique_ptr<TlsChannel> Make(int fd, const std::string& domain, const std::string& pin) {
  if (!g_ctx) return nullptr;
  ERR_clear_error();
  SSL* ssl = SSL_new(g_ctx);
  if (!ssl) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1 ||
      (!domain.empty() && !IsIpLiteral(domain) &&
       SSL_set_tlsext_host_name(ssl, domain.c_str()) != 1)) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  SSL_set_connect_state(ssl);
  auto ch = std::make_unique<OpenSslChannel>(ssl);
  ch->domain_ = domain;
  ch->pin_ = pin;
  return ch;
}

TlsChannel::Step OpenSslChannel::Handshake() {
  ERR_clear_error();
  int r = SSL_do_handshake(ssl_);
  if (r == 1) {
    Judge();
    return kDone;
  }
  switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
      return kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return kWantWrite;
    case SSL_ERROR_SYSCALL:
      NoteError("connection closed during the handshake");
      return kFailed;
    default:
      NoteError("handshake failed");
      return kFailed;
  }
}

void OpenSslChannel::Judge() {
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (!cert) {
    verdict_ = plat::TLS_ERR_UNTRUSTED;
    detail_ = "no certificate";
    return;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  fingerprint_.clear();
  std::string plain;  // the normal form, as pins are given
  if (X509_digest(cert, EVP_sha256(), md, &n) == 1) {
    for (unsigned i = 0; i < n; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", md[i]);
      plain += hex;
      fingerprint_ += hex;
      if (i + 1 < n) fingerprint_ += ':';
    }
  }
  if (!pin_.empty()) {
    bool same = plain == pin_;
    verdict_ = same ? plat::TLS_ERR_NONE : plat::TLS_ERR_PIN;
    detail_ = same ? "" : "not the pinned certificate";
  } else {
    int name_ok = IsIpLiteral(domain_)
                      ? X509_check_ip_asc(cert, domain_.c_str(), 0)
                      : X509_check_host(cert, domain_.data(), domain_.size(),
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
    long vr = SSL_get_verify_result(ssl_);
    if (name_ok != 1) {
      verdict_ = plat::TLS_ERR_NAME;
      detail_ = "certificate is not for " + domain_;
    } else if (vr != X509_V_OK) {
      verdict_ = plat::TLS_ERR_UNTRUSTED;
      detail_ = X509_verify_cert_error_string(vr);
    } else {
      verdict_ = plat::TLS_ERR_NONE;
      detail_.clear();
    }
  }
  X509_free(cert);
  ERR_clear_error();
}

std::string OpenSslChannel::ChannelBinding(const std::string& type) const {
  if (!SSL_is_init_finished(ssl_)) return "";
  if (type == "tls-exporter") {
    // Defined for TLS 1.3 only: before it the exporter is not bound to the
    // whole handshake unless extended master secret was used.
    if (SSL_version(ssl_) < TLS1_3_VERSION) return "";
    static const char kLabel[] = "EXPORTER-Channel-Binding";
    unsigned char out[32];
    if (SSL_export_keying_material(ssl_, out, sizeof out, kLabel, sizeof kLabel - 1, nullptr, 0,
                                   0) != 1) {
      ERR_clear_error();
      return "";
    }
    return std::string(reinterpret_cast<char*>(out), sizeof out);
  }
  if (type != "tls-server-end-point") return "";
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (!cert) return "";
  // The certificate's own signature hash, SHA-256 for MD5 and SHA-1; none
  // for a signature without a separate hash (Ed25519).
  int md_nid = NID_undef;
  std::string out;
  if (X509_get_signature_info(cert, &md_nid, nullptr, nullptr, nullptr) == 1) {
    const EVP_MD* md = nullptr;
    if (md_nid == NID_md5 || md_nid == NID_sha1)
      md = EVP_sha256();
    else if (md_nid != NID_undef)
      md = EVP_get_digestbynid(md_nid);
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (md && X509_digest(cert, md, buf, &n) == 1) out.assign(reinterpret_cast<char*>(buf), n);
  }
  X509_free(cert);
  ERR_clear_error();
  return out;
}

int OpenSslChannel::Read(void* buf, int len, bool* want_write) {
  *want_write = false;
  ERR_clear_error();
  int r = SSL_read(ssl_, buf, len);
  if (r > 0) return r;
  switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
      return -1;
    case SSL_ERROR_WANT_WRITE:
      *want_write = true;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      NoteError("connection lost");
      return -2;
  }
}

int OpenSslChannel::Flush() {
  while (!out_.empty()) {
    ERR_clear_error();
    int r = SSL_write(ssl_, out_.data(), static_cast<int>(out_.size()));
    if (r > 0) {
      out_.erase(0, static_cast<size_t>(r));
      continue;
    }
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
      out_wants_read_ = e == SSL_ERROR_WANT_READ;
      return 0;
    }
    NoteError("connection lost");
    return -1;
  }
  return 1;
}

int OpenSslChannel::Write(const void* buf, int len) {
  if (!out_.empty()) {
    int f = Flush();
    if (f <= 0) return f == 0 ? -1 : -2;
  }
  if (len <= 0) return 0;
  // One record at most, so that a queued one is bounded.
  constexpr int kRecord = 16384;
  int n = len < kRecord ? len : kRecord;
  ERR_clear_error();
  int r = SSL_write(ssl_, buf, n);
  if (r > 0) return r;
  int e = SSL_get_error(ssl_, r);
  if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
    // OpenSSL has begun this record: it must be offered again with the same
    // bytes, so it is kept here and counted as taken.
    out_.assign(static_cast<const char*>(buf), static_cast<size_t>(n));
    out_wants_read_ = e == SSL_ERROR_WANT_READ;
    return n;
  }
  NoteError("connection lost");
  return -2;
}

void OpenSslChannel::Shutdown() {
  ERR_clear_error();
  if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  ERR_clear_error();
}

const TlsModule kModule = {.abi = kModuleAbi, .init = Init, .quit = Quit, .make = Make};

}  // namespace
}  // namespace plat_host

extern "C" __attribute__((visibility("default"))) const void* tavik_tls_module() {
  return &plat_host::kModule;
}
