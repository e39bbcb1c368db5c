// The DIGEST-MD5 exchange (RFC 2831 in its XMPP form): the first challenge,
// the digest response, the check of the server's rspauth and the final
// empty response.
#include "core/sasl.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "core/connection.h"
#include "core/md5_digest.h"
#include "core/sasl_internal.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

SASL_Auth_data_t SASL_Auth_data;

namespace {

std::function<std::string()> g_nonce_source;

std::string NewClientNonce() {
  if (g_nonce_source) return g_nonce_source();
  return SASL_MakeSecureNonce();
}

std::string DigestUri() { return std::string("xmpp/") + JABBER_SERVER; }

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
  Jabber_state = JS_ERROR;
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

void SASL_SetNonceSource(std::function<std::string()> source) {
  g_nonce_source = std::move(source);
}

void Destroy_SASL_Ctx() {
  SASL_Auth_data.nonce.reset();
  SASL_Auth_data.cnonce.reset();
  SASL_Auth_data.rspauth.reset();
}

void Decode_Challenge(const char* challenge) {
  Destroy_SASL_Ctx();
  std::string decoded;
  if (!challenge || base64_decode(challenge, &decoded) < 0) {
    FailLogin(A1251("bad challenge"));
    return;
  }
  SASL_Auth_data.nonce = Get_Param_Value(decoded, "nonce", true);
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
  std::string response =
      SASL_DigestHex(USERNAME, "", PASSWORD, nonce, cnonce, "AUTHENTICATE", DigestUri());
  std::string digest;
  digest.append("username=\"").append(USERNAME).append("\"");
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
  Jabber_state = JS_SASL_RESPONSE_SENT;
  plat::RunInWorker([s = std::move(stanza)]() mutable { _sendandfree(std::move(s)); });
}

void Process_Auth_Answer(const char* challenge) {
  std::string decoded;
  SASL_Auth_data.rspauth.reset();
  if (challenge && base64_decode(challenge, &decoded) >= 0)
    SASL_Auth_data.rspauth = Get_Param_Value(decoded, "rspauth", false);
  bool proved = false;
  if (SASL_Auth_data.rspauth && SASL_Auth_data.nonce && SASL_Auth_data.cnonce) {
    std::string expected = SASL_DigestHex(USERNAME, "", PASSWORD, *SASL_Auth_data.nonce,
                                          *SASL_Auth_data.cnonce, "", DigestUri());
    proved = *SASL_Auth_data.rspauth == expected;
  }
  if (!proved) {
    // The server has not shown that it knows the password.
    FailLogin(A1251("bad rspauth"));
    return;
  }
  Jabber_state = JS_SASL_ACK_SENT;
  plat::RunInWorker(
      [] { SendAnswer("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"); });
}
