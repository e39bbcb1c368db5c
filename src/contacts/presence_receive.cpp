// Received presence: availability and status of contacts' resources,
// subscription events, and conference occupants with their notices.
#include <cstdio>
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

// Appends as much of text as keeps the notice within the buffer, cut at a
// UTF-8 character boundary.
static void NoticeAppend(std::string& notice, const char* text) {
  if (!text) return;
  size_t room = notice.size() < NOTICE_MAX ? NOTICE_MAX - notice.size() : 0;
  size_t n = std::strlen(text);
  if (n > room) {
    n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  }
  notice.append(text, n);
}

// Shows a UTF-8 notice in an error box. A text that is not valid UTF-8 has
// already been reported by the conversion and shows no box.
static void ErrorBoxUtf8(const std::string& utf8) {
  if (auto ansi = convUTF8_to_ANSI_STR(utf8.c_str()))
    plat::ErrorBox(1, ansi->c_str());
}

// A room the user joined: the room part of from (up to the "/") is the room
// part of one of the joined rooms, letter case aside. Copies the list of
// joined rooms, so it costs their number.
static bool FromJoinedRoom(const char* from) {
  if (!Presence_JoinedRooms) return false;
  std::string_view f(from);
  std::string room(f.substr(0, f.find('/')));
  for (const std::string& joined : Presence_JoinedRooms())
    if (stricmp(joined.substr(0, joined.find('/')).c_str(), room.c_str()) == 0) return true;
  return false;
}

// "Presence refused" with the error's text, else its condition.
static std::string RefusalNotice(const XMLNode* node) {
  const XMLNode* err = XML_Get_Child_Node_By_Name(node, "error");
  const char* text = err ? XML_Text(XML_Get_Child_Node_By_Name(err, "text")) : nullptr;
  std::string notice = "Presence refused";
  if (text) {
    notice += ": ";
    NoticeAppend(notice, text);
  } else if (err && err->subnode) {
    notice += ": ";
    NoticeAppend(notice, err->subnode->name.c_str());
  }
  return notice;
}

// A presence error addressed to the user (no sender, or the own account)
// refuses the user's last broadcast: both servers answer the invisible form
// so. The box tells why, and the own state goes back to the presence the
// server still shows.
static bool OwnBroadcastRefused(XMLNode* node, const char* from) {
  const char* type = XML_Attr(node, "type");
  if (!type || std::strcmp(type, "error") != 0) return false;
  if (from && stricmp(from, My_JID.c_str()) != 0 && stricmp(from, My_JID_full.c_str()) != 0)
    return false;
  {
    plat::SchedLock lock;
    My_Presence = Presence_BeforeLast;
  }
  ErrorBoxUtf8(RefusalNotice(node));
  return true;
}

