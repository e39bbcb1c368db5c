// Stream negotiation and login: the dispatcher of top-level elements, the
// features steps, the plain and SASL paths, compression, binding, session.
#include "core/login.h"

#include <cstring>
#include <string>

#include "contacts/presence.h"
#include "core/connection.h"
#include "core/iq.h"
#include "core/main_task.h"
#include "core/sasl.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "messaging/messages.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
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
  bool digest_md5 = false;
};
Offer offer;
const char kStreamStart[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n<stream:stream to='";
const char kStreamRest[] =
    "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "xml:lang='en'";

bool Named(const XMLNode* n, const char* name) { return n->name == name; }

// A setting text, bounded by its field even if it were not terminated.
template <size_t N>
std::string SettingText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

void LogSet(const char* text_1251) {
  plat::SchedLock lock;
  logmsg_set(text_1251);
}

void LogAppend(const char* text_1251) {
  plat::SchedLock lock;
  logmsg_append(text_1251);
}

void MakeOwnJids() {
  My_JID = SettingText(USERNAME) + "@" + SettingText(JABBER_SERVER);
  My_JID_full = My_JID + "/" + kResource;
}

std::string StreamHeader(bool version) {
  std::string s = kStreamStart;
  s += Mask_Special_Syms(SettingText(JABBER_SERVER));
  s += kStreamRest;
  if (version) s += " version='1.0'";
  s += ">";
  return s;
}

void Features_Steps(XMLNode* features) {
  Analyze_Stream_Features(features);
  if (USE_ZLIB && offer.compression && Jabber_state == JS_NONE) Compression_Ask();
  if (Jabber_state == JS_NONE || Jabber_state == JS_ZLIB_ON) {
    if (offer.digest_md5) {
      plat::RunInWorker([] { Use_Md5_Auth_Report(); });
    } else {
      // No other mechanism is tried.
      LogAppend(A1251("\nERROR:  No supported auth methods!"));
    }
  }
  if (offer.binding && Jabber_state == JS_SASL_DONE) SASL_Bind_Resource();
}

void Stream_Error() {
  connect_state = CS_NONE;
  SMART_REDRAW();
  Jabber_state = JS_ERROR;
  plat::ErrorBox(1, A1251("Ошибка XML-потока"));
  LogSet(A1251("Ошибка XML-потока"));
  plat::RunInWorker([] { end_socket(); });
}

}  // namespace

void Process_Decoded_XML(XMLNode* node) {
  while (node) {
    if (Named(node, "stream:features")) Features_Steps(node);
    if (Named(node, "compressed") && Jabber_state == JS_ZLIB_ASKED) Compression_Init_Stream();
    if (Named(node, "success") && Jabber_state == JS_SASL_ACK_SENT) SASL_Open_New_Stream();
    if (Named(node, "failure") && Jabber_state < JS_LOGGED_IN) {
      SASL_Process_Error(node);
      plat::RunInWorker([] { end_socket(); });
    }
    // The second challenge is looked at first, so that the first one, which
    // moves on to JS_SASL_RESPONSE_SENT, is not taken for it as well.
    if (Named(node, "challenge") && Jabber_state == JS_SASL_RESPONSE_SENT)
      Process_Auth_Answer(node->text ? node->text->c_str() : nullptr);
    if (Named(node, "challenge") && Jabber_state == JS_SASL_STARTED) {
      Decode_Challenge(node->text ? node->text->c_str() : nullptr);
      Send_Login_Packet();
    }
    if (Named(node, "message")) Process_Incoming_Message(node);
    if (Named(node, "iq")) Process_Iq_Request(node);
    if (Named(node, "stream:stream")) {
      connect_state = CS_STREAM_OPEN;
      if (!USE_SASL) {
        Jabber_state = JS_AUTH_SENT;
        plat::RunInWorker([] { Send_Auth(); });
      } else if (node->subnode) {
        // Features that came with the header: dispatch the children instead
        // of the rest of this packet.
        node = node->subnode.get();
        continue;
      }
    }
    if (Named(node, "stream:error")) Stream_Error();
    if (Named(node, "presence")) Process_Presence_Change(node);
    node = node->next.get();
  }
}

