// The contact list: records, code tables, lookups, adding contacts and
// resources, status changes and tear-down.
//
// Lookups are linear walks: O(contacts) for a contact, plus O(resources of
// that contact) for an entry. Each contact carries a hash of its folded JID
// so that the walk compares texts only where a match is possible. Chains
// are released iteratively.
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

namespace {

constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

uint32_t KeyOf(uint32_t h) { return h ? h : 1; }

// The keys a matching contact can have: one for each prefix of the JID that
// ends before a slash, and one for the whole JID. With more slashes than
// fit, the keys are not used and every contact is compared by text.
struct JidKeys {
  static constexpr int kMax = 8;
  uint32_t key[kMax];
  int n = 0;
  bool usable = true;

  explicit JidKeys(const char* jid) {
    std::string folded = jid;
    str2lower(folded);
    uint32_t h = kFnvBasis;
    for (char ch : folded) {
      if (ch == '/') Add(KeyOf(h));
      h = (h ^ static_cast<unsigned char>(ch)) * kFnvPrime;
    }
    Add(KeyOf(h));
  }
  void Add(uint32_t k) {
    if (n == kMax) usable = false;
    else key[n++] = k;
  }
  bool MayMatch(uint32_t k) const {
    if (!usable || k == 0) return true;
    for (int i = 0; i < n; i++)
      if (key[i] == k) return true;
    return false;
  }
};

}  // namespace

uint32_t CList_JidKey(std::string_view text) {
  std::string folded(text);
  str2lower(folded);
  uint32_t h = kFnvBasis;
  for (char ch : folded) h = (h ^ static_cast<unsigned char>(ch)) * kFnvPrime;
  return KeyOf(h);
}

// The walk itself, for callers that already hold the lock. O(contacts),
// with the text compared only where the key allows a match.
static Contact* FindContactUnlocked(const char* jid) {
  JidKeys keys(jid);
  for (Contact* c = cltop.get(); c; c = c->next.get())
    if (keys.MayMatch(c->jid_key) && JidHasBare(jid, c->bare_jid)) return c;
  return nullptr;
}

Contact* CList_FindContactByJID(const char* jid) {
  if (!jid) return nullptr;
  plat::SchedLock lock;
  return FindContactUnlocked(jid);
}

// The entry of contact c whose JID equals jid, letter case aside.
static Resource* FindResourceUnlocked(Contact* c, const char* jid) {
  for (Resource* r = c->resources.get(); r; r = r->next.get())
    if (stricmp(r->jid.c_str(), jid) == 0) return r;
  return nullptr;
}

Resource* CList_IsResourceInList(const char* jid) {
  if (!jid) return nullptr;
  Contact* c = CList_FindContactByJID(jid);
  if (!c) return nullptr;
  plat::SchedLock lock;
  return FindResourceUnlocked(c, jid);
}

Resource* CList_FindResourceOf(Contact* c, const char* jid) {
  if (!c || !jid) return nullptr;
  plat::SchedLock lock;
  return FindResourceUnlocked(c, jid);
}

// ---------------------------------------------------------------------------
// Adding

Contact* CList_AddContact(std::string& jid, const char* name, uint8_t subscr,
                          uint8_t ask, uint8_t group_id) {
  str2lower(jid);

  auto c = std::make_unique<Contact>();
  c->display_name = name ? std::string(name) : jid;
  c->bare_jid = jid;
  c->jid_key = CList_JidKey(jid);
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

// Logs the notice of entry r's change, where r is the entry that jid r->jid
// leads to. A status line on an empty log other than a room's is dropped
// by the logging itself; knowing r, that case is settled here without the
// lookups.
static void LogChangeOf(Resource* r, uint8_t presence, const char* text) {
  if (presence < PRES_SUBSCRIBE &&
      (!text || (!r->messages && r->kind != ENTRY_ROOM)))
    return;
  CList_AddSystemMessage(r->jid.c_str(), presence, text);
}

// Replaces the status and returns the copy of the text now stored.
static const char* SetStatus(Resource* r, uint8_t presence,
                             const char* status_text) {
  // A copy first: the text may be the entry's own.
  std::optional<std::string> text;
  if (status_text) text = status_text;
  plat::SchedLock lock;
  r->status_text = std::move(text);
  r->presence = presence;
  return r->status_text ? r->status_text->c_str() : nullptr;
}

Resource* CList_AddResourceWithPresence(const char* jid, uint8_t presence,
                                        const char* status_text) {
  if (!jid) return nullptr;
  // The contact found here is the one the locked section below would find:
  // nothing changes the list in between.
  Contact* c = CList_FindContactByJID(jid);
  if (Resource* r = CList_FindResourceOf(c, jid)) {
    LogChangeOf(r, presence, SetStatus(r, presence, status_text));
    return r;
  }

  Resource* added = nullptr;
  {
    plat::SchedLock lock;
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
  LogChangeOf(added, presence,
              added->status_text ? added->status_text->c_str() : nullptr);
  return added;
}

void CList_Ch_Status(Resource* r, uint8_t presence, const char* status_text) {
  if (!r) return;
  const char* text = SetStatus(r, presence, status_text);
  CList_AddSystemMessage(r->jid.c_str(), presence, text);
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
