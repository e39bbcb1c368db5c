// The contact list: records, code tables, lookups, adding contacts and
// resources, status changes and tear-down.
//
// Lookups are linear walks: O(contacts) for a contact, plus O(resources of
// that contact) for an entry. Chains are released iteratively.
#include "contacts/contact_list.h"

#include <cstring>

#include "platform/platform.h"
#include "queries/info.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

const char* const PRESENCES[PRES_COUNT] = {
    "online",      "chat",        "away",      "xa",
    "dnd",         "invisible",   "unavailable", "error",
    "subscribe",   "subscribed",  "unsubscribe", "unsubscribed"};
const char* const JABBER_AFFS[5] = {"none", "outcast", "member", "admin",
                                    "owner"};
const char* const JABBER_ROLS[4] = {"none", "visitor", "participant",
                                    "moderator"};

std::unique_ptr<Contact> cltop;
int32_t NContacts = 0;
uint8_t Display_Offline = 1;
int32_t CursorPos = 1;
int32_t Active_page = 1;
int32_t N_cont_disp = 0;
int32_t N_Disp_Contacts = 0;
Resource* ActiveContact = nullptr;

// ---------------------------------------------------------------------------
// Records: each destructor unlinks its successors one at a time so that a
// long chain never recurses.

LogMessage::~LogMessage() {
  auto n = std::move(next);
  while (n) n = std::move(n->next);
}

Resource::~Resource() {
  auto n = std::move(next);
  while (n) n = std::move(n->next);
}

Contact::~Contact() {
  auto n = std::move(next);
  while (n) n = std::move(n->next);
}

// ---------------------------------------------------------------------------
// Lookups

const char* Get_Resource_Name_By_FullJID(const char* jid) {
  if (!jid) return nullptr;
  const char* slash = std::strchr(jid, '/');
  return slash ? slash + 1 : nullptr;
}

// True when jid begins with bare (letter case aside) and the match ends at a
// slash or at the end of jid, so that a shorter name never captures a longer
// JID (a group "work" and workmate@a.example).
static bool JidHasBare(const char* jid, const std::string& bare) {
  size_t n = bare.size();
  // strnicmp reports a difference when jid ends first, so jid[n] exists.
  if (strnicmp(jid, bare.c_str(), n) != 0) return false;
  return jid[n] == '/' || jid[n] == '\0';
}

// The walk itself, for callers that already hold the lock.
static Contact* FindContactUnlocked(const char* jid) {
  for (Contact* c = cltop.get(); c; c = c->next.get())
    if (JidHasBare(jid, c->bare_jid)) return c;
  return nullptr;
}

Contact* CList_FindContactByJID(const char* jid) {
  if (!jid) return nullptr;
  plat::SchedLock lock;
  return FindContactUnlocked(jid);
}

