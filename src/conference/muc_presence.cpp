// Received presence of rooms and their occupants: join refusals, occupant
// notices (joined, changed status, changed role, left, removed), roles and
// real JIDs. Only a room the user joined counts: anyone can send a presence
// of these forms. Interface context.
#include "conference/muc_presence.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "contacts/presence.h"
#include "platform/platform.h"
#include "xml/xml_parser.h"

namespace {

constexpr char kMucNs[] = "http://jabber.org/protocol/muc";
constexpr char kMucUserNs[] = "http://jabber.org/protocol/muc#user";

// What an occupant's presence changes besides its line: roles, real JID.
struct OccupantUpdate {
  bool store_roles = false;
  uint8_t aff = 0, role = 0;
  std::optional<std::string> real_jid;
};

// A joined room refused a copy of the user's presence (an error without
// the join's <x/>, as both servers answer the invisible form): the user is
// still in the room, so no line changes; the reason goes on the room.
void CopyRefused(XMLNode* node, const char* from) {
  if (Contact* room = CList_FindContactByJID(from))
    CList_AddSystemMessage(room->bare_jid.c_str(), PRES_ERROR,
                           Presence_RefusalNotice(node).c_str());
}

// A room refused the join: the reason goes in a box, on the room and in
// the status.
void JoinRefused(XMLNode* node, PresenceInfo& in) {
  const XMLNode* err = XML_Get_Child_Node_By_Name(node, "error");
  const char* text = err ? XML_Text(XML_Get_Child_Node_By_Name(err, "text")) : nullptr;
  if (!text) return;
  in.status = text;
  Presence_ErrorBoxUtf8(*in.status);
  if (Contact* room = CList_FindContactByJID(in.from))
    CList_AddSystemMessage(room->bare_jid.c_str(), PRES_UNAVAILABLE, in.status->c_str());
}

void AppendJoinedAs(std::string& notice, const char* nick, const char* what,
                    const char* aff, const char* role) {
  Presence_NoticeAppend(notice, nick);
  Presence_NoticeAppend(notice, what);
  Presence_NoticeAppend(notice, aff ? aff : "");
  Presence_NoticeAppend(notice, " and ");
  Presence_NoticeAppend(notice, role ? role : "");
}

// An occupant present: joined, changed status or changed role.
void OccupantPresent(const Contact& room, const char* nick, const XMLNode* item,
                     const PresenceInfo& in, OccupantUpdate& up) {
  Resource* entry = CList_IsResourceInList(in.from);
  const char* aff = XML_Attr(item, "affiliation");
  const char* role = XML_Attr(item, "role");
  if (const char* rj = XML_Attr(item, "jid")) up.real_jid = rj;
  up.aff = GetAffRoleIndex(aff);
  up.role = GetAffRoleIndex(role);
  const bool present = entry && entry->presence != PRES_UNAVAILABLE;
  std::string notice;
  if (present && entry->affiliation == up.aff && entry->role == up.role) {
    Presence_NoticeAppend(notice, nick);
    Presence_NoticeAppend(notice, " changed status to ");
    Presence_NoticeAppend(notice, PRESENCES[in.index]);
    if (in.status) {
      Presence_NoticeAppend(notice, " (");
      Presence_NoticeAppend(notice, in.status->c_str());
      Presence_NoticeAppend(notice, ")");
    }
  } else if (present) {
    char nums[64];
    std::snprintf(nums, sizeof nums, " [%d->%d, %d->%d]", entry->affiliation, up.aff,
                  entry->role, up.role);
    AppendJoinedAs(notice, nick, " is now ", aff, role);
    Presence_NoticeAppend(notice, nums);
    up.store_roles = true;
  } else {
    AppendJoinedAs(notice, nick, " joined as ", aff, role);
    up.store_roles = true;
  }
  CList_AddSystemMessage(room.bare_jid.c_str(), PRES_ONLINE, notice.c_str());
}

// An occupant left: its roles go.
void OccupantLeft(const Contact& room, const char* nick, OccupantUpdate& up) {
  std::string notice;
  Presence_NoticeAppend(notice, nick);
  Presence_NoticeAppend(notice, " left us :(");
  CList_AddSystemMessage(room.bare_jid.c_str(), PRES_UNAVAILABLE, notice.c_str());
  up.aff = 0;
  up.role = 0;
  up.store_roles = true;
}

// A status code (kicked, banned, removed, renamed) with its actor and
// reason: a box, a note on the room, and the occupant's status.
void OccupantStatusCode(const Contact& room, const char* nick, const XMLNode* st,
                        const XMLNode* item, PresenceInfo& in) {
  const char* code = XML_Attr(st, "code");
  const char* what = " - [Unknown action]";
  if (code) {
    if (std::strcmp(code, "307") == 0) what = " was kicked! ";
    else if (std::strcmp(code, "301") == 0) what = " was BANNED! ";
    else if (std::strcmp(code, "322") == 0) what = " was kicked, because room became member-only!";
    else if (std::strcmp(code, "303") == 0) what = " is now known as ";
  }
  std::string notice;
  Presence_NoticeAppend(notice, nick);
  Presence_NoticeAppend(notice, what);
  if (code && std::strcmp(code, "303") == 0) {
    const char* new_nick = XML_Attr(item, "nick");
    Presence_NoticeAppend(notice, new_nick ? new_nick : "");
  }
  if (item) {
    Presence_NoticeAppend(notice, XML_Attr(XML_Get_Child_Node_By_Name(item, "actor"), "jid"));
    if (const XMLNode* reason = XML_Get_Child_Node_By_Name(item, "reason")) {
      Presence_NoticeAppend(notice, "; Reason: ");
      Presence_NoticeAppend(notice, XML_Text(reason));
    }
  }
  Presence_ErrorBoxUtf8(notice);
  CList_AddSystemMessage(room.bare_jid.c_str(), in.index, notice.c_str());
  in.status = notice;
}

// The muc#user part: the notices. False: not from a joined room in the
// list, and the presence is dropped.
bool OccupantNotices(XMLNode* x, PresenceInfo& in, OccupantUpdate& up) {
  Contact* room = MUC_IsJoined(in.from) ? CList_FindContactByJID(in.from) : nullptr;
  if (!room || !IsRoom(*room)) return false;
  const char* nick = Get_Resource_Name_By_FullJID(in.from);
  if (!nick) nick = "";
  const XMLNode* item = XML_Get_Child_Node_By_Name(x, "item");
  if (in.index != PRES_UNAVAILABLE)
    OccupantPresent(*room, nick, item, in, up);
  else
    OccupantLeft(*room, nick, up);
  if (const XMLNode* st = XML_Get_Child_Node_By_Name(x, "status"))
    OccupantStatusCode(*room, nick, st, item, in);
  return true;
}

}  // namespace

