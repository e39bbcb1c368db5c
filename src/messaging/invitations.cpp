// Invitations. One waits for its answer at a time; a newer one replaces it
// (the box of the older one answers for the newer, which is what is shown
// last).
#include "messaging/invitations.h"

#include <string>

#include "conference/muc.h"
#include "platform/platform.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

struct Invitation {
  std::string room, password;
};
Invitation g_pending;

void OnAnswer(int answer) {
  if (answer == 0 && !g_pending.room.empty())
    Disp_MUC_Enter_Dialog(g_pending.room, g_pending.password);
  g_pending = {};
}

std::string Text(const char* t) { return t ? t : ""; }

}  // namespace

bool Invitations_Take(const XMLNode* msg, const char* from_attr) {
  if (!from_attr) return false;
  std::string room, inviter, reason, password;
  if (const XMLNode* x = XML_Get_Child_With_Ns(msg, "x", "jabber:x:conference")) {
    room = Text(XML_Attr(x, "jid"));
    inviter = from_attr;
    reason = Text(XML_Attr(x, "reason"));
    password = Text(XML_Attr(x, "password"));
  } else if (const XMLNode* u = XML_Get_Child_With_Ns(msg, "x", "http://jabber.org/protocol/muc#user")) {
    const XMLNode* inv = XML_Get_Child_Node_By_Name(u, "invite");
    if (!inv) return false;
    std::string f = from_attr;
    room = f.substr(0, f.find('/'));
    inviter = Text(XML_Attr(inv, "from"));
    reason = Text(XML_Text(XML_Get_Child_Node_By_Name(inv, "reason")));
    password = Text(XML_Text(XML_Get_Child_Node_By_Name(u, "password")));
  } else {
    return false;
  }
  if (room.empty()) return true;  // an invitation to nowhere: nothing to offer
  g_pending = {room, password};
  std::string text = "Приглашение в " + room;
  if (!inviter.empty()) text += " от " + inviter;
  if (!reason.empty()) text += ": " + reason;
  text += ". Войти?";
  auto ansi = convUTF8_to_ANSI_STR(text.c_str());
  plat::YesNoBox(ansi ? ansi->c_str() : "?", OnAnswer);
  return true;
}

void Invitations_Reset() { g_pending = {}; }