Resource* CList_IsResourceInList(const char* jid) {
  if (!jid) return nullptr;
  Contact* c = CList_FindContactByJID(jid);
  if (!c) return nullptr;
  plat::SchedLock lock;
  for (Resource* r = c->resources.get(); r; r = r->next.get())
    if (stricmp(r->jid.c_str(), jid) == 0) return r;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Adding

Contact* CList_AddContact(std::string& jid, const char* name, uint8_t subscr,
                          uint8_t ask, uint8_t group_id) {
  str2lower(jid);

  auto c = std::make_unique<Contact>();
  c->display_name = name ? std::string(name) : jid;
  c->bare_jid = jid;
  c->subscr = subscr;
  c->ask = ask;
  c->group_id = group_id;
  c->shown = 1;

  auto r = std::make_unique<Resource>();
  r->jid = jid;
  if (group_id & 0x80) {
    r->kind = ENTRY_ROOM;
    r->presence = PRES_ONLINE;
    plat::ShowMSG(1, A1251("Conference created OK"));
  } else {
    r->kind = jid.find('@') != std::string::npos ? ENTRY_BARE : ENTRY_SERVICE;
    r->presence = PRES_UNAVAILABLE;
  }
  c->resources = std::move(r);
  c->res_count = 1;

  Contact* added = c.get();
  {
    plat::SchedLock lock;
    if (!cltop) {
      cltop = std::move(c);
    } else {
      // The head is never compared: stop at the first following contact of
      // the same group, or at the last one, and link in after it.
      Contact* p = cltop.get();
      while (p->next) {
        p = p->next.get();
        if (p->group_id == group_id) break;
      }
      c->next = std::move(p->next);
      p->next = std::move(c);
    }
    NContacts++;
  }
  CursorPos = 1;
  Active_page = 1;
  return added;
}

void CList_ChangeContactParams(Contact* c, const char* name, uint8_t subscr,
                               uint8_t ask, uint8_t group_id) {
  if (!c) return;
  c->display_name = name ? std::string(name) : c->bare_jid;
  c->subscr = subscr;
  c->ask = ask;
  c->group_id = group_id;
}

Resource* CList_AddResourceWithPresence(const char* jid, uint8_t presence,
                                        const char* status_text) {
  if (!jid) return nullptr;
  if (Resource* r = CList_IsResourceInList(jid)) {
    CList_Ch_Status(r, presence, status_text);
    return r;
  }

  Resource* added = nullptr;
  {
    plat::SchedLock lock;
    Contact* c = FindContactUnlocked(jid);
    if (!c) {
      CursorPos = 1;
      Active_page = 1;
      return nullptr;
    }
    auto r = std::make_unique<Resource>();
    if (const char* res = Get_Resource_Name_By_FullJID(jid)) r->resource = res;
    r->jid = jid;
    if (status_text) r->status_text = status_text;
    r->presence = presence;
    bool room = c->resources && c->resources->kind == ENTRY_ROOM;
    r->kind = room ? ENTRY_OCCUPANT : ENTRY_RESOURCE;
    added = r.get();

    // The placeholder gives way to the first real resource unless it holds
    // unread lines.
    if (c->resources && c->resources->kind == ENTRY_BARE &&
        c->resources->unread == 0) {
      auto old = std::move(c->resources);
      c->resources = std::move(old->next);
      // The cursor line drawn last must not point at a freed entry.
      if (ActiveContact == old.get()) ActiveContact = added;
      old.reset();
      c->res_count--;
      NContacts--;
    }

    std::unique_ptr<Resource>* tail = &c->resources;
    while (*tail) tail = &(*tail)->next;
    *tail = std::move(r);
    c->res_count++;
    NContacts++;
    CursorPos = 1;
    Active_page = 1;
  }
  CList_AddSystemMessage(added->jid.c_str(), presence,
                         added->status_text ? added->status_text->c_str()
                                            : nullptr);
  return added;
}

void CList_Ch_Status(Resource* r, uint8_t presence, const char* status_text) {
  if (!r) return;
  {
    plat::SchedLock lock;
    if (status_text)
      r->status_text = status_text;
    else
      r->status_text.reset();
    r->presence = presence;
  }
  CList_AddSystemMessage(r->jid.c_str(), presence, status_text);
}

void CList_MakeAllResourcesOFFLINE(Contact* c) {
  if (!c) return;
  for (Resource* r = c->resources.get(); r; r = r->next.get())
    CList_Ch_Status(r, PRES_UNAVAILABLE, nullptr);
}

void CList_MUC_SetRole(const char* jid, uint8_t affiliation, uint8_t role) {
  Resource* r = CList_IsResourceInList(jid);
  if (!r || r->kind != ENTRY_OCCUPANT) return;
  r->affiliation = affiliation;
  r->role = role;
}

// ---------------------------------------------------------------------------
// Small accessors

Resource* CList_GetActiveContact() { return ActiveContact; }

int CList_GetNumberOfUsers() { return NContacts; }

int CList_isGroup(const Contact* c) {
  return c && c->res_count != 0 && c->resources &&
                 c->resources->kind == ENTRY_GROUP
             ? 1
             : 0;
}

void CList_Display_Popup_Info(Resource* r) {
  if (!r) return;
  Disp_Info(r);
}

// ---------------------------------------------------------------------------
// Tear-down

void KillMsgList(std::unique_ptr<LogMessage> first) { first.reset(); }

void KillResourceList(std::unique_ptr<Resource> first) { first.reset(); }

void CList_Destroy() {
  std::unique_ptr<Contact> old;
  plat::SchedLock lock;
  old = std::move(cltop);
  old.reset();
  NContacts = 0;
  ActiveContact = nullptr;
}

void CList_Reset() {
  cltop.reset();
  NContacts = 0;
  Display_Offline = 1;
  CursorPos = 1;
  Active_page = 1;
  N_cont_disp = 0;
  N_Disp_Contacts = 0;
  ActiveContact = nullptr;
  GR_ROOT.reset();
}
