// The DIGEST-MD5 exchange (RFC 2831 in its XMPP form): the first challenge,
// the digest response, the check of the server's rspauth and the final
// empty response.
#include "core/sasl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/connection.h"
#include "core/md5_digest.h"
#include "core/sasl_internal.h"
#include "core/scram.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"

SASL_Auth_data_t SASL_Auth_data;
std::atomic<uint8_t> SASL_Mechanism{SASL_MECH_NONE};

namespace {

// The SCRAM exchange under way: written in the worker context (its start,
// the key derivation) and read in the interface context, always under the
// scheduler lock. The generation changes with every exchange and every
// reset, so that a derivation finished late is not used for another one.
ScramState g_scram;
std::atomic<uint32_t> g_exchange{0};

ScramState ScramCopy() {
  plat::SchedLock lock;
  return g_scram;
}

// A setting text, bounded by its field even if it were not terminated.
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::function<std::string()> g_nonce_source;

std::string NewClientNonce() {
  if (g_nonce_source) return g_nonce_source();
  return SASL_MakeSecureNonce();
}

std::string DigestUri() { return "xmpp/" + SettingText(JABBER_SERVER); }

// A digest challenge is less than 2048 bytes; a longer one is refused
// before it is decoded.
constexpr size_t kChallengeMax = 2048;

// Decodes a challenge that must be base64 from end to end (no other text)
// and within the size limit.
bool DecodeChallengeText(const char* text, std::string* out) {
  if (!text) return false;
  size_t n = std::strlen(text);
  if (n == 0 || n % 4 != 0 || n / 4 * 3 > kChallengeMax + 2) return false;
  int rc = base64_decode(text, out);
  // base64_decode stops at the first character outside the alphabet.
  return rc >= 0 && static_cast<size_t>((rc + 2) / 3 * 4) == n && out->size() <= kChallengeMax;
}

bool IsLws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The directives of a challenge, name=value or name="quoted" (a backslash
// quotes the next character), separated by commas: read whole, at directive
// boundaries, so that one name is never found inside another ("nonce" in
// "cnonce"). False when the text is not such a list.
bool ParseDirectives(std::string_view t, std::vector<std::pair<std::string, std::string>>* out) {
  size_t i = 0;
  auto skip = [&] { while (i < t.size() && (IsLws(t[i]) || t[i] == ',')) ++i; };
  skip();
  while (i < t.size()) {
    size_t name_at = i;
    while (i < t.size() && t[i] != '=' && t[i] != ',' && !IsLws(t[i])) ++i;
    std::string name(t.substr(name_at, i - name_at));
    while (i < t.size() && IsLws(t[i])) ++i;
    if (name.empty() || i >= t.size() || t[i] != '=') return false;
    ++i;
    while (i < t.size() && IsLws(t[i])) ++i;
    std::string value;
    if (i < t.size() && t[i] == '"') {
      ++i;
      for (;;) {
        if (i >= t.size()) return false;  // unterminated quote
        char c = t[i++];
        if (c == '"') break;
        if (c == '\\') {
          if (i >= t.size()) return false;
          c = t[i++];
        }
        value += c;
      }
    } else {
      size_t v_at = i;
      while (i < t.size() && t[i] != ',' && !IsLws(t[i])) ++i;
      value = std::string(t.substr(v_at, i - v_at));
    }
    while (i < t.size() && IsLws(t[i])) ++i;
    if (i < t.size() && t[i] != ',') return false;
    for (char& c : name) c = static_cast<char>(tavik_tolower(static_cast<unsigned char>(c)));
    out->emplace_back(std::move(name), std::move(value));
    skip();
  }
  return !out->empty();
}

// The first directive named name (names are compared in lower case).
std::optional<std::string> Directive(const std::vector<std::pair<std::string, std::string>>& d,
                                     std::string_view name) {
  for (const auto& [k, v] : d)
    if (k == name) return v;
  return std::nullopt;
}

std::string Md5Hex(std::string_view text) {
  Md5 md;
  md.Append(text);
  unsigned char d[16];
  md.Finish(d);
  char hex[33];
  mkhex(d, hex);
  return hex;
}

// The exchange cannot go on: report it, stop and close the connection.
void FailLogin(const char* reason_1251) {
  Session_SetLogin(JS_ERROR);
  {
    plat::SchedLock lock;
    logmsg_set(A1251("SASL error!\n"));
    logmsg_append(reason_1251);
  }
  plat::RunInWorker([] { end_socket(); });
}

}  // namespace

void mkhex(const unsigned char digest[16], char out[33]) {
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  out[32] = 0;
}

std::string SASL_DigestHex(std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view nonce,
                           std::string_view cnonce, std::string_view a2_prefix,
                           std::string_view digest_uri) {
  unsigned char h1[16];
  {
    Md5 md;
    md.Append(user);
    md.Append(":");
    md.Append(realm);
    md.Append(":");
    md.Append(password);
    md.Finish(h1);
  }
  std::string a1(reinterpret_cast<const char*>(h1), sizeof h1);
  a1.append(":").append(nonce).append(":").append(cnonce);
  std::string ha1 = Md5Hex(a1);
  std::string a2(a2_prefix);
  a2.append(":").append(digest_uri);
  std::string ha2 = Md5Hex(a2);
  std::string kd = ha1;
  kd.append(":").append(nonce).append(":00000001:").append(cnonce)
      .append(":auth:").append(ha2);
  return Md5Hex(kd);
}

bool SASL_IsScram() {
  return SASL_Mechanism == SASL_MECH_SCRAM_SHA1 || SASL_Mechanism == SASL_MECH_SCRAM_SHA256 ||
         SASL_Mechanism == SASL_MECH_SCRAM_SHA1_PLUS ||
         SASL_Mechanism == SASL_MECH_SCRAM_SHA256_PLUS;
}

const char* SASL_MechanismName() {
  switch (SASL_Mechanism.load()) {
    case SASL_MECH_DIGEST_MD5: return "DIGEST-MD5";
    case SASL_MECH_PLAIN: return "PLAIN";
    case SASL_MECH_SCRAM_SHA1: return Scram_MechanismName(ScramHash::kSha1);
    case SASL_MECH_SCRAM_SHA256: return Scram_MechanismName(ScramHash::kSha256);
    case SASL_MECH_SCRAM_SHA1_PLUS: return Scram_MechanismName(ScramHash::kSha1, true);
    case SASL_MECH_SCRAM_SHA256_PLUS: return Scram_MechanismName(ScramHash::kSha256, true);
  }
  return "";
}

std::string SASL_ChannelBindingType() {
  std::string gs2 = ScramCopy().gs2_header;  // "p=TYPE,," with a binding
  if (!SASL_IsScram() || gs2.rfind("p=", 0) != 0) return "";
  return gs2.substr(2, gs2.find(',') - 2);
}

void SASL_Start(uint8_t mechanism, const std::string& binding_type,
                const std::string& binding_data) {
  SASL_Mechanism = mechanism;
  std::string first, name;
  if (mechanism == SASL_MECH_PLAIN) {
    // No authorisation identity, the name, the password (RFC 4616).
    first = std::string(1, '\0') + Field(USERNAME) + std::string(1, '\0') + Field(PASSWORD);
    name = "PLAIN";
    Session_SetLogin(JS_SASL_ACK_SENT);
  } else {
    bool sha1 = mechanism == SASL_MECH_SCRAM_SHA1 || mechanism == SASL_MECH_SCRAM_SHA1_PLUS;
    bool plus = mechanism == SASL_MECH_SCRAM_SHA1_PLUS || mechanism == SASL_MECH_SCRAM_SHA256_PLUS;
    ScramHash hash = sha1 ? ScramHash::kSha1 : ScramHash::kSha256;
    std::string nonce = g_nonce_source ? g_nonce_source() : Scram_MakeNonce();
    ScramState st;
    first = Scram_ClientFirst(&st, hash, Field(USERNAME), nonce, plus ? binding_type : "",
                              plus ? binding_data : "");
    {
      plat::SchedLock lock;
      g_scram = std::move(st);
      ++g_exchange;
    }
    name = Scram_MechanismName(hash, plus);
    Session_SetLogin(JS_SASL_STARTED);
  }
  std::string b64;
  base64_encode(first.data(), first.size(), &b64);
  SendAnswer(StanzaText("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='%s'>%s</auth>",
                        {name, b64}));
}

void Scram_Process_Challenge(const char* text_b64) {
  std::string message;
  if (!text_b64 || base64_decode(text_b64, &message) < 0) {
    FailLogin(A1251("bad challenge"));
    return;
  }
  std::string error;
  if (Session().login == JS_SASL_STARTED) {
    // The salted password costs up to SCRAM_MAX_ITERATIONS rounds: the
    // worker computes it while the interface goes on answering keys.
    Session_SetLogin(JS_SASL_RESPONSE_SENT);
    plat::RunInWorker([st = ScramCopy(), message, password = Field(PASSWORD),
                       generation = g_exchange.load()]() mutable {
      std::string error;
      std::optional<std::string> final_msg = Scram_ClientFinal(&st, message, password, &error);
      plat::Cleanse(password.data(), password.size());
      if (generation != g_exchange.load()) return;  // the exchange has ended since
      if (!final_msg) {
        FailLogin(error.c_str());
        return;
      }
      {
        plat::SchedLock lock;
        g_scram = st;
      }
      std::string b64;
      base64_encode(final_msg->data(), final_msg->size(), &b64);
      SendAnswer(StanzaText("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>%s</response>", {b64}));
    });
    return;
  }
  // The server-final message as a challenge: checked, then an empty answer.
  if (!Scram_VerifyServerFinal(ScramCopy(), message, &error)) {
    FailLogin(error.c_str());
    return;
  }
  Session_SetLogin(JS_SASL_ACK_SENT);
  plat::RunInWorker(
      [] { SendAnswer("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"); });
}

bool Scram_Process_Success(const char* text_b64) {
  std::string message;
  std::string error = "bad server signature";
  if (text_b64 && base64_decode(text_b64, &message) >= 0 &&
      Scram_VerifyServerFinal(ScramCopy(), message, &error))
    return true;
  // The server has not shown that it knows the password.
  FailLogin(error.c_str());
  return false;
}

void SASL_SetNonceSource(std::function<std::string()> source) {
  g_nonce_source = std::move(source);
}

void Destroy_SASL_Ctx() {
  {
    plat::SchedLock lock;
    g_scram = ScramState{};
    ++g_exchange;
  }
  SASL_Auth_data.nonce.reset();
  SASL_Auth_data.cnonce.reset();
  SASL_Auth_data.rspauth.reset();
}

void Decode_Challenge(const char* challenge) {
  Destroy_SASL_Ctx();
  std::string decoded;
  std::vector<std::pair<std::string, std::string>> directives;
  if (!DecodeChallengeText(challenge, &decoded) || !ParseDirectives(decoded, &directives)) {
    FailLogin(A1251("bad challenge"));
    return;
  }
  SASL_Auth_data.nonce = Directive(directives, "nonce");
  if (!SASL_Auth_data.nonce || SASL_Auth_data.nonce->empty()) {
    SASL_Auth_data.nonce.reset();
    FailLogin(A1251("no nonce"));
    return;
  }
  SASL_Auth_data.cnonce = NewClientNonce();
}

void Send_Login_Packet() {
  // A first challenge that could not be read has already ended the login.
  if (!SASL_Auth_data.nonce || !SASL_Auth_data.cnonce) return;
  const std::string& nonce = *SASL_Auth_data.nonce;
  const std::string& cnonce = *SASL_Auth_data.cnonce;
  const std::string user = SettingText(USERNAME);
  std::string response = SASL_DigestHex(user, "", SettingText(PASSWORD), nonce, cnonce,
                                        "AUTHENTICATE", DigestUri());
  std::string digest;
  digest.append("username=\"").append(user).append("\"");
  digest.append(",realm=\"\"");
  digest.append(",nonce=\"").append(nonce).append("\"");
  digest.append(",nc=00000001");
  digest.append(",cnonce=\"").append(cnonce).append("\"");
  digest.append(",qop=auth");
  digest.append(",digest-uri=\"").append(DigestUri()).append("\"");
  digest.append(",response=\"").append(response).append("\"");
  digest.append(",charset=utf-8");
  std::string b64;
  base64_encode(digest.data(), digest.size(), &b64);
  std::string stanza = "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
  stanza.append(b64).append("</response>");
  Session_SetLogin(JS_SASL_RESPONSE_SENT);
  plat::RunInWorker([s = std::move(stanza)]() mutable { _sendandfree(std::move(s)); });
}

void Process_Auth_Answer(const char* challenge) {
  std::string decoded;
  std::vector<std::pair<std::string, std::string>> directives;
  SASL_Auth_data.rspauth.reset();
  if (DecodeChallengeText(challenge, &decoded) && ParseDirectives(decoded, &directives))
    SASL_Auth_data.rspauth = Directive(directives, "rspauth");
  bool proved = false;
  if (SASL_Auth_data.rspauth && SASL_Auth_data.nonce && SASL_Auth_data.cnonce) {
    std::string expected = SASL_DigestHex(SettingText(USERNAME), "", SettingText(PASSWORD),
                                          *SASL_Auth_data.nonce,
                                          *SASL_Auth_data.cnonce, "", DigestUri());
    proved = *SASL_Auth_data.rspauth == expected;
  }
  if (!proved) {
    // The server has not shown that it knows the password.
    FailLogin(A1251("bad rspauth"));
    return;
  }
  Session_SetLogin(JS_SASL_ACK_SENT);
  plat::RunInWorker(
      [] { SendAnswer("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"); });
}
