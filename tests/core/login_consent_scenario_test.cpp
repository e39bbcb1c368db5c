// Login without encryption only after the user's yes, and never again for a
// domain once reached over TLS; channel binding chosen over TLS and its
// withdrawal refused; SCRAM's key derivation in the worker context. Against
// a scripted server on the sim (the TLS switch is played, bytes stay plain).
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/state_values.h"
#include "core/login_scenario.h"
#include "core/plaintext_consent.h"
#include "core/scram.h"
#include "core/session_control.h"
#include "core/tls_session.h"
#include "support/drive_files.h"
#include "xml/text_codec.h"

namespace logintest {
namespace {

constexpr char kStartTls[] = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
constexpr char kProceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
constexpr char kAllMechs[] =
    "<mechanism>PLAIN</mechanism><mechanism>DIGEST-MD5</mechanism>"
    "<mechanism>SCRAM-SHA-1</mechanism><mechanism>SCRAM-SHA-256</mechanism>";
constexpr char kPlusMechs[] =
    "<mechanism>SCRAM-SHA-1</mechanism><mechanism>SCRAM-SHA-256</mechanism>"
    "<mechanism>SCRAM-SHA-1-PLUS</mechanism><mechanism>SCRAM-SHA-256-PLUS</mechanism>";
constexpr char kQuestion[] =
    "Сервер a.example не предлагает шифрования: пароль уйдёт в открытом виде. Продолжить?";
constexpr char kAttack[] =
    "Сервер a.example раньше соединялся с шифрованием, а теперь не предлагает его. "
    "Возможна атака! Соединение отклонено.";
constexpr char kSalt[] = "W22ZaJ0SNY7soEsUEjb6gQ==";

std::string TlsFeatures(const std::string& mechs, const std::string& extra = "") {
  return "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
         "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
         mechs + "</mechanisms>" + extra + "</stream:features>";
}

std::string InsideTlsFeatures(const std::string& mechs, const std::string& extra = "") {
  return "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + mechs +
         "</mechanisms>" + extra + "</stream:features>";
}

std::string Auth(const std::string& mech, const std::string& initial) {
  return "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='" + mech + "'>" +
         B64(initial) + "</auth>";
}

std::string Elem(const char* name, const std::string& text) {
  return std::string("<") + name + " xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + B64(text) +
         "</" + name + ">";
}

// The decoded text of the first <response> the client wrote, or "".
std::string ResponseText(const std::string& written) {
  size_t open = written.find("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>");
  if (open == std::string::npos) return "";
  open = written.find('>', open) + 1;
  return UnB64(written.substr(open, written.find('<', open) - open));
}

class ConsentLogin : public LoginScenario {
 protected:
  void SetUp() override {
    ResetWorld();
    // This fixture starts with nothing allowed.
    Consent_ForgetPlain("a.example");
  }
  std::string Reconnect() {
    sim::Advance(2160);
    sim::Pump();
    sock_ = sim::LastSocket();
    sim::CompleteConnect(sock_);
    sim::Pump();
    return sim::ClientWritten(sock_);
  }
  // A restart of the program with the same drive files.
  void Restart(const std::vector<std::string>& kept) {
    std::vector<std::string> bytes;
    for (const auto& path : kept) bytes.push_back(ReadFile(path));
    ResetWorld();
    Consent_ForgetPlain("a.example");
    for (size_t i = 0; i < kept.size(); ++i)
      if (bytes[i] != "<missing>") WriteFile(kept[i], bytes[i]);
  }
  // STARTTLS and the channel up, the new header written.
  void ToTls(const std::string& features) {
    ASSERT_EQ(Start(), ClientHeader(true));
    ASSERT_EQ(Serve(ServerHeader(true) + features), kStartTls);
    Serve(kProceed);
    sim::TlsDone(sock_);
    sim::Pump();
    ASSERT_EQ(sim::ClientWritten(sock_), ClientHeader(true));
  }
  const sim::BoxRecord* LastBox() {
    return sim::Boxes().empty() ? nullptr : &sim::Boxes().back();
  }
  static std::string LogUtf8() { return ANSI2UTF8(logmsg, LOGMSG_SIZE); }
};

struct PlainCase {
  const char* what;
  bool sasl;
  std::string server;       // header and features, no STARTTLS among them
  std::string after_yes;    // what the client writes once the user said yes
  uint8_t state_after_yes;  // numeric, as the notice shows it
};

std::vector<PlainCase> PlainCases() {
  return {
      {"simple login", false, ServerHeader(false),
       "<iq type='set' id='Tavik_auth_req' from='alice@a.example/Tavik'>\r\n<query "
       "xmlns='jabber:iq:auth'>\r\n<username>alice</username>\n<password>secret</password>\n"
       "<resource>Tavik</resource>\r\n</query>\r\n</iq>",
       1},
      {"scram", true, ServerHeader(true) + Features(false, kAllMechs),
       Auth("SCRAM-SHA-256", std::string("n,,n=alice,r=") + kNonce), 4},
      {"digest", true, ServerHeader(true) + Features(false, "<mechanism>DIGEST-MD5</mechanism>"),
       "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>", 4},
  };
}

// A plain port without STARTTLS: nothing secret before the answer, however
// long it takes; a yes lets the design's login go on and is kept; a no
// sends nothing, closes and waits for the reconnect key with the reason on
// the screen.
TEST_F(ConsentLogin, PlainServerAskedFirst) {
  for (const PlainCase& c : PlainCases()) {
    for (int answer : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (answer ? ", no" : ", yes"));
      SetUp();
      USE_SASL = c.sasl;
      ASSERT_EQ(Start(), ClientHeader(c.sasl));
      EXPECT_EQ(Serve(c.server), "");
      ASSERT_NE(LastBox(), nullptr);
      EXPECT_EQ(LastBox()->kind, sim::BoxRecord::YesNo);
      EXPECT_EQ(LastBox()->utf8, kQuestion);
      sim::Advance(5 * 60 * plat::TICKS_PER_SECOND);
      sim::Pump();
      EXPECT_EQ(sim::ClientWritten(sock_), "");
      EXPECT_FALSE(sim::SocketClosed(sock_));
      EXPECT_EQ(StateNumber(Session().login), 0);

      ASSERT_TRUE(sim::AnswerYesNo(answer));
      sim::Pump();
      if (answer == 0) {
        EXPECT_EQ(sim::ClientWritten(sock_), c.after_yes);
        EXPECT_EQ(StateNumber(Session().login), c.state_after_yes);
        EXPECT_TRUE(Consent_PlainAllowed("a.example"));
        EXPECT_EQ(ReadFile("4:\\ZBin\\Tavik\\certs\\a.example.plain"), "yes\n");
        EXPECT_TRUE(Session().plaintext);
        continue;
      }
      EXPECT_EQ(sim::ClientWritten(sock_), "");
      EXPECT_TRUE(sim::SocketClosed(sock_));
      EXPECT_EQ(LogUtf8(),
                "Вход отменён: сервер a.example не предлагает шифрования.\n"
                "Зелёная клавиша: войти снова");
      EXPECT_FALSE(Consent_PlainAllowed("a.example"));
      int first = sock_;
      sim::Advance(60 * plat::TICKS_PER_SECOND);
      sim::Pump();
      EXPECT_EQ(sim::LastSocket(), first);
      // The reconnect key asks again.
      Do_Reconnect();
      sim::Pump();
      ASSERT_NE(sim::LastSocket(), first);
      sock_ = sim::LastSocket();
      sim::CompleteConnect(sock_);
      sim::Pump();
      sim::ClearBoxes();
      sim::ClientWritten(sock_);
      EXPECT_EQ(Serve(c.server), "");
      ASSERT_NE(LastBox(), nullptr);
      EXPECT_EQ(LastBox()->utf8, kQuestion);
    }
  }
}

// A plain stream with nothing to log in with asks nothing: the error text
// says the server offers no encryption either.
TEST_F(ConsentLogin, NothingToLogInWithIsNotAsked) {
  Start();
  EXPECT_EQ(Serve(ServerHeader(true) + "<stream:features/>"), "");
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(LogUtf8(),
            "Using IP address...\nSend Extended Welcome\nGetting features...\n"
            "ERROR:  No supported auth methods!\nOffered: none\nСервер не предлагает шифрования");
}

// The yes holds across runs and reconnects: no question, the design's bytes.
TEST_F(ConsentLogin, YesRememberedAcrossRuns) {
  const std::string plain = Consent_Path("a.example", "plain");
  EXPECT_EQ(plain, "4:\\ZBin\\Tavik\\certs\\a.example.plain");
  Start();
  Serve(ServerHeader(true) + Features(false, kAllMechs));
  ASSERT_TRUE(sim::AnswerYesNo(0));
  sim::Pump();
  Restart({plain});
  sim::ClearBoxes();
  EXPECT_EQ(Start(), ClientHeader(true));
  EXPECT_EQ(Serve(ServerHeader(true) + Features(false, kAllMechs)),
            Auth("SCRAM-SHA-256", std::string("n,,n=alice,r=") + kNonce));
  EXPECT_TRUE(sim::Boxes().empty());
  sim::PeerClose(sock_);
  sim::Pump();
  EXPECT_EQ(Reconnect(), ClientHeader(true));
  EXPECT_EQ(Serve(ServerHeader(true) + Features(false, kAllMechs)),
            Auth("SCRAM-SHA-256", std::string("n,,n=alice,r=") + kNonce));
  EXPECT_TRUE(sim::Boxes().empty());
}

// A domain once reached over TLS (verified, or pinned) and then offered
// without STARTTLS is refused as a possible attack, even with a stored yes,
// which the TLS connection has dropped anyway; direct TLS with the simple
// login asks nothing.
TEST_F(ConsentLogin, OnceEncryptedAlwaysEncrypted) {
  const std::vector<std::string> kept = {Consent_Path("a.example", "plain"),
                                         Consent_Path("a.example", "tls"),
                                         Tls_PinPath("a.example")};
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned" : "verified");
    SetUp();
    Consent_AllowPlain("a.example");
    if (pinned) {
      Tls_SavePin("a.example", "AA:BB");
    } else {
      ToTls(TlsFeatures(kAllMechs));
      if (HasFatalFailure()) return;
      EXPECT_FALSE(Consent_PlainAllowed("a.example"));
      EXPECT_EQ(ReadFile(Consent_Path("a.example", "tls")), "tls\n");
    }
    Restart(kept);
    Consent_AllowPlain("a.example");  // a yes given again beforehand
    const struct {
      bool sasl;
      std::string server;
    } offers[] = {
        {true, ServerHeader(true) + Features(false, kAllMechs)},
        {true, ServerHeader(true) + "<stream:features/>"},  // nothing to log in with either
        {false, ServerHeader(false)},
    };
    for (const auto& o : offers) {
      SCOPED_TRACE(o.server);
      sim::ClearBoxes();
      USE_SASL = o.sasl;
      ASSERT_EQ(Start(), ClientHeader(o.sasl));
      EXPECT_EQ(Serve(o.server), "");
      EXPECT_TRUE(sim::SocketClosed(sock_));
      ASSERT_NE(LastBox(), nullptr);
      EXPECT_EQ(LastBox()->kind, sim::BoxRecord::Error);
      EXPECT_EQ(LastBox()->utf8, kAttack);
      EXPECT_EQ(LogUtf8(), kAttack);
      int first = sock_;
      sim::Advance(60 * plat::TICKS_PER_SECOND);
      sim::Pump();
      EXPECT_EQ(sim::LastSocket(), first);
      Restart(kept);
      Consent_AllowPlain("a.example");
    }
  }
  // The simple login over direct TLS: straight on, no question.
  SetUp();
  USE_SASL = 0;
  JABBER_PORT = TLS_DIRECT_PORT;
  EXPECT_EQ(Start(), "");
  sim::TlsDone(sock_);
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(sock_), ClientHeader(false));
  EXPECT_EQ(Serve(ServerHeader(false)).rfind("<iq type='set' id='Tavik_auth_req'", 0), 0u);
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_FALSE(Session().plaintext);
}

