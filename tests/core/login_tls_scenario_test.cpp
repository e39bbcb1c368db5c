// Login scenarios with encryption against a scripted server: STARTTLS then
// SCRAM, direct TLS on port 5223, the certificate question and its pin, a
// changed pin and another host's certificate refused, PLAIN only inside
// TLS, a wrong server signature, bytes injected after <proceed/>, and the
// connect that fails after it was accepted. The sim plays the TLS switch;
// the bytes on both sides are the plain stream.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/state_values.h"
#include "core/login_scenario.h"
#include "core/scram.h"
#include "core/tls_session.h"
#include "support/drive_files.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

namespace logintest {
namespace {

constexpr char kFp[] =
    "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";
constexpr char kStartTls[] = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
constexpr char kProceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
constexpr char kAllMechs[] =
    "<mechanism>PLAIN</mechanism><mechanism>DIGEST-MD5</mechanism>"
    "<mechanism>SCRAM-SHA-1</mechanism><mechanism>SCRAM-SHA-256</mechanism>";
constexpr char kSalt[] = "W22ZaJ0SNY7soEsUEjb6gQ==";

std::string TlsFeatures(const char* mechs) {
  return "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
         "</starttls><compression xmlns='http://jabber.org/features/compress'><method>zlib"
         "</method></compression><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
         std::string(mechs) + "</mechanisms></stream:features>";
}

std::string Auth(const char* mech, const std::string& initial) {
  return std::string("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='") + mech +
         "'>" + B64(initial) + "</auth>";
}

std::string Elem(const char* name, const std::string& text) {
  return std::string("<") + name + " xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + B64(text) +
         "</" + name + ">";
}

// The server's side of one SCRAM exchange with the client's nonce.
struct ScramServer {
  ScramHash hash;
  std::string server_first, client_final, server_final;
  explicit ScramServer(ScramHash h, const char* password = "secret") : hash(h) {
    ScramState st;
    Scram_ClientFirst(&st, h, "alice", kNonce);
    server_first = std::string("r=") + kNonce + "srvNONCE,s=" + kSalt + ",i=4096";
    std::string error;
    client_final = Scram_ClientFinal(&st, server_first, password, &error).value_or("?");
    server_final = "v=" + B64(st.server_signature);
  }
};

// From the bind offer on the stream after authentication to the session result.
std::vector<Step> BindToSession() {
  return {
      {ServerHeader(true) + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                            "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>",
       "<iq type='set' id='Tavik_bind_req'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
       "<resource>Tavik</resource></bind></iq>",
       JS_BIND_SENT},
      {"<iq id='Tavik_bind_req' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
       "<jid>alice@a.example/Tavik</jid></bind></iq>",
       "<iq type='set' id='Tavik_sess_req'><session "
       "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>",
       JS_SESSION_SENT},
      {"<iq type='result' from='a.example' id='Tavik_sess_req'/>", RosterQuery(), JS_LOGGED_IN},
  };
}

std::string StateValue(const char* name) {
  for (const auto& [k, v] : Session_StateValues())
    if (k == name) return v;
  return "?";
}

class TlsLogin : public LoginScenario {
 protected:
  // Up to the <proceed/>: the client asked for STARTTLS and nothing else.
  void ToProceed(size_t chunk = 0) {
    ASSERT_EQ(Start(), ClientHeader(true));
    ASSERT_EQ(Serve(ServerHeader(true) + TlsFeatures(kAllMechs), chunk), kStartTls);
    ASSERT_EQ(Session().login, JS_NONE);
    ASSERT_EQ(Serve(kProceed, chunk), "");
    ASSERT_TRUE(sim::Tls(sock_).started);
  }
  // Reconnect after a close: returns the new socket's written bytes.
  std::string Reconnect() {
    sim::Advance(2160);
    sim::Pump();
    sock_ = sim::LastSocket();
    sim::CompleteConnect(sock_);
    sim::Pump();
    return sim::ClientWritten(sock_);
  }
  std::string LastBox() { return sim::Boxes().empty() ? "" : sim::Boxes().back().utf8; }
};

// The whole login: STARTTLS first (compression and mechanisms waiting), the
// new stream inside TLS without compression, SCRAM-SHA-256 chosen over the
// rest, the server's signature with the success, binding and session. At
// every chunk size.
TEST_F(TlsLogin, StartTlsThenScramSha256) {
  ScramServer srv(ScramHash::kSha256);
  for (size_t chunk = 1; chunk <= 300; chunk += 7) {
    ResetWorld();
    USE_ZLIB = 1;
    ToProceed(chunk);
    if (HasFatalFailure()) return;
    EXPECT_EQ(sim::Tls(sock_).domain, "a.example");
    EXPECT_EQ(sim::Tls(sock_).pin, "");
    EXPECT_EQ(StateValue("encrypted"), "0");
    sim::TlsDone(sock_, kFp);
    sim::Pump();
    ASSERT_EQ(sim::ClientWritten(sock_), ClientHeader(true));
    EXPECT_EQ(Session().encrypted.load(), 1);
    EXPECT_EQ(StateValue("encrypted"), "1");
    std::vector<Step> steps = {
        {ServerHeader(true) + TlsFeatures(kAllMechs),
         Auth("SCRAM-SHA-256", std::string("n,,n=alice,r=") + kNonce), JS_SASL_STARTED},
        {Elem("challenge", srv.server_first), Elem("response", srv.client_final),
         JS_SASL_RESPONSE_SENT},
        {Elem("success", srv.server_final), ClientHeader(true), JS_SASL_DONE},
    };
    auto rest = BindToSession();
    steps.insert(steps.end(), rest.begin(), rest.end());
    Play(steps, chunk, "starttls+scram");
    if (HasFatalFailure()) return;
    EXPECT_EQ(Session().compressed.load(), 0);
  }
  EXPECT_STREQ(logmsg, "Send roster Q");
}

// Mechanism choice and its first bytes: SCRAM-SHA-1 when SHA-256 is not
// offered; PLAIN inside TLS when nothing else is; the server-final message
// as a challenge, answered empty before the success.
TEST_F(TlsLogin, MechanismChoiceInsideTls) {
  ScramServer sha1(ScramHash::kSha1);
  ToProceed();
  sim::TlsDone(sock_);
  sim::Pump();
  sim::ClientWritten(sock_);
  EXPECT_EQ(Serve(ServerHeader(true) + TlsFeatures("<mechanism>DIGEST-MD5</mechanism>"
                                                   "<mechanism>SCRAM-SHA-1</mechanism>")),
            Auth("SCRAM-SHA-1", std::string("n,,n=alice,r=") + kNonce));
  EXPECT_EQ(Serve(Elem("challenge", sha1.server_first)), Elem("response", sha1.client_final));
  EXPECT_EQ(Serve(Elem("challenge", sha1.server_final)),
            "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
  EXPECT_EQ(Session().login, JS_SASL_ACK_SENT);
  EXPECT_EQ(Serve("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"), ClientHeader(true));
  EXPECT_EQ(Session().login, JS_SASL_DONE);

  ResetWorld();
  std::strcpy(PASSWORD, "se<&>cret");
  ToProceed();
  sim::TlsDone(sock_);
  sim::Pump();
  sim::ClientWritten(sock_);
  EXPECT_EQ(Serve(ServerHeader(true) + TlsFeatures("<mechanism>PLAIN</mechanism>")),
            Auth("PLAIN", std::string("\0alice\0se<&>cret", 16)));
  EXPECT_EQ(Session().login, JS_SASL_ACK_SENT);
  EXPECT_NE(std::string(logmsg).find("\nPLAIN:  +"), std::string::npos);
  EXPECT_EQ(Serve("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"), ClientHeader(true));
}

// A wrong signature, or none, closes the connection before a new stream,
// as a wrong rspauth does; a SCRAM name with ',' and '=' is escaped.
TEST_F(TlsLogin, WrongServerSignatureCloses) {
  ScramServer srv(ScramHash::kSha256);
  ScramServer other(ScramHash::kSha256, "another");
  for (const std::string& success :
       {Elem("success", other.server_final),
        std::string("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"),
        Elem("success", "e=invalid-proof")}) {
    SCOPED_TRACE(success);
    ResetWorld();
    ToProceed();
    sim::TlsDone(sock_);
    sim::Pump();
    sim::ClientWritten(sock_);
    Serve(ServerHeader(true) + TlsFeatures(kAllMechs));
    ASSERT_EQ(Serve(Elem("challenge", srv.server_first)), Elem("response", srv.client_final));
    EXPECT_EQ(Serve(success), "");
    EXPECT_EQ(Session().login, JS_NONE);  // closed: the close reset the state
    EXPECT_TRUE(sim::SocketClosed(sock_));
    EXPECT_EQ(std::string(logmsg).rfind("SASL error!\n", 0), 0u) << logmsg;
  }
  ResetWorld();
  std::strcpy(USERNAME, "a,b=c");
  ToProceed();
  sim::TlsDone(sock_);
  sim::Pump();
  sim::ClientWritten(sock_);
  EXPECT_EQ(Serve(ServerHeader(true) + TlsFeatures(kAllMechs)),
            Auth("SCRAM-SHA-256", std::string("n,,n=a=2Cb=3Dc,r=") + kNonce));
}

// Without TLS nothing changes, but PLAIN never goes out in the clear and
// SCRAM is still preferred; the legacy path never asks for TLS.
TEST_F(TlsLogin, NoTlsOffered) {
  Start();
  EXPECT_EQ(Serve(ServerHeader(true) + Features(false, kPlainOnly)), "");
  EXPECT_EQ(Session().login, JS_NONE);
  EXPECT_EQ(std::string(logmsg).find("PLAIN:"), std::string::npos);

  ResetWorld();
  Start();
  EXPECT_EQ(Serve(ServerHeader(true) + Features(false, kAllMechs)),
            Auth("SCRAM-SHA-256", std::string("n,,n=alice,r=") + kNonce));
  EXPECT_EQ(Session().encrypted.load(), 0);

  ResetWorld();
  USE_SASL = 0;
  ASSERT_EQ(Start(), ClientHeader(false));
  std::string written = Serve(ServerHeader(false) + TlsFeatures(kAllMechs));
  EXPECT_EQ(written.find("starttls"), std::string::npos);
  EXPECT_EQ(written.rfind("<iq type='set' id='Tavik_auth_req'", 0), 0u);
  EXPECT_FALSE(sim::Tls(sock_).started);
}

// An untrusted certificate: the question with the fingerprint, nothing of
// the login before the answer; yes pins it on the drive and the login goes
// on; the next connection passes the pin to the platform.
TEST_F(TlsLogin, UntrustedCertificateAskedThenPinned) {
  ToProceed();
  sim::TlsUntrusted(sock_, kFp);
  sim::Pump();
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_EQ(sim::Boxes().back().kind, sim::BoxRecord::YesNo);
  EXPECT_EQ(LastBox(), std::string("Сертификат сервера не проверен. SHA-256: ") + kFp +
                           ". Доверять?");
  EXPECT_EQ(Session().tls, TLS_QUESTION);
  // The server talks meanwhile: nothing is read, nothing written.
  sim::ServerSend(sock_, ServerHeader(true));
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(sock_), "");
  EXPECT_FALSE(plat::FExists(Tls_PinPath("a.example").c_str()));
  // The user may take longer than a login step may: the question waits.
  sim::Advance(5 * 60 * plat::TICKS_PER_SECOND);
  sim::Pump();
  EXPECT_FALSE(sim::SocketClosed(sock_));
  EXPECT_EQ(Session().tls, TLS_QUESTION);

  ASSERT_TRUE(sim::AnswerYesNo(0));
  sim::Pump();
  EXPECT_TRUE(sim::Tls(sock_).accepted_untrusted);
  EXPECT_EQ(Tls_LoadPin("a.example").value_or(""), kFp);
  EXPECT_EQ(Tls_PinPath("a.example"), "4:\\ZBin\\Tavik\\certs\\a.example.sha256");
  EXPECT_EQ(Session().encrypted.load(), 1);
  // The new header; then the server's header that waited is read.
  EXPECT_EQ(sim::ClientWritten(sock_), ClientHeader(true));
  EXPECT_EQ(Serve(TlsFeatures(kAllMechs)),
            Auth("SCRAM-SHA-256", std::string("n,,n=alice,r=") + kNonce));

  // The next connection carries the pin.
  sim::PeerClose(sock_);
  sim::Pump();
  EXPECT_EQ(Reconnect(), ClientHeader(true));
  EXPECT_EQ(Serve(ServerHeader(true) + TlsFeatures(kAllMechs)), kStartTls);
  Serve(kProceed);
  EXPECT_EQ(sim::Tls(sock_).pin, kFp);
}

// No to the question, a changed pinned certificate, another host's
// certificate: refused with a clear text, closed, and no reconnect by
// itself (another try would meet the same certificate); the reconnect key
// works. A failed handshake reconnects as usual.
TEST_F(TlsLogin, RefusedCertificates) {
  const struct {
    const char* what;
    int error;  // 0: the untrusted question answered no
    const char* text;
    bool box, held;
  } cases[] = {
      {"no", 0, "Сертификат не принят", false, true},
      {"pin", plat::TLS_ERR_PIN, "Сертификат сервера изменился! Соединение отклонено.", true, true},
      {"name", plat::TLS_ERR_NAME, "Сертификат выдан для другого сервера! Соединение отклонено.",
       true, true},
      {"handshake", plat::TLS_ERR_HANDSHAKE, "TLS error!\nwrong version number", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetWorld();
    sim::ClearBoxes();
    ToProceed();
    if (c.error == 0) {
      sim::TlsUntrusted(sock_, kFp);
      sim::Pump();
      ASSERT_TRUE(sim::AnswerYesNo(1));
    } else {
      sim::TlsFail(sock_, c.error, "wrong version number", kFp);
    }
    sim::Pump();
    EXPECT_EQ(sim::ClientWritten(sock_), "");
    EXPECT_TRUE(sim::SocketClosed(sock_));
    EXPECT_EQ(ANSI2UTF8(logmsg, LOGMSG_SIZE), c.text);
    EXPECT_EQ(!sim::Boxes().empty() && sim::Boxes().back().kind == sim::BoxRecord::Error, c.box);
    EXPECT_FALSE(plat::FExists(Tls_PinPath("a.example").c_str()));
    EXPECT_EQ(Session().encrypted.load(), 0);
    int first = sock_;
    sim::Advance(30 * plat::TICKS_PER_SECOND);
    sim::Pump();
    EXPECT_EQ(sim::LastSocket() != first, !c.held);
    if (c.held) {
      Do_Reconnect();
      sim::Pump();
      EXPECT_NE(sim::LastSocket(), first);
    }
  }
}

// A damaged pin file: the handshake gets a pin no certificate has, so the
// platform refuses the certificate; the refusal names the file, holds the
// reconnect and asks whether to remove it. Yes removes it and connects
// again, and the next handshake carries no pin (the certificate question
// follows); no keeps it.
TEST_F(TlsLogin, DamagedPinIsRefusedByNameAndCanBeRemoved) {
  const std::string path = Tls_PinPath("a.example");
  const std::string fp_bare = "AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899";
  const struct {
    const char* what;
    std::string bytes;  // "" with folder: a folder in its place
    bool folder;
    bool damaged;
  } files[] = {
      {"empty", "", false, true},
      {"cut short", std::string(kFp).substr(0, 40) + "\n", false, true},
      {"junk", "hello, world\n", false, true},
      {"one digit more", fp_bare + "A\n", false, true},
      {"a folder", "", true, true},
      {"good with colons", std::string(kFp) + "\r\n", false, false},
      {"good without", fp_bare, false, false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    // A folder in the file's place is refused by name too, but is not
    // removed.
    for (int answer : f.folder ? std::vector<int>{1} : std::vector<int>{0, 1}) {
      ResetWorld();
      sim::ClearBoxes();
      if (f.folder) plat::MkDir(path.c_str(), nullptr);
      else WriteFile(path, f.bytes);
      ToProceed();
      if (HasFatalFailure()) return;
      const std::string pin = sim::Tls(sock_).pin;
      if (!f.damaged) {
        EXPECT_EQ(Tls_LoadPin("a.example").value_or(""), f.bytes.substr(0, f.bytes.find_first_of("\r\n")));
        EXPECT_EQ(pin, Tls_LoadPin("a.example").value_or("?"));
        break;
      }
      EXPECT_FALSE(Tls_LoadPin("a.example").has_value());
      std::string hex;
      for (char c : pin)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
      EXPECT_FALSE(hex.empty()) << "no pin: any certificate would pass";
      EXPECT_NE(hex.size(), 64u);

      sim::TlsFail(sock_, plat::TLS_ERR_PIN, "not the pinned certificate", kFp);
      sim::Pump();
      EXPECT_TRUE(sim::SocketClosed(sock_));
      EXPECT_EQ(ANSI2UTF8(logmsg, LOGMSG_SIZE),
                "Файл сертификата испорчен! Соединение отклонено.\n" + path);
      EXPECT_EQ(LastBox(), "Файл сертификата испорчен: " + path + ". Удалить его?");
      int first = sock_;
      sim::Advance(30 * plat::TICKS_PER_SECOND);
      sim::Pump();
      EXPECT_EQ(sim::LastSocket(), first);  // held
      ASSERT_TRUE(sim::AnswerYesNo(answer));
      sim::Pump();
      EXPECT_EQ(plat::FExists(path.c_str()), answer != 0);
      if (answer == 0) {
        ASSERT_NE(sim::LastSocket(), first);
        sock_ = sim::LastSocket();
        sim::CompleteConnect(sock_);
        sim::Pump();
        EXPECT_EQ(sim::ClientWritten(sock_), ClientHeader(true));
        EXPECT_EQ(Serve(ServerHeader(true) + TlsFeatures(kAllMechs)), kStartTls);
        Serve(kProceed);
        EXPECT_EQ(sim::Tls(sock_).pin, "");
      } else {
        EXPECT_EQ(sim::LastSocket(), first);
      }
    }
  }
}

// Bytes that follow <proceed/> in the clear are never taken for the
// encrypted stream: a DIGEST-MD5 offer injected there starts nothing.
TEST_F(TlsLogin, PlaintextAfterProceedIsDropped) {
  Start();
  Serve(ServerHeader(true) + TlsFeatures(kAllMechs));
  EXPECT_EQ(Serve(std::string(kProceed) + ServerHeader(true) +
                  Features(false, "<mechanism>DIGEST-MD5</mechanism>")),
            "");
  sim::TlsDone(sock_);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(sock_), ClientHeader(true));
  EXPECT_EQ(Session().login, JS_NONE);
  // The server refusing STARTTLS ends the connection.
  ResetWorld();
  Start();
  Serve(ServerHeader(true) + TlsFeatures(kAllMechs));
  EXPECT_EQ(Serve("<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"), "");
  EXPECT_TRUE(sim::SocketClosed(sock_));
  EXPECT_FALSE(sim::Tls(sock_).started);
}

// Port 5223: TLS before the first byte, the header only once it is up; the
// server's features then offer no STARTTLS to ask for.
TEST_F(TlsLogin, DirectTlsOnPort5223) {
  JABBER_PORT = TLS_DIRECT_PORT;
  EXPECT_EQ(Start(), "");
  ASSERT_TRUE(sim::Tls(sock_).started);
  EXPECT_TRUE(sim::Tls(sock_).direct);
  EXPECT_EQ(sim::Tls(sock_).domain, "a.example");
  const unsigned char port[2] = {0x14, 0x67};  // 5223, high byte first
  uint16_t port_net;
  std::memcpy(&port_net, port, sizeof port_net);
  EXPECT_EQ(sim::ConnectedPortNet(sock_), port_net);
  sim::TlsDone(sock_, kFp);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(sock_), ClientHeader(true));
  EXPECT_EQ(Session().encrypted.load(), 1);
  EXPECT_EQ(Serve(ServerHeader(true) + Features(true, kAllMechs)),
            Auth("SCRAM-SHA-256", std::string("n,,n=alice,r=") + kNonce));
  EXPECT_EQ(Session().compressed.load(), 0);
}

// A connect accepted and then refused: the notice and the status text say
// so at once, and the retry comes 120 s later (not the 10 s of a close).
TEST_F(TlsLogin, ConnectRefusedLater) {
  plat::CreateMainTask(&MAINCSM);
  sim::Pump();
  sock_ = sim::LastSocket();
  sim::ConnectFails(sock_);
  sim::Pump();
  EXPECT_EQ(Session().sock, -1);
  EXPECT_EQ(Session().link, CS_NONE);
  EXPECT_TRUE(sim::SocketClosed(sock_));
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_EQ(sim::Boxes().back().utf8, "Can't connect!");
  EXPECT_STREQ(logmsg, "Can't connect!");
  int first = sock_;
  sim::Advance(25919);
  sim::Pump();
  EXPECT_EQ(sim::LastSocket(), first);
  sim::Advance(1);
  sim::Pump();
  EXPECT_NE(sim::LastSocket(), first);
}

TEST(TlsPins, FileNamesFromDomainsAreSafe) {
  EXPECT_EQ(Tls_PinPath("Jabber.Example.ORG"), "4:\\ZBin\\Tavik\\certs\\jabber.example.org.sha256");
  EXPECT_EQ(Tls_PinPath("../x"), "4:\\ZBin\\Tavik\\certs\\%2E.%2Fx.sha256");
  EXPECT_EQ(Tls_PinPath("a\\b:c"), "4:\\ZBin\\Tavik\\certs\\a%5Cb%3Ac.sha256");
  std::string hashed = Tls_PinPath(std::string(120, 'a'));
  EXPECT_EQ(hashed.size(), std::string("4:\\ZBin\\Tavik\\certs\\").size() + 64 + 7);
  EXPECT_NE(Tls_PinPath(std::string(120, 'a')), Tls_PinPath(std::string(121, 'a')));
  EXPECT_EQ(Tls_PinPath(""), Tls_PinPath(std::string()));
  EXPECT_EQ(Tls_PinPath("").find('/'), std::string::npos);
}

}  // namespace
}  // namespace logintest
