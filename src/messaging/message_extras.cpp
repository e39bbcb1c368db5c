// Receipts and chat states of incoming messages. A receipt is answered for
// chat and normal messages with an id (never for a room's or an error);
// a received receipt marks the user's line only when it comes from the
// line's addressee (SentLines_Mark). A chat state, or the composing event
// of an older client, is shown in the chat window's title; a message with
// a body ends the typing.
#include "messaging/message_extras.h"

#include <cstring>

#include "contacts/contact_list.h"
#include "core/session_hooks.h"
#include "messaging/carbons.h"
#include "messaging/chat_states.h"
#include "messaging/message_send.h"
#include "messaging/sent_lines.h"
#include "xml/xml_parser.h"

namespace {

const char kNsReceipts[] = "urn:xmpp:receipts";
const char kNsChatStates[] = "http://jabber.org/protocol/chatstates";

bool Is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// The state the message tells, or -1 when it tells none.
int StateOf(const XMLNode* msg) {
  for (const XMLNode* c = msg->subnode.get(); c; c = c->next.get()) {
    if (!Is(XML_Attr(c, "xmlns"), kNsChatStates)) continue;
    if (c->name == "composing") return PEER_COMPOSING;
    if (c->name == "paused") return PEER_PAUSED;
    return PEER_ACTIVE;  // active, inactive, gone
  }
  const XMLNode* x = XML_Get_Child_With_Ns(msg, "x", "jabber:x:event");
  if (x && !XML_Get_Child_Node_By_Name(msg, "body")) {
    if (XML_Get_Child_Node_By_Name(x, "composing")) return PEER_COMPOSING;
    if (XML_Get_Child_Node_By_Name(x, "id")) return PEER_ACTIVE;  // the cancellation
  }
  if (XML_Get_Child_Node_By_Name(msg, "body")) return PEER_ACTIVE;
  return -1;
}

}  // namespace

void Message_TakeExtras(const XMLNode* msg, const char* from_attr) {
  if (!msg || !from_attr) return;
  const char* type = XML_Attr(msg, "type");
  if (Is(type, "groupchat") || Is(type, "error")) return;
  const char* id = XML_Attr(msg, "id");
  if (id && XML_Get_Child_With_Ns(msg, "request", kNsReceipts) && !Carbons_InCopy())
    SendReceipt(from_attr, id);
  if (const XMLNode* r = XML_Get_Child_With_Ns(msg, "received", kNsReceipts))
    if (SentLines_Mark(from_attr, XML_Attr(r, "id"), MARK_DELIVERED)) SMART_REDRAW();
  int state = StateOf(msg);
  if (state < 0) return;
  uint8_t before = ChatStates_Of(from_attr);
  ChatStates_Seen(from_attr, static_cast<uint8_t>(state));
  if (before != state) SMART_REDRAW();
}
