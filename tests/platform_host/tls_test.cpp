// TLS in the host's socket service, with OpenSSL on both ends over
// loopback. A test CA and its certificates are made at start (the client
// trusts the CA through SSL_CERT_FILE); a server thread accepts with the
// certificate a case names. Covered: the verdicts (verified, another host
// name, self-signed with its fingerprint, pinned match and mismatch), the
// held channel of an untrusted certificate, STARTTLS after plain bytes,
// direct TLS before the connected event, TLS 1.2 as the lowest version, a
// non-TLS peer, large transfers both ways through would-block, the peer's
// close, a refused connect, and the channel binding data.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net_events.h"
#include "platform/host/host_internal.h"
#include "platform/host/host_tls.h"

using host_test::NetEvents;

namespace {

const char kDomain[] = "tavik.test";

// ---- certificates made with OpenSSL's C API

struct Cert {
  EVP_PKEY* key = nullptr;
  X509* x509 = nullptr;
};

void AddExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for name; signed by issuer, or by itself when issuer is null.
Cert MakeCert(const char* name, const Cert* issuer, bool ca, long serial,
              const EVP_MD* md = EVP_sha256()) {
  Cert c;
  c.key = EVP_EC_gen("P-256");
  c.x509 = X509_new();
  X509_set_version(c.x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.x509), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.x509), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.x509), 86400);
  X509_set_pubkey(c.x509, c.key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c.x509), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509* signer = issuer ? issuer->x509 : c.x509;
  X509_set_issuer_name(c.x509, X509_get_subject_name(signer));
  if (ca) {
    AddExt(c.x509, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(c.x509, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(c.x509, signer, NID_basic_constraints, "CA:FALSE");
    std::string san = std::string("DNS:") + name;
    AddExt(c.x509, signer, NID_subject_alt_name, san.c_str());
  }
  X509_sign(c.x509, issuer ? issuer->key : c.key, md);
  return c;
}

void FreeCert(Cert& c) {
  X509_free(c.x509);
  EVP_PKEY_free(c.key);
  c = Cert{};
}

// SHA-256 of the DER form, "AB:CD:...", computed apart from the code under test.
std::string Fingerprint(X509* x) {
  unsigned char* der = nullptr;
  int len = i2d_X509(x, &der);
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(der, static_cast<size_t>(len), md, &n, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", md[i]);
    if (i) out += ':';
    out += hex;
  }
  return out;
}

// A new folder under the system's temporary folder.
std::string TempDir(const char* pattern) {
  std::string templ = (std::filesystem::temp_directory_path() / pattern).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

struct Certs {
  Cert ca, good, other_host, self_signed;
  std::string dir, ca_file;
};
Certs* g_certs = nullptr;

// ---- the far side: a blocking TLS server on a thread

struct ServerOptions {
  const Cert* cert = nullptr;
  int max_version = 0;           // 0: OpenSSL's default
  bool starttls = false;         // plain "<starttls/>" / "<proceed/>" first
  bool plain_garbage = false;    // answer with bytes that are no TLS
  std::function<void(SSL*)> script;  // after the handshake
};

class TlsServer {
 public:
  explicit TlsServer(ServerOptions opt) : opt_(std::move(opt)) {
    listener_ = host_test::LoopbackListener(2, &port_net_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TlsServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  uint16_t port_net() const { return port_net_; }
  // Waits until the server has run its script (or given up on the client).
  bool WaitDone(int ms = 10000) {
    std::unique_lock<std::mutex> lk(done_mu_);
    return done_cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return done_; });
  }
  bool handshake_ok() const { return handshake_ok_; }

 private:
  void Run() {
    Serve();
    {
      std::lock_guard<std::mutex> lk(done_mu_);
      done_ = true;
    }
    done_cv_.notify_all();
  }
  void Serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (opt_.plain_garbage) {
      char buf[512];
      if (read(fd, buf, sizeof buf) > 0) {
        const char junk[] = "<stream:stream>this is no TLS record at all</stream:stream>";
        ssize_t w = write(fd, junk, sizeof junk - 1);
        (void)w;
      }
      close(fd);
      return;
    }
    if (opt_.starttls) {
      std::string got;
      char buf[64];
      while (got.find("<starttls/>") == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      const char proceed[] = "<proceed/>";
      ssize_t w = write(fd, proceed, sizeof proceed - 1);
      (void)w;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (opt_.max_version) {
      SSL_CTX_set_security_level(ctx, 0);
      SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx, opt_.max_version);
    }
    SSL_CTX_use_certificate(ctx, opt_.cert->x509);
    SSL_CTX_use_PrivateKey(ctx, opt_.cert->key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      handshake_ok_ = true;
      if (opt_.script) opt_.script(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
  }

  ServerOptions opt_;
  int listener_ = -1;
  uint16_t port_net_ = 0;
  std::thread thread_;
  std::atomic<bool> handshake_ok_{false};
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

// Reads from the server's channel until want bytes arrived or it ends.
std::string ServerRead(SSL* ssl, size_t want) {
  std::string got;
  char buf[16384];
  while (got.size() < want) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void ServerWrite(SSL* ssl, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    int n = SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

class HostTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_certs = new Certs;
    Certs& c = *g_certs;
    c.ca = MakeCert("Tavik Test CA", nullptr, true, 1);
    c.good = MakeCert(kDomain, &c.ca, false, 2);
    c.other_host = MakeCert("elsewhere.test", &c.ca, false, 3);
    c.self_signed = MakeCert(kDomain, nullptr, false, 4);
    c.dir = TempDir("tavik-tls-XXXXXX");
    c.ca_file = c.dir + "/ca.pem";
    FILE* f = std::fopen(c.ca_file.c_str(), "w");
    PEM_write_X509(f, c.ca.x509);
    std::fclose(f);
  }
  static void TearDownTestSuite() {
    Certs& c = *g_certs;
    std::error_code ec;
    std::filesystem::remove_all(c.dir, ec);
    FreeCert(c.ca);
    FreeCert(c.good);
    FreeCert(c.other_host);
    FreeCert(c.self_signed);
    delete g_certs;
    g_certs = nullptr;
  }
  void SetUp() override {
    // The trust store is read when the socket service starts.
    setenv("SSL_CERT_FILE", g_certs->ca_file.c_str(), 1);
    setenv("SSL_CERT_DIR", g_certs->dir.c_str(), 1);
    NetEvents::Get().Clear();
    plat_host::SetEventSink(&NetEvents::Sink);
    plat_host::Sockets_Start();
  }
  void TearDown() override {
    plat_host::Sockets_Stop();
    plat_host::SetEventSink(nullptr);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }

  // A connected plain socket to the server.
  int Connect(const TlsServer& srv) {
    int s = plat_host::Sock_Create();
    EXPECT_EQ(plat_host::Sock_Connect(s, htonl(INADDR_LOOPBACK), srv.port_net()), 0);
    EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_SOCK_CONNECTED, s));
    return s;
  }
  // Waits for the first of the three ends of a handshake; returns its code.
  int WaitTlsEnd(int s, int ms = 5000) {
    return NetEvents::Get().WaitFirstOf(
        {plat::ENIP_TLS_DONE, plat::ENIP_TLS_UNTRUSTED, plat::ENIP_TLS_FAILED}, s, ms);
  }
  // Reads from the client socket until want bytes or a timeout.
  std::string ClientRead(int s, size_t want) {
    std::string got;
    while (got.size() < want) {
      if (!NetEvents::Get().WaitFor(plat::ENIP_DATA_READ, s)) break;
      char buf[1024];
      int n;
      while ((n = plat_host::Sock_Recv(s, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Sends all bytes, waiting for buffer-free events when the socket is full
  // (counted in *blocked). The pieces vary in size, so that a send after a
  // would-block offers other bytes than the one before it.
  bool ClientSendAll(int s, const std::string& data, int* blocked,
                     const std::function<void()>& on_first_block = nullptr) {
    static const size_t kSizes[] = {1024, 7, 3000, 1, 20000};
    size_t done = 0, turn = 0;
    while (done < data.size()) {
      size_t piece = kSizes[turn++ % (sizeof kSizes / sizeof kSizes[0])];
      int chunk = static_cast<int>(std::min(piece, data.size() - done));
      int n = plat_host::Sock_Send(s, data.data() + done, chunk);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (plat_host::Sock_LastError() != plat::SOCK_ERR_WOULDBLOCK) return false;
      if (++*blocked == 1 && on_first_block) on_first_block();
      if (!NetEvents::Get().WaitFor(plat::ENIP_BUFFER_FREE, s, 5000)) return false;
    }
    return true;
  }
  void CloseClient(int s) {
    plat_host::Sock_Shutdown(s);
    plat_host::Sock_Close(s);
    EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_CLOSE_DONE, s));
  }
};

// The verdict for each certificate and pin; a channel that comes up carries
// bytes both ways, one that does not carries nothing.
TEST_F(HostTls, VerdictsByCertificateNameAndPin) {
  Certs& c = *g_certs;
  std::string self_fp = Fingerprint(c.self_signed.x509);
  std::string good_fp = Fingerprint(c.good.x509);
  // A pin written in another form still matches.
  std::string self_fp_plain = plat_host::Tls_NormalFingerprint(self_fp);
  for (char& ch : self_fp_plain) ch = static_cast<char>(std::tolower(ch));
  struct Case {
    const char* what;
    const Cert* cert;
    std::string domain, pin;
    int event, error;
    std::string fingerprint;
  } cases[] = {
      {"verified", &c.good, kDomain, "", plat::ENIP_TLS_DONE, plat::TLS_ERR_NONE, good_fp},
      {"name case", &c.good, "TAVIK.Test", "", plat::ENIP_TLS_DONE, plat::TLS_ERR_NONE, good_fp},
      {"other host", &c.other_host, kDomain, "", plat::ENIP_TLS_FAILED, plat::TLS_ERR_NAME,
       Fingerprint(c.other_host.x509)},
      {"self-signed", &c.self_signed, kDomain, "", plat::ENIP_TLS_UNTRUSTED,
       plat::TLS_ERR_UNTRUSTED, self_fp},
      {"pinned", &c.self_signed, kDomain, self_fp_plain, plat::ENIP_TLS_DONE, plat::TLS_ERR_NONE,
       self_fp},
      {"pin differs", &c.good, kDomain, self_fp, plat::ENIP_TLS_FAILED, plat::TLS_ERR_PIN, good_fp},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NetEvents::Get().Clear();
    bool up = k.event == plat::ENIP_TLS_DONE;
    std::string server_got;
    {
      ServerOptions opt;
      opt.cert = k.cert;
      opt.script = [&](SSL* ssl) {
        if (!up) return;
        server_got = ServerRead(ssl, 9);
        ServerWrite(ssl, "<features/>");
      };
      TlsServer srv(opt);
      int s = Connect(srv);
      ASSERT_EQ(plat_host::Sock_StartTls(s, k.domain, k.pin), 0);
      ASSERT_EQ(WaitTlsEnd(s), k.event);
      std::string detail;
      EXPECT_EQ(plat_host::Sock_TlsError(s, &detail), k.error) << detail;
      EXPECT_EQ(plat_host::Sock_TlsFingerprint(s), k.fingerprint);
      if (up) {
        EXPECT_EQ(plat_host::Sock_Send(s, "<stream/>", 9), 9);
        EXPECT_EQ(ClientRead(s, 11), "<features/>");
      } else {
        EXPECT_FALSE(detail.empty());
        char b[8];
        EXPECT_EQ(plat_host::Sock_Send(s, "x", 1), -1);
        EXPECT_EQ(plat_host::Sock_Recv(s, b, sizeof b), -1);
      }
      CloseClient(s);
    }
    EXPECT_EQ(server_got, up ? "<stream/>" : "");
  }
}

// An untrusted certificate holds the channel: sends wait and nothing is
// read, until the application accepts; then the held send is owed a
// buffer-free event and the bytes flow.
TEST_F(HostTls, UntrustedChannelWaitsForAcceptance) {
  Certs& c = *g_certs;
  std::atomic<bool> accepted{false};
  std::string server_got;
  bool early = false;
  {
    ServerOptions opt;
    opt.cert = &c.self_signed;
    opt.script = [&](SSL* ssl) {
      ServerWrite(ssl, "<early/>");
      // Nothing may arrive before the client accepted.
      server_got = ServerRead(ssl, 6);
      early = !accepted;
    };
    TlsServer srv(opt);
    int s = Connect(srv);
    ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
    ASSERT_EQ(WaitTlsEnd(s), plat::ENIP_TLS_UNTRUSTED);
    EXPECT_EQ(plat_host::Sock_TlsFingerprint(s), Fingerprint(c.self_signed.x509));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(NetEvents::Get().Count(plat::ENIP_DATA_READ, s), 0);
    char b[16];
    EXPECT_EQ(plat_host::Sock_Recv(s, b, sizeof b), -1);
    EXPECT_EQ(plat_host::Sock_Send(s, "secret", 6), -1);
    EXPECT_EQ(plat_host::Sock_LastError(), plat::SOCK_ERR_WOULDBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    accepted = true;
    plat_host::Sock_TlsAcceptUntrusted(s);
    EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_TLS_DONE, s));
    EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_BUFFER_FREE, s));
    EXPECT_EQ(plat_host::Sock_TlsError(s, nullptr), plat::TLS_ERR_NONE);
    EXPECT_EQ(ClientRead(s, 8), "<early/>");
    EXPECT_EQ(plat_host::Sock_Send(s, "secret", 6), 6);
    EXPECT_TRUE(srv.WaitDone());
    CloseClient(s);
  }
  EXPECT_EQ(server_got, "secret");
  EXPECT_FALSE(early);
}

// STARTTLS: plain bytes first, then the switch on the same connection.
TEST_F(HostTls, StartTlsAfterPlainExchange) {
  std::string server_got;
  {
    ServerOptions opt;
    opt.cert = &g_certs->good;
    opt.starttls = true;
    opt.script = [&](SSL* ssl) {
      server_got = ServerRead(ssl, 8);
      ServerWrite(ssl, "<ok/>");
    };
    TlsServer srv(opt);
    int s = Connect(srv);
    ASSERT_EQ(plat_host::Sock_Send(s, "<starttls/>", 11), 11);
    EXPECT_EQ(ClientRead(s, 10), "<proceed/>");
    ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
    // A second switch on the same socket is refused.
    EXPECT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), -1);
    ASSERT_EQ(WaitTlsEnd(s), plat::ENIP_TLS_DONE);
    EXPECT_EQ(plat_host::Sock_Send(s, "<stream>", 8), 8);
    EXPECT_EQ(ClientRead(s, 5), "<ok/>");
    CloseClient(s);
  }
  EXPECT_EQ(server_got, "<stream>");
}

// Direct TLS: asked before the connect, the connected event comes after
// the channel is up, never before.
TEST_F(HostTls, DirectTlsReportsConnectedAfterTheHandshake) {
  std::string server_got;
  {
    ServerOptions opt;
    opt.cert = &g_certs->good;
    opt.script = [&](SSL* ssl) { server_got = ServerRead(ssl, 5); };
    TlsServer srv(opt);
    int s = plat_host::Sock_Create();
    ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
    ASSERT_EQ(plat_host::Sock_Connect(s, htonl(INADDR_LOOPBACK), srv.port_net()), 0);
    ASSERT_TRUE(NetEvents::Get().WaitCount(plat::ENIP_SOCK_CONNECTED, s, 1, 5000));
    // In arrival order: the channel first, then the connect.
    std::vector<int> order;
    for (const auto& ev : NetEvents::Get().Snapshot())
      if (ev.arg == s && (ev.code == plat::ENIP_TLS_DONE || ev.code == plat::ENIP_SOCK_CONNECTED))
        order.push_back(ev.code);
    EXPECT_EQ(order, (std::vector<int>{plat::ENIP_TLS_DONE, plat::ENIP_SOCK_CONNECTED}));
    EXPECT_EQ(plat_host::Sock_Send(s, "hello", 5), 5);
    EXPECT_TRUE(srv.WaitDone());
    CloseClient(s);
  }
  EXPECT_EQ(server_got, "hello");
}

// Failed handshakes: a server that stops at TLS 1.1, and one that answers
// with plain text. Neither reports connected or untrusted.
TEST_F(HostTls, HandshakeFailures) {
  struct Case {
    const char* what;
    int max_version;
    bool garbage;
  } cases[] = {{"TLS 1.1 only", TLS1_1_VERSION, false}, {"no TLS at all", 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NetEvents::Get().Clear();
    ServerOptions opt;
    opt.cert = &g_certs->good;
    opt.max_version = k.max_version;
    opt.plain_garbage = k.garbage;
    TlsServer srv(opt);
    int s = plat_host::Sock_Create();
    ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
    ASSERT_EQ(plat_host::Sock_Connect(s, htonl(INADDR_LOOPBACK), srv.port_net()), 0);
    ASSERT_EQ(WaitTlsEnd(s), plat::ENIP_TLS_FAILED);
    std::string detail;
    EXPECT_EQ(plat_host::Sock_TlsError(s, &detail), plat::TLS_ERR_HANDSHAKE);
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(NetEvents::Get().Count(plat::ENIP_SOCK_CONNECTED, s), 0);
    EXPECT_FALSE(srv.handshake_ok());
    CloseClient(s);
  }
}

// Megabytes each way: the client's sends block and resume on buffer-free
// events without losing or repeating a byte; reads see every byte in order.
TEST_F(HostTls, LargeTransfersBothWays) {
  std::string up(8 << 20, '\0'), down(1 << 20, '\0');
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>('a' + (i * 7) % 26);
  for (size_t i = 0; i < down.size(); ++i) down[i] = static_cast<char>('A' + (i * 11) % 26);
  std::string server_got;
  std::latch server_may_read(1);
  {
    ServerOptions opt;
    opt.cert = &g_certs->good;
    opt.script = [&](SSL* ssl) {
      ServerWrite(ssl, down);
      server_may_read.wait();
      server_got = ServerRead(ssl, up.size());
    };
    TlsServer srv(opt);
    int s = Connect(srv);
    ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
    ASSERT_EQ(WaitTlsEnd(s), plat::ENIP_TLS_DONE);
    std::string got = ClientRead(s, down.size());
    EXPECT_TRUE(got == down) << "got " << got.size() << " bytes";
    // The server reads only after the client's first send has blocked.
    int blocked = 0;
    EXPECT_TRUE(ClientSendAll(s, up, &blocked, [&] { server_may_read.count_down(); }));
    EXPECT_GT(blocked, 0);
    if (blocked == 0) server_may_read.count_down();
    EXPECT_TRUE(srv.WaitDone());
    CloseClient(s);
  }
  EXPECT_TRUE(server_got == up) << "server got " << server_got.size() << " bytes";
}

// The server's close of the channel is the peer's close, told once.
TEST_F(HostTls, PeerCloseInsideTheChannel) {
  ServerOptions opt;
  opt.cert = &g_certs->good;
  opt.script = [&](SSL* ssl) {
    ServerWrite(ssl, "<bye/>");
    SSL_shutdown(ssl);
  };
  TlsServer srv(opt);
  int s = Connect(srv);
  ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
  ASSERT_EQ(WaitTlsEnd(s), plat::ENIP_TLS_DONE);
  EXPECT_EQ(ClientRead(s, 6), "<bye/>");
  EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_PEER_CLOSED, s));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(NetEvents::Get().Count(plat::ENIP_PEER_CLOSED, s), 0);
  CloseClient(s);
}

