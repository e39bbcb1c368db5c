// Incoming message stanzas, in the interface context: the delivery report a
// sender asks for, then the text, its class, the pop-up and sound, the log
// line (which also writes the history) and one vibration pulse.
#include <cstring>
#include <string>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/dispatch.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "messaging/carbons.h"
#include "messaging/invitations.h"
#include "messaging/message_errors.h"
#include "messaging/message_extras.h"
#include "messaging/message_forms.h"
#include "messaging/message_popup.h"
#include "messaging/message_send.h"
#include "messaging/messages.h"
#include "platform/platform.h"
#include "ui/alerts.h"
#include "xml/xml_parser.h"

namespace {

bool OnMessage(XMLNode* node) {
  Process_Incoming_Message(node);
  return false;
}

// A message without a from attribute comes from the user's own server.
std::string ServerJid() {
  size_t at = My_JID.find('@');
  return at == std::string::npos ? My_JID : My_JID.substr(at + 1);
}

}  // namespace

void Process_Incoming_Message(XMLNode* msg) {
  if (!msg) return;
  if (Carbons_Take(msg)) return;
  const char* from_attr = XML_Attr(msg, "from");
  const std::string from = from_attr ? std::string(from_attr) : ServerJid();
  if (from.empty()) return;  // no sender and no account to name one

  // 1. Delivery report, independent of the rest (the server is not asked).
  if (DELIVERY_EVENTS && from_attr && !Carbons_InCopy()) {
    XMLNode* x = XML_Get_Child_Node_By_Name(msg, "x");
    const char* xmlns = XML_Attr(x, "xmlns");
    const char* id = XML_Attr(msg, "id");
    if (xmlns && std::strcmp(xmlns, "jabber:x:event") == 0 &&
        XML_Get_Child_Node_By_Name(x, "delivered") && id)
      SendDeliveryReport(from_attr, id);
  }
  Message_TakeExtras(msg, from_attr);
  if (Message_TakeError(msg, from_attr)) return;
  if (Invitations_Take(msg, from_attr)) return;

  // 2. The text: the body, else the subject.
  bool subject = false;
  XMLNode* t = XML_Get_Child_Node_By_Name(msg, "body");
  if (!t) {
    t = XML_Get_Child_Node_By_Name(msg, "subject");
    subject = t != nullptr;
  }
  const char* text = XML_Text(t);
  if (!text || !*text) return;

  // 3. Class. Conference text counts only from a room the user joined:
  // anyone can send a message of that type. A correction replaces a line,
  // a headline is a notice.
  uint8_t code = Get_Message_Type(XML_Attr(msg, "type"));
  if (code == LOG_GROUPCHAT && !MUC_IsJoined(from.c_str())) return;
  if (!subject && Corrections_Take(msg, from.c_str(), text)) return;
  if (Message_TakeHeadline(msg, from.c_str(), text)) return;

  // 4. Pop-up and sound. Play only hands the sound to the platform's sound
  // service, so it runs here and never waits in the worker's queue in front
  // of outgoing stanzas.
  const char* sound = sndConf;
  if (code != LOG_GROUPCHAT) {
    if (DISPLAY_POPUPS) Message_Popup(from, text);
    sound = sndPM;
  }
  Play(sound);

  // 5. Log: a new sender gets its contact first.
  Conversation_ContactFor(from.c_str());
  LogOptions opts;
  opts.when = Message_DelayStamp(msg);
  LogMessage* line = CList_AddMessageWith(from.c_str(), subject ? LOG_SUBJECT : code,
                                          Message_WithSubject(msg, code, subject, text).c_str(), opts);
  if (!subject) Corrections_Track(from.c_str(), XML_Attr(msg, "id"), line);

  // 6. One pulse.
  Vibrate(1);
}

void Messages_Register() { Dispatch_OnElement("message", OnMessage); }