bool Muc_OnPresence(XMLNode* node, PresenceInfo& in) {
  // The first x of each namespace, in one walk over the children.
  bool join_echo = false;
  XMLNode* x = nullptr;
  for (XMLNode* c = node->subnode.get(); c && !(join_echo && x); c = c->next.get()) {
    if (c->name.view() != "x") continue;
    const char* ns = XML_Attr(c, "xmlns");
    if (!ns) continue;
    if (!join_echo && std::strcmp(ns, kMucNs) == 0) join_echo = true;
    else if (!x && std::strcmp(ns, kMucUserNs) == 0) x = c;
  }
  // A presence of no room (most) is passed on without looking for one.
  if (in.index == PRES_ERROR && !join_echo && MUC_IsJoined(in.from)) {
    CopyRefused(node, in.from);
    return true;
  }
  if (join_echo && MUC_IsJoined(in.from)) JoinRefused(node, in);
  if (!x && !join_echo) return false;  // not a room's: the list's own presence

  OccupantUpdate up;
  if (x && !OccupantNotices(x, in, up)) return true;
  Resource* r = CList_SetPresenceAndLog(in.from, in.index, in.status ? in.status->c_str() : nullptr);
  if (up.store_roles) CList_MUC_SetRole(in.from, up.aff, up.role);
  if (up.real_jid && r) {
    plat::SchedLock lock;
    r->Extra().real_jid = up.real_jid;
  }
  return true;
}