// Without a trust store that knows the CA, a CA-signed certificate is only
// untrusted (and never taken for the other-host case).
TEST_F(HostTls, UnknownIssuerIsUntrusted) {
  plat_host::Sockets_Stop();
  std::string dir = TempDir("tavik-tls-empty-XXXXXX");
  setenv("SSL_CERT_FILE", (dir + "/none.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", dir.c_str(), 1);
  plat_host::Sockets_Start();
  ServerOptions opt;
  opt.cert = &g_certs->good;
  {
    TlsServer srv(opt);
    int s = Connect(srv);
    ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
    EXPECT_EQ(WaitTlsEnd(s), plat::ENIP_TLS_UNTRUSTED);
    CloseClient(s);
  }
  std::filesystem::remove_all(dir);
}

// A connect refused after it was accepted is the error event, not a close
// of a connection that never was.
TEST_F(HostTls, RefusedConnectIsTheErrorEvent) {
  uint16_t port = host_test::ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct TLS" : "plain");
    NetEvents::Get().Clear();
    int s = plat_host::Sock_Create();
    if (direct) {
      ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
    }
    ASSERT_EQ(plat_host::Sock_Connect(s, htonl(INADDR_LOOPBACK), port), 0);
    EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_SOCK_ERROR, s));
    EXPECT_EQ(plat_host::Sock_LastError(), ECONNREFUSED);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(NetEvents::Get().Count(plat::ENIP_SOCK_CONNECTED, s), 0);
    EXPECT_EQ(NetEvents::Get().Count(plat::ENIP_PEER_CLOSED, s), 0);
    EXPECT_EQ(NetEvents::Get().Count(plat::ENIP_TLS_FAILED, s), 0);
    plat_host::Sock_Close(s);
    EXPECT_TRUE(NetEvents::Get().WaitFor(plat::ENIP_CLOSE_DONE, s));
  }
}