void Process_Presence_Change(XMLNode* node) {
  if (!node) return;
  const char* from = XML_Attr(node, "from");
  if (OwnBroadcastRefused(node, from)) return;
  if (!from) return;

  uint8_t index = PRES_ONLINE;
  std::optional<std::string> status;
  if (const char* type = XML_Attr(node, "type")) {
    index = GetPresenceIndex(type);
  } else {
    index = GetPresenceIndex(XML_Text(XML_Get_Child_Node_By_Name(node, "show")));
    if (const char* st = XML_Text(XML_Get_Child_Node_By_Name(node, "status")))
      status = st;
  }

  const bool join_echo = XML_Get_Child_Node_By_Name_And_Attr(
                             node, "x", "xmlns", "http://jabber.org/protocol/muc") != nullptr;
  // A joined room refused a copy of the user's presence (an error without
  // the join's <x/>, as both servers answer the invisible form): the user is
  // still in the room, so no line changes; the reason goes on the room.
  if (index == PRES_ERROR && !join_echo && FromJoinedRoom(from)) {
    if (Contact* room = CList_FindContactByJID(from)) {
      CList_AddSystemMessage(room->bare_jid.c_str(), PRES_ERROR, RefusalNotice(node).c_str());
    }
    return;
  }

  // A room refused the join: the reason goes in a box and on the room. Only
  // a room the user joined may raise the box.
  if (join_echo && FromJoinedRoom(from)) {
    const XMLNode* err = XML_Get_Child_Node_By_Name(node, "error");
    const char* text =
        err ? XML_Text(XML_Get_Child_Node_By_Name(err, "text")) : nullptr;
    if (text) {
      status = text;
      ErrorBoxUtf8(*status);
      if (Contact* room = CList_FindContactByJID(from))
        CList_AddSystemMessage(room->bare_jid.c_str(), PRES_UNAVAILABLE,
                               status->c_str());
    }
  }

  bool store_roles = false;
  uint8_t new_aff = 0, new_role = 0;
  std::optional<std::string> real_jid;

  XMLNode* x = XML_Get_Child_Node_By_Name_And_Attr(
      node, "x", "xmlns", "http://jabber.org/protocol/muc#user");
  if (x) {
    // Occupant notices count only from a room the user joined (and is in
    // the list): anyone can send a presence of that form.
    Contact* room = FromJoinedRoom(from) ? CList_FindContactByJID(from) : nullptr;
    if (!room || !(room->group_id & 0x80)) return;
    const char* nick = Get_Resource_Name_By_FullJID(from);
    if (!nick) nick = "";
    const XMLNode* item = XML_Get_Child_Node_By_Name(x, "item");
    std::string notice;

    if (index != PRES_UNAVAILABLE) {
      Resource* entry = CList_IsResourceInList(from);
      const char* aff = XML_Attr(item, "affiliation");
      const char* role = XML_Attr(item, "role");
      if (const char* rj = XML_Attr(item, "jid")) real_jid = rj;
      new_aff = GetAffRoleIndex(aff);
      new_role = GetAffRoleIndex(role);
      if (entry && entry->presence != PRES_UNAVAILABLE &&
          entry->affiliation == new_aff && entry->role == new_role) {
        NoticeAppend(notice, nick);
        NoticeAppend(notice, " changed status to ");
        NoticeAppend(notice, PRESENCES[index]);
        if (status) {
          NoticeAppend(notice, " (");
          NoticeAppend(notice, status->c_str());
          NoticeAppend(notice, ")");
        }
      } else if (entry && entry->presence != PRES_UNAVAILABLE) {
        char nums[64];
        std::snprintf(nums, sizeof nums, " [%d->%d, %d->%d]",
                      entry->affiliation, new_aff, entry->role, new_role);
        NoticeAppend(notice, nick);
        NoticeAppend(notice, " is now ");
        NoticeAppend(notice, aff ? aff : "");
        NoticeAppend(notice, " and ");
        NoticeAppend(notice, role ? role : "");
        NoticeAppend(notice, nums);
        store_roles = true;
      } else {
        NoticeAppend(notice, nick);
        NoticeAppend(notice, " joined as ");
        NoticeAppend(notice, aff ? aff : "");
        NoticeAppend(notice, " and ");
        NoticeAppend(notice, role ? role : "");
        store_roles = true;
      }
      CList_AddSystemMessage(room->bare_jid.c_str(), PRES_ONLINE,
                             notice.c_str());
    } else {
      NoticeAppend(notice, nick);
      NoticeAppend(notice, " left us :(");
      CList_AddSystemMessage(room->bare_jid.c_str(), PRES_UNAVAILABLE,
                             notice.c_str());
      new_aff = 0;
      new_role = 0;
      store_roles = true;
    }

    if (const XMLNode* st = XML_Get_Child_Node_By_Name(x, "status")) {
      const char* code = XML_Attr(st, "code");
      const char* what = " - [Unknown action]";
      if (code) {
        if (std::strcmp(code, "307") == 0) what = " was kicked! ";
        else if (std::strcmp(code, "301") == 0) what = " was BANNED! ";
        else if (std::strcmp(code, "322") == 0)
          what = " was kicked, because room became member-only!";
        else if (std::strcmp(code, "303") == 0) what = " is now known as ";
      }
      notice.clear();
      NoticeAppend(notice, nick);
      NoticeAppend(notice, what);
      if (code && std::strcmp(code, "303") == 0) {
        const char* new_nick = XML_Attr(item, "nick");
        NoticeAppend(notice, new_nick ? new_nick : "");
      }
      if (item) {
        NoticeAppend(notice,
                     XML_Attr(XML_Get_Child_Node_By_Name(item, "actor"), "jid"));
        if (const XMLNode* reason = XML_Get_Child_Node_By_Name(item, "reason")) {
          NoticeAppend(notice, "; Reason: ");
          NoticeAppend(notice, XML_Text(reason));
        }
      }
      ErrorBoxUtf8(notice);
      CList_AddSystemMessage(room->bare_jid.c_str(), index, notice.c_str());
      status = notice;
    }
  }

  // A subscription request gets a line to stand on until the user answers
  // it (a party not in the list gets a contact under "No group", named by
  // the nick it gives), and the user is told at once, once a request.
  const bool request = index == PRES_SUBSCRIBE && !x && !join_echo;
  const char* nick = nullptr;
  bool told_before = false;
  std::string bare;
  if (request) {
    std::string_view f(from);
    bare = std::string(f.substr(0, f.find('/')));
    nick = XML_Text(XML_Get_Child_Node_By_Name_And_Attr(node, "nick", "xmlns",
                                                        "http://jabber.org/protocol/nick"));
    if (!CList_FindContactByJID(from)) Roster_AddToList(bare.c_str(), nick, SUBSCR_NONE, 0, 0);
    const Resource* before = CList_IsResourceInList(from);
    told_before = before && before->presence == PRES_SUBSCRIBE;
  }

  Resource* r = CList_SetPresenceAndLog(from, index, status ? status->c_str() : nullptr);
  if (request && r && !told_before && roster_hooks.request) {
    str2lower(bare);
    roster_hooks.request(bare.c_str(), nick);
  }
  if (store_roles) CList_MUC_SetRole(from, new_aff, new_role);
  if (real_jid && r) {
    plat::SchedLock lock;
    r->Extra().real_jid = real_jid;
  }
}

static bool OnPresence(XMLNode* node) {
  if (Presence_Seen) Presence_Seen(node);
  Process_Presence_Change(node);
  return false;
}

void Presence_Register() { Dispatch_OnElement("presence", OnPresence); }
