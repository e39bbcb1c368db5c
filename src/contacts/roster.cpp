// The roster: the query, the fill that builds contacts and group headers,
// and the pushes that change contacts afterwards.
#include "contacts/roster.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "contacts/roster_store.h"
#include "core/dispatch.h"
#include "core/iq.h"
#include "core/login.h"
#include "core/send_queue.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "xml/stanza.h"
#include "xml/xml_parser.h"

namespace {
// The roster was asked for with a version kept on the drive.
bool asked_with_version = false;
}  // namespace

// Group ids share their byte with the room bit: ids 1..127 only.
constexpr int MAX_GROUP_ID = 127;

uint8_t GetSubscrType(const char* value) {
  if (!value) return SUBSCR_NONE;
  if (std::strcmp(value, "none") == 0) return SUBSCR_NONE;
  if (std::strcmp(value, "to") == 0) return SUBSCR_TO;
  if (std::strcmp(value, "from") == 0) return SUBSCR_FROM;
  if (std::strcmp(value, "both") == 0) return SUBSCR_BOTH;
  return SUBSCR_NONE;
}

void Send_Roster_Query() {
  SendIq(nullptr, "get", rost_id, "jabber:iq:roster", nullptr);
  plat::SchedLock lock;
  logmsg_set("Send roster Q");
}

void Send_Roster_Query_Versioned(const std::string& ver) {
  SendAnswer(StanzaText("<iq type='get' id='%s' from='%s'>\r\n"
                        "<query xmlns='jabber:iq:roster' ver='%s'/>\r\n</iq>",
                        {rost_id, My_JID_full, ver}));
  plat::SchedLock lock;
  logmsg_set("Send roster Q");
}

// The roster groups by name for one fill: the id of the first group of
// each name after position 0 ("No group" itself, so a roster group of that
// name gets one group of its own), and the id the next group added gets.
// Only the fill adds groups meanwhile.
struct FillGroups {
  std::unordered_map<std::string_view, int> ids;  // views of the groups' own names
  int next_id = 0;
  FillGroups() {
    for (const Group* p = GR_ROOT.get(); p; p = p->next.get(), next_id++)
      if (next_id > 0) ids.emplace(p->name, next_id);
  }
};

// The id of the group named by an item's first group element, found among
// the roster groups or added while ids remain. -1 when the item names a
// group that gets no id; 0 without a named group.
static int ItemGroupId(const XMLNode* item, FillGroups& groups) {
  const XMLNode* g = XML_Get_Child_Node_By_Name(item, "group");
  if (!g || !g->text) return 0;
  if (auto it = groups.ids.find(g->text.view()); it != groups.ids.end()) return it->second;
  if (groups.next_id > MAX_GROUP_ID || !GR_ROOT) return -1;
  const int id = AddGroup(g->text.c_str());
  if (const Group* added = GetGroupByID(id)) groups.ids.emplace(added->name, id);
  groups.next_id = id + 1;
  return id;
}

// A group header line for a group id that names a group; null otherwise.
static std::unique_ptr<Contact> MakeGroupHeader(uint8_t group_id) {
  const Group* g = GetGroupByID(group_id);
  if (!g) return nullptr;
  auto c = std::make_unique<Contact>();
  c->bare_jid = g->name;
  c->display_name = g->name;
  c->subscr = SUBSCR_BOTH;
  c->ask = 0;
  c->group_id = group_id;
  c->shown = 1;
  auto r = std::make_unique<Resource>();
  r->kind = ENTRY_GROUP;
  r->presence = PRES_ONLINE;
  c->resources = std::move(r);
  c->res_count = 1;
  return c;
}

// One pass after the head: a header goes before each run of one group.
// A run that begins with its header already (a later roster result) keeps
// it. O(contacts). The interface context alone changes the list, so the
// walk needs no lock; each link takes it.
static void InsertGroupHeaders() {
  if (!cltop) return;
  int kept = -1;  // no id kept yet: the first contact is a change
  Contact* prev = cltop.get();
  while (prev->next) {
    Contact* c = prev->next.get();
    if (c->group_id != kept) {
      kept = c->group_id;
      if (!CList_isGroup(c)) {
        if (auto h = MakeGroupHeader(c->group_id)) CList_InsertAfter(prev, std::move(h));
      }
    }
    prev = c;
  }
}

