// Carbons. A wrapper counts only from the user's own bare JID: anyone else
// could otherwise put words in the user's mouth or in a contact's (a forged
// copy is dropped whole). Copies of room messages and copies the sender
// marked private are dropped too.
#include "messaging/carbons.h"

#include <cstring>
#include <string>

#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "messaging/messages.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

const char kNsCarbons[] = "urn:xmpp:carbons:2";
const char kNsForward[] = "urn:xmpp:forward:0";

bool g_in_copy = false;

bool Is(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

bool Carbons_InCopy() { return g_in_copy; }

bool Carbons_Take(const XMLNode* msg) {
  const XMLNode* sent = XML_Get_Child_With_Ns(msg, "sent", kNsCarbons);
  const XMLNode* received = XML_Get_Child_With_Ns(msg, "received", kNsCarbons);
  if (!sent && !received) return false;
  const char* from = XML_Attr(msg, "from");
  if (!from || stricmp(from, My_JID.c_str()) != 0) return true;  // forged
  const XMLNode* fwd = XML_Get_Child_With_Ns(sent ? sent : received, "forwarded", kNsForward);
  XMLNode* inner = XML_Get_Child_Node_By_Name(fwd, "message");
  if (!inner) return true;
  if (Is(XML_Attr(inner, "type"), "groupchat") || Is(XML_Attr(inner, "type"), "error")) return true;
  if (XML_Get_Child_With_Ns(inner, "private", kNsCarbons)) return true;
  if (received) {
    g_in_copy = true;
    Process_Incoming_Message(inner);
    g_in_copy = false;
    return true;
  }
  // A sent copy: the user's own line with the recipient.
  const char* to = XML_Attr(inner, "to");
  const char* body = XML_Text(XML_Get_Child_Node_By_Name(inner, "body"));
  if (!to || !body || !*body) return true;
  Conversation_ContactFor(to);
  CList_AddMessage(to, LOG_OWN, body);
  SMART_REDRAW();
  return true;
}