void Send_Welcome_Packet() {
  if (USE_SASL) {
    Send_Welcome_Packet_SASL();
    return;
  }
  SendAnswer(StreamHeader(false));
  LogSet(A1251("Send Welcome"));
}

void Send_Welcome_Packet_SASL() {
  SendAnswer(StreamHeader(true));
  LogAppend(A1251("\nSend Extended Welcome"));
}

void Send_Auth() {
  MakeOwnJids();
  std::string payload = "<username>";
  payload += Mask_Special_Syms(SettingText(USERNAME));
  payload += "</username>\n<password>";
  payload += Mask_Special_Syms(SettingText(PASSWORD));
  payload += "</password>\n<resource>";
  payload += kResource;
  payload += "</resource>";
  SendIq(nullptr, "set", auth_id, "jabber:iq:auth", payload.c_str());
  LogSet(A1251("Send auth"));
}

void Analyze_Stream_Features(XMLNode* features) {
  LogAppend(A1251("\nGetting features..."));
  offer = Offer{};
  if (XML_Get_Child_Node_By_Name(features, "compression")) {
    Support_Compression = 1;
    offer.compression = true;
    LogAppend(A1251("\nCompression:  +"));
  }
  if (XML_Get_Child_Node_By_Name(features, "bind")) {
    Support_Resource_Binding = 1;
    offer.binding = true;
    LogAppend(A1251("\nResBind:       +"));
  }
  XMLNode* mechs = XML_Get_Child_Node_By_Name(features, "mechanisms");
  for (XMLNode* m = mechs ? XML_Get_Child_Node_By_Name(mechs, "mechanism") : nullptr; m;
       m = m->next.get()) {
    if (m->text && *m->text == "DIGEST-MD5") {
      Support_MD5_Auth = 1;
      offer.digest_md5 = true;
      LogAppend(A1251("\nDIGEST-MD5:  +"));
    }
  }
  SMART_REDRAW();
}

void Compression_Ask() {
  Jabber_state = JS_ZLIB_ASKED;
  plat::RunInWorker([] {
    SendAnswer("<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>");
  });
  LogAppend(A1251("\nUsing ZLib ack"));
}

void Compression_Init_Stream() {
  LogAppend(A1251("\nOK, ZLib enable..."));
  Is_Compression_Enabled = 1;
  plat::RunInWorker([] { Send_New_stream(); });
}

void Send_New_stream() {
  Jabber_state = JS_ZLIB_ON;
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
  plat::SocketSend(sock, &cmf, 1);
  plat::SocketSend(sock, &flg, 1);
}

void Use_Md5_Auth_Report() {
  Jabber_state = JS_SASL_STARTED;
  SendAnswer("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>");
}

void SASL_Open_New_Stream() {
  Jabber_state = JS_SASL_DONE;
  plat::RunInWorker([] { Send_Welcome_Packet_SASL(); });
}

void SASL_Bind_Resource() {
  MakeOwnJids();
  LogSet(A1251("Resource binding"));
  plat::RedrawTop();
  Jabber_state = JS_BIND_SENT;
  plat::RunInWorker([] {
    SendAnswer("<iq type='set' id='Tavik_bind_req'><bind "
               "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>Tavik</resource></bind></iq>");
  });
}

void SASL_Init_Session() {
  LogSet(A1251("Session Init"));
  plat::RedrawTop();
  Jabber_state = JS_SESSION_SENT;
  plat::RunInWorker([] {
    SendAnswer("<iq type='set' id='Tavik_sess_req'><session "
               "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>");
  });
}

void SASL_Process_Error(XMLNode* failure) {
  Jabber_state = JS_ERROR;
  if (!failure || !failure->subnode) return;
  const std::string& cond = failure->subnode->name;
  plat::SchedLock lock;
  logmsg_set(A1251("SASL error!\n"));
  logmsg_append(cond.c_str());
  if (cond == "not-authorized") logmsg_append(A1251("\nBad password"));
}

void Login_Reset() {
  Support_Compression = 0;
  Support_Resource_Binding = 0;
  Support_MD5_Auth = 0;
  offer = Offer{};
  Destroy_SASL_Ctx();
  SASL_SetNonceSource({});
}
