// A scripted server for login scenarios: the whole application task runs on
// the sim backend; the test plays server bytes and checks the exact bytes
// the client writes back.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/iq.h"
#include "core/login.h"
#include "core/plaintext_consent.h"
#include "app/main_task.h"
#include "app/wiring.h"
#include "core/session_control.h"
#include "core/sasl.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/sim/sim.h"
#include "queries/bookmarks.h"
#include "ui/main_screen.h"
#include "xml/xml_parser.h"

namespace logintest {

constexpr char kNonce[] = "0a1b2c3d4e5f6g7h8i9";  // the injected client nonce
constexpr char kServerNonce[] = "1736461384102963745";

inline std::string Md5HexOf(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    hex += b;
  }
  return hex;
}

inline std::string Md5RawOf(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

// RFC 2831, section 2.1.2.1, written out on its own: KD(HEX(H(A1)), ...).
inline std::string Rfc2831Response(const std::string& user, const std::string& realm,
                                   const std::string& pass, const std::string& nonce,
                                   const std::string& cnonce, const std::string& uri,
                                   bool for_rspauth) {
  std::string a1 = Md5RawOf(user + ":" + realm + ":" + pass) + ":" + nonce + ":" + cnonce;
  std::string a2 = (for_rspauth ? "" : "AUTHENTICATE") + std::string(":") + uri;
  return Md5HexOf(Md5HexOf(a1) + ":" + nonce + ":00000001:" + cnonce + ":auth:" +
                  Md5HexOf(a2));
}

inline std::string B64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

inline std::string UnB64(const std::string& s) {
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return "<undecodable>";
  size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// A deflate stored block as the client frames every text once compression
// is on: 0x00, LEN and NLEN little-endian, the text.
inline std::string Stored(const std::string& text) {
  size_t len = text.size();
  std::string b;
  b += '\0';
  b += static_cast<char>(len & 0xFF);
  b += static_cast<char>((len >> 8) & 0xFF);
  b += static_cast<char>(~len & 0xFF);
  b += static_cast<char>((~len >> 8) & 0xFF);
  return b + text;
}

// The server's side of a compressed stream: one zlib stream, each text
// flushed to a byte boundary so the client can frame it at once.
class ServerDeflate {
 public:
  ServerDeflate() { deflateInit(&z_, Z_DEFAULT_COMPRESSION); }
  ~ServerDeflate() { deflateEnd(&z_); }
  std::string operator()(const std::string& text) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    unsigned char buf[4096];
    do {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      deflate(&z_, Z_SYNC_FLUSH);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0);
    return out;
  }

 private:
  z_stream z_{};
};

constexpr char kHeaderOpen[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='4107' from='a.example' xml:lang='en'";

inline std::string ServerHeader(bool version) {
  return std::string(kHeaderOpen) + (version ? " version='1.0'>" : ">");
}

inline std::string ClientHeader(bool version) {
  return std::string("<?xml version='1.0' encoding='UTF-8'?>\n<stream:stream to='a.example' "
                     "xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                     "xml:lang='en'") +
         (version ? " version='1.0'>" : ">");
}

inline std::string Features(bool compression, const char* mechs) {
  std::string s = "<stream:features>";
  if (compression)
    s += "<compression xmlns='http://jabber.org/features/compress'><method>zlib</method>"
         "</compression>";
  s += "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
  s += mechs;
  s += "</mechanisms></stream:features>";
  return s;
}

constexpr char kBoth[] = "<mechanism>PLAIN</mechanism><mechanism>DIGEST-MD5</mechanism>";
constexpr char kPlainOnly[] = "<mechanism>PLAIN</mechanism>";

inline std::string RosterQuery() {
  return "<iq type='get' id='Tavik_rost_req' from='alice@a.example/Tavik'>\r\n"
         "<query xmlns='jabber:iq:roster'/>\r\n</iq>";
}

struct Step {
  std::string server;  // bytes the server sends
  std::string client;  // exact bytes the client must write in answer
  LoginStep state;         // Session().login afterwards
};

using Wrap = std::function<std::string(const std::string&)>;

inline std::string Challenge1() {
  return B64(std::string("nonce=\"") + kServerNonce +
             "\",qop=\"auth\",charset=utf-8,algorithm=md5-sess");
}

inline std::string ExpectedDigestText() {
  return std::string("username=\"alice\",realm=\"\",nonce=\"") + kServerNonce +
         "\",nc=00000001,cnonce=\"" + kNonce +
         "\",qop=auth,digest-uri=\"xmpp/a.example\",response=\"" +
         Rfc2831Response("alice", "", "secret", kServerNonce, kNonce, "xmpp/a.example", false) +
         "\",charset=utf-8";
}

inline std::string Rspauth() {
  return Rfc2831Response("alice", "", "secret", kServerNonce, kNonce, "xmpp/a.example", true);
}

// From the auth request to the session result. server wraps what the
// server sends, client frames what the client writes.
// post_sasl_features: the features after authentication (the design's:
// binding and session).
inline std::vector<Step> DigestToSession(
    const Wrap& server, const Wrap& client,
    const std::string& post_sasl_features =
        "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
        "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>") {
  return {
      {server("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Challenge1() +
              "</challenge>"),
       client("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + B64(ExpectedDigestText()) +
              "</response>"),
       JS_SASL_RESPONSE_SENT},
      {server("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + B64("rspauth=" + Rspauth()) +
              "</challenge>"),
       client("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"), JS_SASL_ACK_SENT},
      {server("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"), client(ClientHeader(true)),
       JS_SASL_DONE},
      {server(ServerHeader(true)), "", JS_SASL_DONE},
      {server(post_sasl_features),
       client("<iq type='set' id='Tavik_bind_req'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
              "<resource>Tavik</resource></bind></iq>"),
       JS_BIND_SENT},
      {server("<iq id='Tavik_bind_req' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
              "<jid>alice@a.example/Tavik</jid></bind></iq>"),
       client("<iq type='set' id='Tavik_sess_req'><session "
              "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>"),
       JS_SESSION_SENT},
      {server("<iq type='result' from='a.example' id='Tavik_sess_req'/>"), client(RosterQuery()),
       JS_LOGGED_IN},
  };
}

class LoginScenario : public ::testing::Test {
 protected:
  void SetUp() override { ResetWorld(); }

  void ResetWorld() {
    sim::Reset();
    App_Reset();
    std::strcpy(USERNAME, "alice");
    std::strcpy(PASSWORD, "secret");
    std::strcpy(JABBER_SERVER, "a.example");
    std::strcpy(JABBER_HOST, "127.0.0.1");
    IS_IP = 1;
    JABBER_PORT = 5222;
    USE_SASL = 1;
    USE_ZLIB = 0;
    SASL_SetNonceSource([] { return std::string(kNonce); });
    // The user has allowed this server without encryption beforehand.
    Consent_AllowPlain("a.example");
    sock_ = -1;
  }

  // Starts the task and completes the connect: returns the stream header
  // the client wrote.
  std::string Start() {
    plat::CreateMainTask(&MAINCSM);
    sim::Pump();
    sock_ = sim::LastSocket();
    sim::CompleteConnect(sock_);
    sim::Pump();
    return sim::ClientWritten(sock_);
  }

  // The server's bytes, cut into chunks of the given size (0: whole).
  std::string Serve(const std::string& bytes, size_t chunk = 0) {
    if (chunk == 0) chunk = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      sim::ServerSend(sock_, bytes.substr(at, chunk));
      sim::Pump();
    }
    return sim::ClientWritten(sock_);
  }

  // One read and the dispatch of what it framed, before the worker runs
  // anything the dispatch handed over (such as closing the socket).
  void Feed(const std::string& bytes) {
    sim::ClientWritten(sock_);
    sim::ServerSend(sock_, bytes);
    sim::DeliverMessages();
    sim::RunWorkerOne();  // get_answer
    sim::DeliverMessages();
  }

  // Plays the steps after Start with the given chunk size.
  void Play(const std::vector<Step>& steps, size_t chunk, const std::string& what) {
    for (size_t i = 0; i < steps.size(); ++i) {
      ASSERT_EQ(Serve(steps[i].server, chunk), steps[i].client)
          << what << ", step " << i << ", chunk " << chunk;
      ASSERT_EQ(Session().login.load(), steps[i].state) << what << ", step " << i << ", chunk " << chunk;
    }
  }

  static size_t Longest(const std::vector<Step>& steps) {
    size_t n = 0;
    for (const auto& s : steps) n = std::max(n, s.server.size());
    return n;
  }

  int sock_ = -1;
};

}  // namespace logintest
