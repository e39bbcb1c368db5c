// Received presence: availability and status of contacts' resources and
// subscription events. A room's presence goes to the room layer first
// (Presence_Room).
#include <cstring>
#include <string>
#include <string_view>

#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "contacts/presence.h"
#include "contacts/roster.h"
#include "core/dispatch.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

// The notice buffer of the phone: 512 bytes with the terminator.
constexpr size_t NOTICE_MAX = 511;

uint8_t GetPresenceIndex(const char* text) {
  if (!text) return PRES_ONLINE;
  for (int i = 0; i < PRES_COUNT; i++)
    if (std::strcmp(PRESENCES[i], text) == 0) return static_cast<uint8_t>(i);
  return PRES_ONLINE;
}

uint8_t GetAffRoleIndex(const char* text) {
  if (!text) return 0;
  for (int i = 0; i < 5; i++)
    if (std::strcmp(JABBER_AFFS[i], text) == 0) return static_cast<uint8_t>(i);
  for (int i = 0; i < 4; i++)
    if (std::strcmp(JABBER_ROLS[i], text) == 0) return static_cast<uint8_t>(i);
  return 0;
}

void Presence_NoticeAppend(std::string& notice, const char* text) {
  if (!text) return;
  size_t room = notice.size() < NOTICE_MAX ? NOTICE_MAX - notice.size() : 0;
  size_t n = std::strlen(text);
  if (n > room) {
    n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  }
  notice.append(text, n);
}

void Presence_ErrorBoxUtf8(const std::string& utf8) {
  if (auto ansi = convUTF8_to_ANSI_STR(utf8.c_str()))
    plat::ErrorBox(1, ansi->c_str());
}

std::string Presence_RefusalNotice(const XMLNode* node) {
  const XMLNode* err = XML_Get_Child_Node_By_Name(node, "error");
  const char* text = err ? XML_Text(XML_Get_Child_Node_By_Name(err, "text")) : nullptr;
  std::string notice = "Presence refused";
  if (text) {
    notice += ": ";
    Presence_NoticeAppend(notice, text);
  } else if (err && err->subnode) {
    notice += ": ";
    Presence_NoticeAppend(notice, err->subnode->name.c_str());
  }
  return notice;
}

bool (*Presence_Room)(XMLNode* presence, PresenceInfo& in) = nullptr;

namespace {

// The sender and the type of a presence, in one walk over its attributes.
struct Head {
  const char* from = nullptr;
  const char* type = nullptr;
};

Head ReadHead(const XMLNode* node) {
  static constexpr std::string_view kNames[] = {"from", "type"};
  const char* v[2];
  XML_Get_Attr_Values(node->attr.get(), kNames, v);
  return Head{v[0], v[1]};
}

// A presence error addressed to the user (no sender, or the own account)
// refuses the user's last broadcast: both servers answer the invisible form
// so. The box tells why, and the own state goes back to the presence the
// server still shows.
bool OwnBroadcastRefused(XMLNode* node, const char* from, const char* type) {
  if (!type || std::strcmp(type, "error") != 0) return false;
  if (from && stricmp(from, My_JID.c_str()) != 0 && stricmp(from, My_JID_full.c_str()) != 0)
    return false;
  {
    plat::SchedLock lock;
    My_Presence = Presence_BeforeLast;
  }
  Presence_ErrorBoxUtf8(Presence_RefusalNotice(node));
  return true;
}

// The kind from the type, else from the show; the status only without a
// type. The first show and the first status count, found in one walk.
PresenceInfo ReadPresence(XMLNode* node, const char* from, const char* type) {
  PresenceInfo in{from, PRES_ONLINE, std::nullopt};
  if (type) {
    in.index = GetPresenceIndex(type);
    return in;
  }
  static constexpr std::string_view kNames[] = {"show", "status"};
  XMLNode* child[2];
  XML_Get_Children(node, kNames, child);
  in.index = GetPresenceIndex(XML_Text(child[0]));
  if (const char* st = XML_Text(child[1]))  // the tree outlives the handlers
    in.status.SetBorrowed(st, std::strlen(st));
  return in;
}

// A subscription request gets a line to stand on until the user answers
// it (a party not in the list gets a contact under "No group", named by
// the nick it gives), and the user is told at once, once a request.
void SubscriptionRequest(XMLNode* node, const PresenceInfo& in) {
  std::string_view f(in.from);
  std::string bare(f.substr(0, f.find('/')));
  const char* nick = XML_Text(XML_Get_Child_Node_By_Name_And_Attr(
      node, "nick", "xmlns", "http://jabber.org/protocol/nick"));
  if (!CList_FindContactByJID(in.from)) Roster_AddToList(bare.c_str(), nick, SUBSCR_NONE, 0, 0);
  const Resource* before = CList_IsResourceInList(in.from);
  const bool told_before = before && before->presence == PRES_SUBSCRIBE;
  Resource* r = CList_SetPresenceAndLog(in.from, in.index, in.status ? in.status->c_str() : nullptr);
  if (r && !told_before && roster_hooks.request) {
    str2lower(bare);
    roster_hooks.request(bare.c_str(), nick);
  }
}

// A resource's availability and status.
void ResourcePresence(const PresenceInfo& in) {
  CList_SetPresenceAndLog(in.from, in.index, in.status ? in.status->c_str() : nullptr);
}

}  // namespace

namespace {

void PresenceChange(XMLNode* node, const Head& h) {
  if (OwnBroadcastRefused(node, h.from, h.type)) return;
  if (!h.from) return;
  PresenceInfo in = ReadPresence(node, h.from, h.type);
  if (Presence_Room && Presence_Room(node, in)) return;
  if (in.index == PRES_SUBSCRIBE)
    SubscriptionRequest(node, in);
  else
    ResourcePresence(in);
}

bool OnPresence(XMLNode* node) {
  const Head h = ReadHead(node);
  if (Presence_Seen) Presence_Seen(node, h.from, h.type);
  PresenceChange(node, h);
  return false;
}

}  // namespace

void Process_Presence_Change(XMLNode* node) {
  if (node) PresenceChange(node, ReadHead(node));
}

void Presence_Register() { Dispatch_OnElement("presence", OnPresence); }