// Moves c directly after the header of group_id, making the header at the
// end of the list when the group has none yet. O(contacts) for the unlink.
static void MoveUnderGroup(Contact* c, uint8_t group_id) {
  if (!cltop || cltop.get() == c) return;  // the head keeps its place
  Contact* prev = cltop.get();
  while (prev->next && prev->next.get() != c) prev = prev->next.get();
  if (!prev->next) return;
  std::unique_ptr<Contact> own = CList_UnlinkAfter(prev);
  own->group_id = group_id;

  // The header leads its group after a roster fill; otherwise the first
  // header of the group anywhere.
  Contact* header = CList_FirstOfGroup(group_id);
  if (header && !CList_isGroup(header)) {
    header = nullptr;
    for (Contact* p = cltop->next.get(); p && !header; p = p->next.get())
      if (p->group_id == group_id && CList_isGroup(p)) header = p;
  }
  if (!header) {
    Contact* last = cltop.get();
    while (last->next) last = last->next.get();
    auto h = MakeGroupHeader(group_id);
    if (!h) {  // no such group: back to the end of the list
      CList_InsertAfter(last, std::move(own));
      return;
    }
    header = h.get();
    CList_InsertAfter(last, std::move(h));
  }
  CList_InsertAfter(header, std::move(own));
}

void FillRoster(XMLNode* first_item) {
  FillGroups groups;
  std::string j;  // the item's JID, lowered by CList_AddContact; one buffer for all
  for (XMLNode* item = first_item; item; item = item->next.get()) {
    // jid, name, subscription, ask: in one walk over the item's attributes.
    static constexpr std::string_view kNames[] = {"jid", "name", "subscription", "ask"};
    const char* at[4];
    XML_Get_Attr_Values(item->attr.get(), kNames, at);
    const char* jid = at[0];
    if (!jid) continue;
    const char* name = at[1];
    uint8_t subscr = GetSubscrType(at[2]);
    const char* ask_v = at[3];
    uint8_t ask = ask_v && std::strcmp(ask_v, "subscribe") == 0 ? 1 : 0;
    int id = ItemGroupId(item, groups);
    uint8_t group = id > 0 ? static_cast<uint8_t>(id) : 0;
    // An item already in the list (a repeated result, the same JID twice)
    // updates its contact: one entry per contact.
    j.assign(jid);
    bool added = false;
    Contact* c = CList_FindOrAddRosterContact(j, name, subscr, ask, group, &added);
    if (!added) {
      CList_ChangeContactParams(c, name, subscr, ask, c->group_id);
      if (group != c->group_id) CList_MoveToGroup(c, group);
    }
  }
  InsertGroupHeaders();
}

// Whether any contact but the head and headers is in group_id. O(contacts).
static bool GroupHasContacts(uint8_t group_id) {
  if (!cltop) return false;
  for (const Contact* p = cltop->next.get(); p; p = p->next.get())
    if (p->group_id == group_id && !CList_isGroup(p)) return true;
  return false;
}

Contact* Roster_AddToList(const char* jid, const char* name, uint8_t subscr, uint8_t ask,
                          uint8_t group_id) {
  if (!jid) return nullptr;
  if (cltop && !(group_id & kRoomGroupBit)) {
    // The contact goes after the first of its group: make that its header.
    Contact* first = CList_FirstOfGroup(group_id);
    if (!first || !CList_isGroup(first)) {
      Contact* prev = cltop.get();
      while (prev->next && prev->next.get() != first) prev = prev->next.get();
      if (auto h = MakeGroupHeader(group_id)) CList_InsertAfter(prev, std::move(h));
    }
  }
  std::string j = jid;
  return CList_AddContact(j, name, subscr, ask, group_id);
}

// The header of a group that no contact is left in goes too.
static void RemoveEmptyHeader(uint8_t group) {
  if ((group & kRoomGroupBit) || GroupHasContacts(group)) return;
  for (Contact* p = cltop ? cltop->next.get() : nullptr; p; p = p->next.get())
    if (p->group_id == group && CList_isGroup(p)) {
      CList_RemoveContact(p);
      return;
    }
}

void Roster_RemoveFromList(Contact* c) {
  if (!c || c == cltop.get() || CList_isGroup(c)) return;
  const uint8_t group = c->group_id;
  if (CList_RemoveContact(c)) RemoveEmptyHeader(group);
}