// The channel binding data is what the server's end computes: the exporter
// with the binding label on TLS 1.3 (none on TLS 1.2), and the hash of the
// certificate by its signature's hash (SHA-256 for SHA-1).
TEST_F(HostTls, ChannelBindingMatchesTheServersEnd) {
  Certs& c = *g_certs;
  Cert sha384 = MakeCert(kDomain, &c.ca, false, 10, EVP_sha384());
  Cert sha1 = MakeCert(kDomain, &c.ca, false, 11, EVP_sha1());
  auto der_hash = [](X509* x, const EVP_MD* md) {
    unsigned char* der = nullptr;
    int len = i2d_X509(x, &der);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(der, static_cast<size_t>(len), out, &n, md, nullptr);
    OPENSSL_free(der);
    return std::string(reinterpret_cast<char*>(out), n);
  };
  struct Case {
    const char* what;
    const Cert* cert;
    int max_version;
    bool exporter;
    const EVP_MD* end_point_md;
  } cases[] = {
      {"tls 1.3", &c.good, 0, true, EVP_sha256()},
      {"tls 1.2", &c.good, TLS1_2_VERSION, false, EVP_sha256()},
      {"sha-384 signature", &sha384, 0, true, EVP_sha384()},
      {"sha-1 signature", &sha1, TLS1_2_VERSION, false, EVP_sha256()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NetEvents::Get().Clear();
    std::string server_exporter, client_exporter, client_end_point, before;
    {
      ServerOptions opt;
      opt.cert = k.cert;
      opt.max_version = k.max_version;
      opt.script = [&](SSL* ssl) {
        unsigned char out[32];
        static const char kLabel[] = "EXPORTER-Channel-Binding";
        if (SSL_export_keying_material(ssl, out, sizeof out, kLabel, sizeof kLabel - 1, nullptr,
                                       0, 0) == 1)
          server_exporter.assign(reinterpret_cast<char*>(out), sizeof out);
        ServerWrite(ssl, "<x/>");
        ServerRead(ssl, 1);
      };
      TlsServer srv(opt);
      int s = Connect(srv);
      before = plat_host::Sock_TlsChannelBinding(s, "tls-server-end-point");
      ASSERT_EQ(plat_host::Sock_StartTls(s, kDomain, ""), 0);
      int end = WaitTlsEnd(s);
      if (end == plat::ENIP_TLS_UNTRUSTED) {
        // A weak signature need not verify; the binding is the channel's.
        plat_host::Sock_TlsAcceptUntrusted(s);
        end = NetEvents::Get().WaitFor(plat::ENIP_TLS_DONE, s) ? plat::ENIP_TLS_DONE : 0;
      }
      ASSERT_EQ(end, plat::ENIP_TLS_DONE);
      EXPECT_EQ(ClientRead(s, 4), "<x/>");
      client_exporter = plat_host::Sock_TlsChannelBinding(s, "tls-exporter");
      client_end_point = plat_host::Sock_TlsChannelBinding(s, "tls-server-end-point");
      EXPECT_EQ(plat_host::Sock_TlsChannelBinding(s, "tls-unique"), "");
      EXPECT_EQ(plat_host::Sock_Send(s, "y", 1), 1);
      CloseClient(s);
    }
    EXPECT_EQ(before, "");
    EXPECT_EQ(client_end_point, der_hash(k.cert->x509, k.end_point_md));
    if (k.exporter) {
      ASSERT_EQ(server_exporter.size(), 32u);
      EXPECT_EQ(client_exporter, server_exporter);
    } else {
      EXPECT_EQ(client_exporter, "");
    }
  }
  FreeCert(sha384);
  FreeCert(sha1);
}

}  // namespace