// Over TLS a PLUS mechanism is chosen with the binding the channel gives:
// tls-exporter (TLS 1.3) before tls-server-end-point, within the server's
// announced list; the gs2 header names it and c= carries it.
TEST_F(ConsentLogin, ChannelBindingChosenOverTls) {
  const std::string exporter(32, '\x11');
  const std::string end_point = std::string(31, '\x22') + ",";
  auto announce = [](std::vector<const char*> types) {
    std::string s = "<sasl-channel-binding xmlns='urn:xmpp:sasl-cb:0'>";
    for (const char* t : types) s += std::string("<channel-binding type='") + t + "'/>";
    return s + "</sasl-channel-binding>";
  };
  const std::string both = announce({"tls-unique", "tls-server-end-point", "tls-exporter"});
  const struct {
    const char* what;
    bool tls13;  // the channel gives an exporter
    std::string mechs, extra;
    std::string mechanism, type;  // type "": no binding
  } cases[] = {
      {"tls 1.3", true, kPlusMechs, both, "SCRAM-SHA-256-PLUS", "tls-exporter"},
      {"tls 1.2", false, kPlusMechs, both, "SCRAM-SHA-256-PLUS", "tls-server-end-point"},
      {"announced end point", true, kPlusMechs, announce({"tls-server-end-point"}),
       "SCRAM-SHA-256-PLUS", "tls-server-end-point"},
      {"sha-1 only", true, "<mechanism>SCRAM-SHA-1</mechanism><mechanism>SCRAM-SHA-1-PLUS</mechanism>",
       both, "SCRAM-SHA-1-PLUS", "tls-exporter"},
      {"no common binding", true, kPlusMechs, announce({"tls-unique"}), "SCRAM-SHA-256", ""},
      {"nothing announced", true, kPlusMechs, "", "SCRAM-SHA-256", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(Start(), ClientHeader(true));
    ASSERT_EQ(Serve(ServerHeader(true) + TlsFeatures(c.mechs, c.extra)), kStartTls);
    Serve(kProceed);
    if (c.tls13) sim::TlsBinding(sock_, "tls-exporter", exporter);
    sim::TlsBinding(sock_, "tls-server-end-point", end_point);
    sim::TlsDone(sock_);
    sim::Pump();
    sim::ClientWritten(sock_);
    const std::string gs2 = c.type.empty() ? "n,," : "p=" + c.type + ",,";
    const std::string data =
        c.type.empty() ? "" : c.type == "tls-exporter" ? exporter : end_point;
    EXPECT_EQ(Serve(ServerHeader(true) + InsideTlsFeatures(c.mechs, c.extra)),
              Auth(c.mechanism, gs2 + "n=alice,r=" + kNonce));
    // The server's side: the final message binds the channel's data.
    const std::string server_first = std::string("r=") + kNonce + "srv,s=" + kSalt + ",i=4096";
    std::string response = ResponseText(Serve(Elem("challenge", server_first)));
    EXPECT_EQ(response.substr(0, response.find(',')), "c=" + B64(gs2 + data));
    ScramState st;
    Scram_ClientFirst(&st,
                      c.mechanism.find("SHA-1") != std::string::npos ? ScramHash::kSha1
                                                                     : ScramHash::kSha256,
                      "alice", kNonce, c.type, data);
    std::string error;
    EXPECT_EQ(response, Scram_ClientFinal(&st, server_first, "secret", &error).value_or("?"));
    // Only a binding actually usable is remembered.
    EXPECT_EQ(Consent_SeenPlus("a.example"), !c.type.empty());
    // The control channel names the mechanism and the binding.
    std::string mech, binding;
    for (const auto& [k, v] : Session_StateValues()) {
      if (k == "mechanism") mech = v;
      if (k == "channel_binding") binding = v;
    }
    EXPECT_EQ(mech, c.mechanism);
    EXPECT_EQ(binding, c.type);
  }
}

// A server that offered channel binding and, on a later connection, offers
// it no more (the PLUS mechanisms cut, or the list of bindings) is refused
// before any auth, with no reconnect by itself.
TEST_F(ConsentLogin, PlusStrippedRetryRefused) {
  const std::string announced =
      "<sasl-channel-binding xmlns='urn:xmpp:sasl-cb:0'><channel-binding type='tls-exporter'/>"
      "</sasl-channel-binding>";
  const struct {
    const char* what;
    std::string mechs, extra;
  } stripped[] = {
      {"mechanisms cut", kAllMechs, announced},
      {"list cut", kPlusMechs, ""},
  };
  for (const auto& c : stripped) {
    SCOPED_TRACE(c.what);
    SetUp();
    ToTls(TlsFeatures(kPlusMechs));
    if (HasFatalFailure()) return;
    sim::TlsBinding(sock_, "tls-exporter", std::string(32, 'x'));
    EXPECT_EQ(Serve(ServerHeader(true) + InsideTlsFeatures(kPlusMechs, announced))
                  .find("SCRAM-SHA-256-PLUS"),
              std::string("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='").size());
    EXPECT_TRUE(Consent_SeenPlus("a.example"));
    sim::PeerClose(sock_);
    sim::Pump();
    sim::ClearBoxes();
    ASSERT_EQ(Reconnect(), ClientHeader(true));
    ASSERT_EQ(Serve(ServerHeader(true) + TlsFeatures(c.mechs, c.extra)), kStartTls);
    Serve(kProceed);
    sim::TlsBinding(sock_, "tls-exporter", std::string(32, 'y'));
    sim::TlsDone(sock_);
    sim::Pump();
    sim::ClientWritten(sock_);
    EXPECT_EQ(Serve(ServerHeader(true) + InsideTlsFeatures(c.mechs, c.extra)), "");
    EXPECT_TRUE(sim::SocketClosed(sock_));
    ASSERT_NE(LastBox(), nullptr);
    EXPECT_EQ(LastBox()->utf8,
              "Сервер a.example раньше предлагал вход с привязкой к каналу (SCRAM-PLUS), а "
              "теперь нет. Возможна атака! Соединение отклонено.");
    int first = sock_;
    sim::Advance(60 * plat::TICKS_PER_SECOND);
    sim::Pump();
    EXPECT_EQ(sim::LastSocket(), first);
  }
}

// The salted password is computed by the worker: the challenge's dispatch
// only hands it over, keys are answered before it has run, and the
// response follows once it has.
TEST_F(ConsentLogin, KeyDerivationInTheWorker) {
  Consent_AllowPlain("a.example");
  Start();
  Serve(ServerHeader(true) + Features(false, kAllMechs));
  const std::string server_first = std::string("r=") + kNonce + "srv,s=" + kSalt + ",i=600000";
  auto t0 = std::chrono::steady_clock::now();
  Feed(Elem("challenge", server_first));
  auto dispatch = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(Session().login, JS_SASL_RESPONSE_SENT);
  EXPECT_EQ(sim::ClientWritten(sock_), "");
  sim::ClearBoxes();
  sim::Key('6');
  sim::DeliverMessages();
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_EQ(sim::Boxes().back().utf8.rfind("Jabber_state=5\n", 0), 0u);
  EXPECT_EQ(sim::ClientWritten(sock_), "");
  t0 = std::chrono::steady_clock::now();
  sim::Pump();
  auto worker = std::chrono::steady_clock::now() - t0;
  // 600,000 rounds of HMAC are the worker's, not the dispatch's.
  EXPECT_LT(dispatch * 10, worker);
  ScramState st;
  Scram_ClientFirst(&st, ScramHash::kSha256, "alice", kNonce);
  std::string error;
  EXPECT_EQ(ResponseText(sim::ClientWritten(sock_)),
            Scram_ClientFinal(&st, server_first, "secret", &error).value_or("?"));
}

}  // namespace
}  // namespace logintest