void ChangeRoster(XMLNode* first_item) {
  for (XMLNode* item = first_item; item; item = item->next.get()) {
    const char* jid = XML_Get_Attr_Value("jid", item->attr.get());
    if (!jid) continue;
    const char* subscr_v = XML_Get_Attr_Value("subscription", item->attr.get());
    uint8_t subscr = GetSubscrType(subscr_v);
    const char* name = XML_Get_Attr_Value("name", item->attr.get());
    const char* ask_v = XML_Get_Attr_Value("ask", item->attr.get());
    uint8_t ask = ask_v && std::strcmp(ask_v, "subscribe") == 0 ? 1 : 0;

    // Removed from the roster (here or on another device): the contact goes
    // with its entries.
    if (subscr_v && std::strcmp(subscr_v, "remove") == 0) {
      Roster_RemoveFromList(CList_FindRosterContact(jid));
      continue;
    }

    Contact* c = CList_FindContactByJID(jid);
    FillGroups groups;  // a push is an item or two: the groups as they are now
    if (!c) {  // added here or on another device
      int id = ItemGroupId(item, groups);
      Roster_AddToList(jid, name, subscr, ask, id > 0 ? static_cast<uint8_t>(id) : 0);
      continue;
    }
    if (CList_isGroup(c)) continue;

    // A push carries the whole item: the contact goes under the header of
    // the group it names, or of "No group" when it names none. The head
    // (the user's own entry) and rooms keep their places.
    uint8_t group = c->group_id;
    if (c != cltop.get() && !IsRoom(*c)) {
      int id = ItemGroupId(item, groups);
      group = id > 0 ? static_cast<uint8_t>(id) : 0;
    }
    CList_ChangeContactParams(c, name, subscr, ask, c->group_id);
    if (group != c->group_id) {
      const uint8_t old = c->group_id;
      MoveUnderGroup(c, group);
      RemoveEmptyHeader(old);
    }
  }
}

void Roster_OnLoggedIn() {
  if (!cltop) {
    std::string me = My_JID;
    CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
    // With roster versioning the server is told the version kept on the
    // drive ("" when none), and answers nothing when it is still current.
    if (Login_RosterVersioningOffered()) {
      std::string ver = RosterStore_Version(My_JID).value_or("");
      asked_with_version = !ver.empty();
      plat::RunInWorker([ver] { Send_Roster_Query_Versioned(ver); });
    } else {
      asked_with_version = false;
      plat::RunInWorker([] { Send_Roster_Query(); });
    }
  } else {
    // A reconnect within the same run keeps the list.
    plat::RunInWorker([] { Send_Initial_Presence_Helper(); });
  }
}

namespace {

const char kNsRoster[] = "jabber:iq:roster";

void OnRosterResult(const char*, const char*, XMLNode* iq) {
  if (XMLNode* q = XML_Get_Child_With_Ns(iq, "query", kNsRoster)) {
    FillRoster(q->subnode.get());
    if (Login_RosterVersioningOffered())
      RosterStore_SaveResult(My_JID, XML_Attr(q, "ver"), q->subnode.get());
    plat::TimerStart(&TMR_Send_Presence, plat::TICKS_PER_SECOND, Send_Presence_MMIStub);
  } else if (asked_with_version && !iq->subnode) {
    // The version kept is current: the list comes from the drive.
    asked_with_version = false;
    if (!RosterStore_Fill(My_JID)) {
      plat::RunInWorker([] { Send_Roster_Query_Versioned(""); });
      return;
    }
    plat::TimerStart(&TMR_Send_Presence, plat::TICKS_PER_SECOND, Send_Presence_MMIStub);
  }
}

// The router lets only the own account's pushes through. Each is
// acknowledged with an empty result, as the server expects of every
// resource it pushes to.
void OnRosterPush(const char* from, const char* id, XMLNode* iq) {
  XMLNode* q = XML_Get_Child_Node_By_Name(iq, "query");
  ChangeRoster(q->subnode.get());
  RosterStore_ApplyPush(My_JID, XML_Attr(q, "ver"), q->subnode.get());
  Send_Empty_Result(from, id);
}

}  // namespace

void RosterManage_Register();

void Roster_Register() {
  RosterManage_Register();
  Dispatch_OnIqResult(rost_id, OnRosterResult);
  Dispatch_OnIqSet(kNsRoster, OnRosterPush);
}
