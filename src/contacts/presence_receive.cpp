// Received presence: availability and status of contacts' resources,
// subscription events, and conference occupants with their notices.
#include <cstdio>
#include <cstring>
#include <string>

#include "contacts/contact_list.h"
#include "contacts/presence.h"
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

static const char* TextOf(const XMLNode* n) {
  return n && n->text ? n->text->c_str() : nullptr;
}

static const char* AttrOf(const XMLNode* n, const char* name) {
  return n ? XML_Get_Attr_Value(name, n->attr.get()) : nullptr;
}

// Shows a UTF-8 notice in an error box. A text that is not valid UTF-8 has
// already been reported by the conversion and shows no box.
static void ErrorBoxUtf8(const std::string& utf8) {
  if (auto ansi = convUTF8_to_ANSI_STR(utf8.c_str()))
    plat::ErrorBox(1, ansi->c_str());
}

void Process_Presence_Change(XMLNode* node) {
  if (!node) return;
  const char* from = AttrOf(node, "from");
  if (!from) return;

  uint8_t index = PRES_ONLINE;
  std::optional<std::string> status;
  if (const char* type = AttrOf(node, "type")) {
    index = GetPresenceIndex(type);
  } else {
    index = GetPresenceIndex(TextOf(XML_Get_Child_Node_By_Name(node, "show")));
    if (const char* st = TextOf(XML_Get_Child_Node_By_Name(node, "status")))
      status = st;
  }

  // A room refused the join: the reason goes in a box and on the room.
  if (XML_Get_Child_Node_By_Name_And_Attr(node, "x", "xmlns",
                                          "http://jabber.org/protocol/muc")) {
    const XMLNode* err = XML_Get_Child_Node_By_Name(node, "error");
    const char* text =
        err ? TextOf(XML_Get_Child_Node_By_Name(err, "text")) : nullptr;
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
    Contact* room = CList_FindContactByJID(from);
    if (!room) return;
    const char* nick = Get_Resource_Name_By_FullJID(from);
    if (!nick) nick = "";
    const XMLNode* item = XML_Get_Child_Node_By_Name(x, "item");
    std::string notice;

    if (index != PRES_UNAVAILABLE) {
      Resource* entry = CList_IsResourceInList(from);
      const char* aff = AttrOf(item, "affiliation");
      const char* role = AttrOf(item, "role");
      if (const char* rj = AttrOf(item, "jid")) real_jid = rj;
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
      const char* code = AttrOf(st, "code");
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
        const char* new_nick = AttrOf(item, "nick");
        NoticeAppend(notice, new_nick ? new_nick : "");
      }
      if (item) {
        NoticeAppend(notice,
                     AttrOf(XML_Get_Child_Node_By_Name(item, "actor"), "jid"));
        if (const XMLNode* reason = XML_Get_Child_Node_By_Name(item, "reason")) {
          NoticeAppend(notice, "; Reason: ");
          NoticeAppend(notice, TextOf(reason));
        }
      }
      ErrorBoxUtf8(notice);
      CList_AddSystemMessage(room->bare_jid.c_str(), index, notice.c_str());
      status = notice;
    }
  }

  Resource* r = CList_AddResourceWithPresence(
      from, index, status ? status->c_str() : nullptr);
  if (store_roles) CList_MUC_SetRole(from, new_aff, new_role);
  if (real_jid && r) {
    plat::SchedLock lock;
    r->real_jid = std::move(real_jid);
  }
}
