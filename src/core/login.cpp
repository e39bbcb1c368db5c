// Stream negotiation and login: the dispatcher of top-level elements, the
// features steps, the plain and SASL paths, compression, binding, session.
#include "core/login.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/client_state.h"
#include "core/dispatch.h"
#include "core/iq.h"
#include "core/plaintext_consent.h"
#include "core/sasl.h"
#include "core/send_queue.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "core/stream_mgmt.h"
#include "core/tls_session.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

uint8_t Support_Compression = 0;
uint8_t Support_Resource_Binding = 0;
uint8_t Support_MD5_Auth = 0;

namespace {

const char kResource[] = "Tavik";

// What the features element being handled offers. The flags above remember
// everything a server ever offered; the steps decide on this stream's own
// offer, so that a reconnect never asks for what the new stream lacks.
struct Offer {
  bool compression = false;
  bool binding = false;
  bool stream_mgmt = false;  // urn:xmpp:sm:3
  bool digest_md5 = false;
  bool starttls = false;
  bool scram_sha1 = false;
  bool scram_sha256 = false;
  bool plain = false;
  bool scram_sha1_plus = false;
  bool scram_sha256_plus = false;
  // The channel bindings the server announced (empty: it did not say).
  std::vector<std::string> bindings;
  bool roster_ver = false;
  std::string mechanisms;  // every mechanism named, for the error line
};
Offer offer;
const char kStreamHeader[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n<stream:stream to='%s' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' xml:lang='en'>";
const char kStreamHeaderSasl[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n<stream:stream to='%s' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' xml:lang='en' version='1.0'>";

void MakeOwnJids() {
  My_JID = SettingText(USERNAME) + "@" + SettingText(JABBER_SERVER);
  My_JID_full = My_JID + "/" + kResource;
}

std::string StreamHeader(bool version) {
  return StanzaText(version ? kStreamHeaderSasl : kStreamHeader, {SettingText(JABBER_SERVER)});
}

// The channel binding for a PLUS mechanism on this TLS connection: one the
// server announced (urn:xmpp:sasl-cb:0), by preference tls-exporter (TLS
// 1.3 only) then tls-server-end-point. A PLUS offer without that list
// means tls-unique, the older default, which is not done here (servers
// offer it even on TLS 1.3, where it is not defined). Empty type: none.
struct Binding {
  std::string type, data;
};
Binding ChooseBinding() {
  if (!Session().encrypted) return {};
  for (const char* type : {"tls-exporter", "tls-server-end-point"}) {
    if (std::find(offer.bindings.begin(), offer.bindings.end(), type) == offer.bindings.end())
      continue;
    std::string data = plat::SocketTlsChannelBinding(Session().sock, type);
    if (!data.empty()) return {type, data};
  }
  return {};
}

// The strongest mechanism on offer: SCRAM-SHA-256-PLUS, SCRAM-SHA-1-PLUS
// (inside TLS, with a channel binding to give), SCRAM-SHA-256,
// SCRAM-SHA-1, DIGEST-MD5, and PLAIN only inside TLS (it carries the
// password itself).
uint8_t ChooseMechanism(const Binding& binding) {
  if (Session().encrypted && !binding.type.empty()) {
    if (offer.scram_sha256_plus) return SASL_MECH_SCRAM_SHA256_PLUS;
    if (offer.scram_sha1_plus) return SASL_MECH_SCRAM_SHA1_PLUS;
  }
  if (offer.scram_sha256) return SASL_MECH_SCRAM_SHA256;
  if (offer.scram_sha1) return SASL_MECH_SCRAM_SHA1;
  if (offer.digest_md5) return SASL_MECH_DIGEST_MD5;
  if (offer.plain && Session().encrypted) return SASL_MECH_PLAIN;
  return SASL_MECH_NONE;
}

// The steps after STARTTLS and the plaintext question, on this stream's
// offer.
void Offer_Steps() {
  // Compression inside TLS would leak secrets through the lengths.
  if (USE_ZLIB && offer.compression && Session().login == JS_NONE && !Session().encrypted)
    Compression_Ask();
  if (Session().login == JS_NONE || Session().login == JS_ZLIB_ON) {
    Binding binding = ChooseBinding();
    uint8_t mech = ChooseMechanism(binding);
    SASL_Mechanism = mech;
    if (mech == SASL_MECH_DIGEST_MD5) {
      plat::RunInWorker([] { Use_Md5_Auth_Report(); });
    } else if (mech != SASL_MECH_NONE) {
      plat::RunInWorker([mech, binding] { SASL_Start(mech, binding.type, binding.data); });
    } else {
      // No other mechanism is tried. The line names what the server
      // offered, so that a user can tell what the server wants.
      logmsg_append_locked(A1251("\nERROR:  No supported auth methods!"));
      std::string offered = "\nOffered: ";
      offered += offer.mechanisms.empty() ? "none" : offer.mechanisms;
      logmsg_append_locked(offered.c_str());
      // Nothing at all on an unencrypted stream: a server that wants TLS
      // first looks so when a relay has cut its STARTTLS offer.
      if (offer.mechanisms.empty() && !Session().encrypted)
        logmsg_append_locked(A1251("\nСервер не предлагает шифрования"));
    }
  }
  if (offer.binding && Session().login == JS_SASL_DONE) {
    // The stream of before a cut is taken up again where the server keeps
    // it; its answer decides whether a binding follows.
    if (offer.stream_mgmt && SM_CanResume()) {
      Session_SetLogin(JS_BIND_SENT);
      logmsg_set_locked(A1251("Восстановление сеанса"));
      plat::RunInWorker(SM_SendResume);
    } else {
      SM_Abandon();
      SASL_Bind_Resource();
    }
  }
}

void Features_Steps(XMLNode* features) {
  Analyze_Stream_Features(features);
  ClientState_OnFeatures(features);
  // STARTTLS comes first; the rest is negotiated on the stream inside it.
  if (Session().login == JS_NONE && Tls_Negotiate(offer.starttls)) return;
  if (Session().login == JS_NONE && !Session().encrypted) {
    // A domain once reached over TLS is not met without it; nothing secret
    // leaves unencrypted without the user's yes (an offer with nothing to
    // log in with gets its error text instead).
    if (Consent_RefuseIfSeenTls()) return;
    if (ChooseMechanism(Binding{}) != SASL_MECH_NONE &&
        Consent_BeforePlainLogin(Offer_Steps) != PlainStep::kGoOn)
      return;
  }
  if (Session().login == JS_NONE && Session().encrypted && !offer.mechanisms.empty()) {
    // A server that offered channel binding and offers it no more: a relay
    // may have cut it from the list.
    const std::string domain = SettingText(JABBER_SERVER);
    uint8_t mech = ChooseMechanism(ChooseBinding());
    if (mech == SASL_MECH_SCRAM_SHA1_PLUS || mech == SASL_MECH_SCRAM_SHA256_PLUS) {
      Consent_NotePlus(domain);
    } else if (Consent_SeenPlus(domain)) {
      Consent_RefuseHeld(A1251("Сервер ") + domain +
                         A1251(" раньше предлагал вход с привязкой к каналу (SCRAM-PLUS), а "
                               "теперь нет. Возможна атака! Соединение отклонено."));
      return;
    }
  }
  Offer_Steps();
}

// The text shown for a stream error: the design's words, then the
// condition the server gave and its text, if any (converted for display).
std::string StreamErrorText(const XMLNode* error) {
  std::string shown = A1251("Ошибка XML-потока");
  const XMLNode* cond = nullptr;
  const char* detail = nullptr;
  for (const XMLNode* c = error ? error->subnode.get() : nullptr; c; c = c->next.get()) {
    if (c->name == "text")
      detail = XML_Text(c);
    else if (!cond)
      cond = c;
  }
  if (cond) {
    shown += '\n';
    shown += cond->name;
  }
  if (detail) {
    std::optional<std::string> ansi = convUTF8_to_ANSI_STR(detail);
    if (ansi) {
      shown += ": ";
      shown += *ansi;
    }
  }
  if (cond && cond->name == "conflict")
    shown += A1251("\nВход с этим ресурсом выполнен в другом месте."
                   "\nЗелёная клавиша: войти снова");
  return shown;
}

void Stream_Error(const XMLNode* error) {
  const bool retiring = SM_Retiring();
  SM_OnStreamError();
  // The close of a retired stream that the server could not read ends in
  // its error: expected, and nothing to show.
  if (retiring) {
    plat::RunInWorker([] { end_socket(); });
    return;
  }
  Session_SetLink(CS_NONE);
  SMART_REDRAW();
  Session_SetLogin(JS_ERROR);
  // Signed in elsewhere with the same resource: reconnecting by itself
  // would only push the other session out, and be pushed out again.
  const XMLNode* first = error ? error->subnode.get() : nullptr;
  if (first && first->name == "conflict") Session_HoldReconnect(true);
  std::string shown = StreamErrorText(error);
  plat::ErrorBox(1, shown.c_str());
  logmsg_set_locked(shown.c_str());
  plat::RunInWorker([] { end_socket(); });
}

}  // namespace

// The negotiation's elements. Each step acts only in the session state the
// login order gives it; elements out of turn are ignored.
namespace {

bool OnFeatures(XMLNode* node) {
  // A connection refused before its features were read is closing: its
  // status text stays as the refusal wrote it.
  if (Session().login == JS_ERROR) return false;
  Features_Steps(node);
  return false;
}

bool OnCompressed(XMLNode*) {
  if (Session().login == JS_ZLIB_ASKED) Compression_Init_Stream();
  return false;
}

bool OnSuccess(XMLNode* node) {
  if (Session().login == JS_SASL_ACK_SENT) {
    SASL_Open_New_Stream();
  } else if (Session().login == JS_SASL_RESPONSE_SENT && SASL_IsScram()) {
    // SCRAM: the server's signature comes with the success.
    if (Scram_Process_Success(XML_Text(node))) SASL_Open_New_Stream();
  }
  return false;
}

bool OnFailure(XMLNode* node) {
  if (Session().tls == TLS_ASKED) {
    Tls_OnFailure();
    return false;
  }
  if (Session().login < JS_LOGGED_IN) {
    SASL_Process_Error(node);
    plat::RunInWorker([] { end_socket(); });
  }
  return false;
}

bool OnChallenge(XMLNode* node) {
  // The second challenge is looked at first, so that the first one, which
  // moves on to JS_SASL_RESPONSE_SENT, is not taken for it as well.
  if (SASL_IsScram()) {
    if (Session().login == JS_SASL_STARTED || Session().login == JS_SASL_RESPONSE_SENT)
      Scram_Process_Challenge(XML_Text(node));
  } else if (Session().login == JS_SASL_RESPONSE_SENT) {
    Process_Auth_Answer(XML_Text(node));
  } else if (Session().login == JS_SASL_STARTED) {
    Decode_Challenge(XML_Text(node));
    Send_Login_Packet();
  }
  return false;
}

void StartPlainAuth() {
  Session_SetLogin(JS_AUTH_SENT);
  plat::RunInWorker([] { Send_Auth(); });
}

bool OnStreamHeader(XMLNode*) {
  Session_SetLink(CS_STREAM_OPEN);
  if (!USE_SASL) {
    // On a plain port the password would leave readable: only after the
    // user's yes. Direct TLS goes ahead.
    if (!Session().encrypted && Consent_BeforePlainLogin(StartPlainAuth) != PlainStep::kGoOn)
      return false;
    StartPlainAuth();
    return false;
  }
  // Features that came with the header: dispatch the children instead of
  // the rest of this packet.
  return true;
}

// The results of the login's own requests: binding, then the session or
// the plain login, which complete it.
void OnBindResult(const char*, const char*, XMLNode*) {
  Session_SetLogin(JS_SESSION_SENT);
  SASL_Init_Session();
}

void OnLoggedIn(const char*, const char*, XMLNode*) {
  Session_SetLogin(JS_LOGGED_IN);
  // Stream management first, so that everything of the session is counted.
  if (offer.stream_mgmt) plat::RunInWorker(SM_SendEnable);
  if (session_hooks.logged_in) session_hooks.logged_in();
}

bool OnStreamError(XMLNode* node) {
  Stream_Error(node);
  return false;
}

}  // namespace

void Login_Register() {
  Dispatch_OnElement("stream:features", OnFeatures);
  Dispatch_OnElement("compressed", OnCompressed);
  Dispatch_OnElement("success", OnSuccess);
  Dispatch_OnElement("failure", OnFailure);
  Dispatch_OnElement("challenge", OnChallenge);
  Dispatch_OnElement("stream:stream", OnStreamHeader);
  Dispatch_OnElement("stream:error", OnStreamError);
  Dispatch_OnIqResult(bind_id, OnBindResult);
  Dispatch_OnIqResult(auth_id, OnLoggedIn);
  Dispatch_OnIqResult(sess_id, OnLoggedIn);
}

void Send_Welcome_Packet() {
  if (USE_SASL) {
    Send_Welcome_Packet_SASL();
    return;
  }
  SendAnswer(StreamHeader(false));
  logmsg_set_locked(A1251("Send Welcome"));
}

void Send_Welcome_Packet_SASL() {
  SendAnswer(StreamHeader(true));
  logmsg_append_locked(A1251("\nSend Extended Welcome"));
}

void Send_Auth() {
  MakeOwnJids();
  std::string payload =
      StanzaText("<username>%s</username>\n<password>%s</password>\n<resource>%s</resource>",
                 {SettingText(USERNAME), SettingText(PASSWORD), kResource});
  SendIq(nullptr, "set", auth_id, "jabber:iq:auth", payload.c_str());
  logmsg_set_locked(A1251("Send auth"));
}

void Analyze_Stream_Features(XMLNode* features) {
  logmsg_append_locked(A1251("\nGetting features..."));
  offer = Offer{};
  if (XML_Get_Child_Node_By_Name(features, "compression")) {
    Support_Compression = 1;
    offer.compression = true;
    logmsg_append_locked(A1251("\nCompression:  +"));
  }
  if (XML_Get_Child_Node_By_Name(features, "bind")) {
    Support_Resource_Binding = 1;
    offer.binding = true;
    logmsg_append_locked(A1251("\nResBind:       +"));
  }
  if (XML_Get_Child_With_Ns(features, "sm", "urn:xmpp:sm:3")) offer.stream_mgmt = true;
  if (XML_Get_Child_With_Ns(features, "ver", "urn:xmpp:features:rosterver"))
    offer.roster_ver = true;
  if (XML_Get_Child_Node_By_Name(features, "starttls") && !Session().encrypted) {
    offer.starttls = true;
    logmsg_append_locked(A1251("\nStartTLS:     +"));
  }
  XMLNode* mechs = XML_Get_Child_Node_By_Name(features, "mechanisms");
  for (XMLNode* m = mechs ? XML_Get_Child_Node_By_Name(mechs, "mechanism") : nullptr; m;
       m = m->next.get()) {
    if (!m->text) continue;
    if (m->name == "mechanism") {
      if (!offer.mechanisms.empty()) offer.mechanisms += ' ';
      // Mechanism names are ASCII; anything else is not shown.
      for (char c : *m->text)
        offer.mechanisms += (c > ' ' && c < 0x7F) ? c : '?';
    }
    if (*m->text == "DIGEST-MD5") {
      Support_MD5_Auth = 1;
      offer.digest_md5 = true;
      logmsg_append_locked(A1251("\nDIGEST-MD5:  +"));
    } else if (*m->text == "SCRAM-SHA-256") {
      offer.scram_sha256 = true;
      logmsg_append_locked(A1251("\nSCRAM-SHA-256:  +"));
    } else if (*m->text == "SCRAM-SHA-1") {
      offer.scram_sha1 = true;
      logmsg_append_locked(A1251("\nSCRAM-SHA-1:  +"));
    } else if (*m->text == "SCRAM-SHA-256-PLUS") {
      offer.scram_sha256_plus = true;
      logmsg_append_locked(A1251("\nSCRAM-SHA-256-PLUS:  +"));
    } else if (*m->text == "SCRAM-SHA-1-PLUS") {
      offer.scram_sha1_plus = true;
      logmsg_append_locked(A1251("\nSCRAM-SHA-1-PLUS:  +"));
    } else if (*m->text == "PLAIN" && Session().encrypted) {
      offer.plain = true;
      logmsg_append_locked(A1251("\nPLAIN:  +"));
    }
  }
  // The channel bindings the server announces (urn:xmpp:sasl-cb:0).
  XMLNode* cb = XML_Get_Child_Node_By_Name(features, "sasl-channel-binding");
  for (XMLNode* c = cb ? cb->subnode.get() : nullptr; c; c = c->next.get()) {
    const char* type = c->name == "channel-binding" ? XML_Attr(c, "type") : nullptr;
    if (type) offer.bindings.emplace_back(type);
  }
  SMART_REDRAW();
}

void Compression_Ask() {
  Session_SetLogin(JS_ZLIB_ASKED);
  plat::RunInWorker([] {
    SendAnswer("<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>");
  });
  logmsg_append_locked(A1251("\nUsing ZLib ack"));
}

void Compression_Init_Stream() {
  logmsg_append_locked(A1251("\nOK, ZLib enable..."));
  Session_SetCompressed(true);
  plat::RunInWorker([] { Send_New_stream(); });
}

void Send_New_stream() {
  Session_SetLogin(JS_ZLIB_ON);
  Compression_Send_Header();
  Send_Welcome_Packet_SASL();
}

// The zlib header goes straight to the socket, one byte per write: CMF
// (deflate, 32 KiB window) and FLG with the check bits that make
// CMF * 256 + FLG a multiple of 31. Not counted in out_bytes_count.
void Compression_Send_Header() {
  const unsigned char cmf = 0x38;
  unsigned rem = (cmf * 256u) % 31u;
  const unsigned char flg = static_cast<unsigned char>(rem ? 31u - rem : 0u);
  plat::SocketSend(Session().sock, &cmf, 1);
  plat::SocketSend(Session().sock, &flg, 1);
}

void Use_Md5_Auth_Report() {
  Session_SetLogin(JS_SASL_STARTED);
  SendAnswer("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>");
}

void SASL_Open_New_Stream() {
  Session_SetLogin(JS_SASL_DONE);
  plat::RunInWorker([] { Send_Welcome_Packet_SASL(); });
}

void SASL_Bind_Resource() {
  MakeOwnJids();
  logmsg_set_locked(A1251("Resource binding"));
  plat::RedrawTop();
  Session_SetLogin(JS_BIND_SENT);
  plat::RunInWorker([] {
    SendAnswer("<iq type='set' id='Tavik_bind_req'><bind "
               "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>Tavik</resource></bind></iq>");
  });
}

void SASL_Init_Session() {
  logmsg_set_locked(A1251("Session Init"));
  plat::RedrawTop();
  Session_SetLogin(JS_SESSION_SENT);
  plat::RunInWorker([] {
    SendAnswer("<iq type='set' id='Tavik_sess_req'><session "
               "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>");
  });
}

void SASL_Process_Error(XMLNode* failure) {
  Session_SetLogin(JS_ERROR);
  if (!failure || !failure->subnode) return;
  const std::string& cond = failure->subnode->name;
  plat::SchedLock lock;
  logmsg_set(A1251("SASL error!\n"));
  logmsg_append(cond.c_str());
  if (cond == "not-authorized") logmsg_append(A1251("\nBad password"));
}

bool Login_RosterVersioningOffered() { return offer.roster_ver; }

void Login_Reset() {
  Support_Compression = 0;
  Support_Resource_Binding = 0;
  Support_MD5_Auth = 0;
  offer = Offer{};
  Destroy_SASL_Ctx();
  SASL_Mechanism = SASL_MECH_NONE;
  SASL_SetNonceSource({});
}
