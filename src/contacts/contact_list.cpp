// The contact list: records, code tables, lookups, linking, adding contacts
// and resources, status changes and tear-down. The main screen's cursor is
// told of every change that moves it (clist_view_hooks).
//
// Lookups go through the folded-JID index (jid_index.h): O(1) for a
// contact, plus O(resources of that contact) for an entry, O(1) for an
// entry of a long chain (a room's occupants), which has an index of its
// own. The group places (group_places.cpp) keep where CList_AddContact
// links the next contact of a group, so adding is O(1) too. Both are kept
// by every function that links or unlinks a contact; records are linked
// only through them. The entries' extra blocks live in entry_extra.cpp,
// the kept counts in clist_counts.cpp, the strangers' cap in
// strangers.cpp. Chains are released iteratively.
#include "contacts/contact_list.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "contacts/contact_list_internal.h"
#include "contacts/jid_index.h"

#include "platform/platform.h"
#include "xml/text_codec.h"

const char* const PRESENCES[PRES_COUNT] = {
    "online",      "chat",        "away",      "xa",
    "dnd",         "invisible",   "unavailable", "error",
    "subscribe",   "subscribed",  "unsubscribe", "unsubscribed"};
const char* const JABBER_AFFS[5] = {"none", "outcast", "member", "admin",
                                    "owner"};
const char* const JABBER_ROLS[4] = {"none", "visitor", "participant",
                                    "moderator"};

// The extra blocks of the entries that have one (entry_extra.cpp) and the
// strangers' contacts (strangers.cpp). Defined here, before the list, so
// that they outlive the list's records at exit.
std::unordered_map<const Resource*, std::unique_ptr<EntryExtra>> clist_internal::g_extras;
std::vector<Contact*> clist_internal::g_strangers;

namespace {

// The index of a long chain: its last entry, and its entries by the key of
// their folded JID (several may share a key; every hit is checked against
// the text). Made once a chain grows past kChainIndexFrom entries, kept by
// every change of that chain, given back with its contact.
constexpr int32_t kChainIndexFrom = 32;
struct ChainIndex {
  Resource* tail = nullptr;
  std::unordered_multimap<uint32_t, Resource*> by_key;
};
std::unordered_map<const Contact*, std::unique_ptr<ChainIndex>> g_chains;

}  // namespace

std::unique_ptr<Contact> cltop;
int32_t NContacts = 0;
uint8_t Display_Offline = 1;
void (*CList_EntryReplaced)(Resource* gone, Resource* replacement) = nullptr;
void (*CList_ContactRemoved)(const Contact* gone) = nullptr;
bool (*CList_EntryHeld)(const Resource* r) = nullptr;
CListViewHooks clist_view_hooks;

// A line of the list in 56 bytes, a contact in 56: the allocator's chunk
// sizes, so that no byte of either chunk is left unused.
static_assert(sizeof(void*) != 8 || (sizeof(Resource) == 56 && sizeof(Contact) == 56));

// ---------------------------------------------------------------------------
// Records: each destructor unlinks its successors one at a time so that a
// long chain never recurses.

LogMessage::~LogMessage() {
  auto n = std::move(next);
  while (n) n = std::move(n->next);
}

Resource::~Resource() {
  if (!clist_internal::g_extras.empty()) clist_internal::g_extras.erase(this);
  auto n = std::move(next);
  while (n) n = std::move(n->next);
}

std::string Resource::jid() const {
  if (EntryExtra* x = extra(); x && x->jid) return x->jid.str();
  if (!contact) return std::string();
  std::string j = contact->bare_jid.str();
  if (resource) {
    j += '/';
    j += resource.view();
  }
  return j;
}

// True when jid is what the contact's bare JID and the resource give.
static bool IsDerivedJid(const Resource& r, std::string_view jid) {
  if (!r.contact) return false;
  std::string_view bare = r.contact->bare_jid.view();
  if (!r.resource) return jid == bare;
  std::string_view res = r.resource.view();
  return jid.size() == bare.size() + 1 + res.size() &&
         jid.substr(0, bare.size()) == bare && jid[bare.size()] == '/' &&
         jid.substr(bare.size() + 1) == res;
}

void Resource::set_jid(std::string_view jid) {
  if (!IsDerivedJid(*this, jid)) {
    Extra().jid = CompactText(jid);
  } else if (EntryExtra* x = extra()) {
    x->jid = std::nullopt;
    TrimExtra();
  }
}

// Forgets c in the tables kept beside the list.
static void ForgetContact(const Contact* c) {
  if (!g_chains.empty()) g_chains.erase(c);
  clist_internal::ForgetStranger(c);
}

Contact::~Contact() {
  ForgetContact(this);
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

using namespace clist_internal;

namespace {

bool IsHeader(const Contact* c) { return CList_isGroup(c) == 1; }

// The first of the candidates in list order: the head at once, else a
// walk to the first one met. Only several contacts answering one JID (the
// same JID twice in the list) pay for the walk.
Contact* FirstInListOrder(const std::vector<Contact*>& found) {
  if (found.empty()) return nullptr;
  if (found.size() == 1) return found[0];
  for (Contact* c = cltop.get(); c; c = c->next.get())
    for (Contact* f : found)
      if (f == c) return c;
  return nullptr;
}

}  // namespace

// The lookup itself, for callers that already hold the lock.
static Contact* FindContactUnlocked(const char* jid) {
  Contact* one = nullptr;
  std::vector<Contact*> more;
  ForEachMatch(jid, [&](Contact* c) {
    if (IsHeader(c)) return;
    if (!one) {
      one = c;
    } else {
      if (more.empty()) more.push_back(one);
      more.push_back(c);
    }
  });
  return more.empty() ? one : FirstInListOrder(more);
}

Contact* CList_FindContactByJID(const char* jid) {
  if (!jid) return nullptr;
  plat::SchedLock lock;
  return FindContactUnlocked(jid);
}

static bool Holds(const Contact* c, const Resource* r) {
  for (const Resource* e = c->resources.get(); e; e = e->next.get())
    if (e == r) return true;
  return false;
}

// The contact whose chain holds r, when that contact is in the list.
static Contact* ContactOfEntryUnlocked(const Resource* r) {
  Contact* c = r->contact;
  if (!c || !g_index.Contains(c, CList_JidKey(c->bare_jid)) || !Holds(c, r)) return nullptr;
  return c;
}

Contact* CList_ContactOfEntry(const Resource* r) {
  if (!r) return nullptr;
  plat::SchedLock lock;
  return ContactOfEntryUnlocked(r);
}

// The lookup, key the key of jid; the caller holds the lock.
static Contact* FindRosterUnlocked(const char* jid, uint32_t key) {
  std::vector<Contact*> found;
  g_index.ForKey(key, [&](Contact* c) {
    if (c != cltop.get() && !IsHeader(c) && !IsRoom(*c) &&
        stricmp(c->bare_jid.c_str(), jid) == 0)
      found.push_back(c);
  });
  return FirstInListOrder(found);
}

Contact* CList_FindRosterContact(const char* jid) {
  if (!jid) return nullptr;
  const uint32_t key = CList_JidKey(jid);
  plat::SchedLock lock;
  return FindRosterUnlocked(jid, key);
}

// True when the JID of r, an entry of c, equals jid, letter case aside;
// compared in place, without putting the JID together.
static bool EntryJidIs(const Contact* c, const Resource* r, const char* jid) {
  if (EntryExtra* x = r->extra(); x && x->jid) return stricmp(x->jid.c_str(), jid) == 0;
  size_t n = c->bare_jid.size();
  if (strnicmp(jid, c->bare_jid.c_str(), n) != 0) return false;
  if (!r->resource) return jid[n] == '\0';
  return jid[n] == '/' && stricmp(jid + n + 1, r->resource.c_str()) == 0;
}

static ChainIndex* ChainOf(const Contact* c) {
  if (g_chains.empty()) return nullptr;
  auto it = g_chains.find(c);
  return it == g_chains.end() ? nullptr : it->second.get();
}

// The entry of contact c whose JID equals jid, letter case aside. Through
// the chain's index when it has one: when several entries answer (the
// same JID twice), a walk to the first of them.
static Resource* FindResourceUnlocked(Contact* c, const char* jid) {
  if (ChainIndex* ix = ChainOf(c)) {
    Resource* one = nullptr;
    bool more = false;
    auto [b, e] = ix->by_key.equal_range(CList_JidKey(jid));
    for (auto it = b; it != e; ++it)
      if (EntryJidIs(c, it->second, jid)) {
        more = more || one;
        one = one ? one : it->second;
      }
    if (!more) return one;
  }
  for (Resource* r = c->resources.get(); r; r = r->next.get())
    if (EntryJidIs(c, r, jid)) return r;
  return nullptr;
}

Resource* CList_IsResourceInList(const char* jid) {
  if (!jid) return nullptr;
  plat::SchedLock lock;
  Contact* c = FindContactUnlocked(jid);
  return c ? FindResourceUnlocked(c, jid) : nullptr;
}

Resource* CList_FindResourceOf(Contact* c, const char* jid) {
  if (!c || !jid) return nullptr;
  plat::SchedLock lock;
  return FindResourceUnlocked(c, jid);
}

// ---------------------------------------------------------------------------
// Linking. Each of these is called with the lock held.

// c joins the index (key: the key of its bare JID, or 0 for not known yet),
// the counts and NContacts; its entries learn whose they are.
static void Enter(Contact* c, uint32_t key) {
  for (Resource* r = c->resources.get(); r; r = r->next.get()) r->contact = c;
  g_index.Insert(c, key ? key : CList_JidKey(c->bare_jid));
  CountContact(c, 1);
  NContacts += c->res_count;
}

static void Leave(Contact* c) {
  g_index.Erase(c, CList_JidKey(c->bare_jid));
  CountContact(c, -1);
  NContacts -= c->res_count;
}

// Links c after prev (at the head when prev is none); key as for Enter.
static void LinkAfter(Contact* prev, std::unique_ptr<Contact> c, uint32_t key = 0) {
  Contact* added = c.get();
  std::unique_ptr<Contact>& link = prev ? prev->next : cltop;
  const Contact* after = link.get();
  c->next = std::move(link);
  link = std::move(c);
  Places_Linked(prev, after, added);
  Enter(added, key);
}

// Unlinks the contact after prev (the head when prev is none).
std::unique_ptr<Contact> clist_internal::UnlinkAfter(Contact* prev) {
  std::unique_ptr<Contact>& link = prev ? prev->next : cltop;
  if (!link) return nullptr;
  std::unique_ptr<Contact> c = std::move(link);
  link = std::move(c->next);
  Places_Unlinked(prev, c.get(), link.get());
  Leave(c.get());
  return c;
}

void CList_InsertAfter(Contact* prev, std::unique_ptr<Contact> c) {
  if (!c) return;
  plat::SchedLock lock;
  LinkAfter(prev, std::move(c));
}

std::unique_ptr<Contact> CList_UnlinkAfter(Contact* prev) {
  plat::SchedLock lock;
  return UnlinkAfter(prev);
}

namespace {

// Makes the index of c's chain, which has grown long.
void IndexChain(Contact* c) {
  auto ix = std::make_unique<ChainIndex>();
  for (Resource* r = c->resources.get(); r; r = r->next.get()) {
    ix->by_key.emplace(CList_JidKey(r->jid()), r);
    ix->tail = r;
  }
  g_chains[c] = std::move(ix);
}

// Links r after c's last entry and counts it; the caller holds the lock.
// O(entries of c) for a short chain, O(1) for an indexed one.
void AppendResourceUnlocked(Contact* c, std::unique_ptr<Resource> r) {
  Resource* added = r.get();
  added->contact = c;
  ChainIndex* ix = ChainOf(c);
  if (ix && ix->tail) {
    ix->tail->next = std::move(r);
  } else {
    std::unique_ptr<Resource>* tail = &c->resources;
    while (*tail) tail = &(*tail)->next;
    *tail = std::move(r);
  }
  if (ix) {
    ix->tail = added;
    ix->by_key.emplace(CList_JidKey(added->jid()), added);
  }
  c->res_count++;
  if (!ix && c->res_count > kChainIndexFrom) IndexChain(c);
  NContacts++;
  CountEntry(c, added, 1);
  Changed();
}

// Unlinks the entry after prev in c's chain (the first when prev is none)
// and takes it out of the counts and the chain's index; the caller holds
// the lock and frees it.
std::unique_ptr<Resource> UnlinkResourceUnlocked(Contact* c, Resource* prev) {
  std::unique_ptr<Resource>& link = prev ? prev->next : c->resources;
  if (!link) return nullptr;
  CountEntry(c, link.get(), -1);
  std::unique_ptr<Resource> r = std::move(link);
  link = std::move(r->next);
  if (ChainIndex* ix = ChainOf(c)) {
    auto [b, e] = ix->by_key.equal_range(CList_JidKey(r->jid()));
    for (auto it = b; it != e; ++it)
      if (it->second == r.get()) {
        ix->by_key.erase(it);
        break;
      }
    if (ix->tail == r.get()) ix->tail = prev;
  }
  c->res_count--;
  NContacts--;
  Changed();
  return r;
}

}  // namespace

// The cursor lets go of gone, or follows it to replacement.
static void TellCursor(Resource* gone, Resource* replacement) {
  if (clist_view_hooks.entry_replaced) clist_view_hooks.entry_replaced(gone, replacement);
}

static void CursorHome() {
  if (clist_view_hooks.cursor_home) clist_view_hooks.cursor_home();
}

void clist_internal::LetGo(Resource* r) {
  TellCursor(r, nullptr);
  if (CList_EntryReplaced) CList_EntryReplaced(r, nullptr);
}

void CList_AppendResource(Contact* c, std::unique_ptr<Resource> r) {
  if (!c || !r) return;
  plat::SchedLock lock;
  AppendResourceUnlocked(c, std::move(r));
}

// ---------------------------------------------------------------------------
// Adding

// CList_AddContact with the key of jid known (0: not known).
static Contact* AddContact(std::string& jid, const char* name, uint8_t subscr, uint8_t ask,
                           uint8_t group_id, uint32_t key) {
  str2lower(jid);

  auto c = std::make_unique<Contact>();
  c->display_name = name ? std::string_view(name) : std::string_view(jid);
  c->bare_jid = jid;
  c->subscr = subscr;
  c->ask = ask;
  c->group_id = group_id;
  c->shown = 1;

  auto r = std::make_unique<Resource>();
  r->contact = c.get();  // the JID is the contact's bare JID
  if (group_id & kRoomGroupBit) {
    r->kind = ENTRY_ROOM;
    r->presence = PRES_ONLINE;
    if (clist_view_hooks.room_added) clist_view_hooks.room_added();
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
      LinkAfter(nullptr, std::move(c), key);
    } else {
      // The head is never compared: after the first following contact of
      // the same group, else after the last one.
      Contact* p = Places_First(group_id);
      LinkAfter(p ? p : Places_Tail(), std::move(c), key);
    }
  }
  CursorHome();
  return added;
}

Contact* CList_AddContact(std::string& jid, const char* name, uint8_t subscr,
                          uint8_t ask, uint8_t group_id) {
  return AddContact(jid, name, subscr, ask, group_id, 0);
}

Contact* CList_FindOrAddRosterContact(std::string& jid, const char* name, uint8_t subscr,
                                      uint8_t ask, uint8_t group_id, bool* added) {
  // Folding keeps the key: that of jid is that of jid lowered.
  const uint32_t key = CList_JidKey(jid);
  {
    plat::SchedLock lock;
    if (Contact* c = FindRosterUnlocked(jid.c_str(), key)) {
      *added = false;
      return c;
    }
  }
  *added = true;
  return AddContact(jid, name, subscr, ask, group_id, key);
}

void CList_MoveToGroup(Contact* c, uint8_t group_id) {
  plat::SchedLock lock;
  if (!c || !cltop || cltop.get() == c) return;  // the head keeps its place
  Contact* prev = cltop.get();
  while (prev->next && prev->next.get() != c) prev = prev->next.get();
  if (!prev->next) return;
  std::unique_ptr<Contact> own = UnlinkAfter(prev);
  own->group_id = group_id;
  Contact* p = Places_First(group_id);
  LinkAfter(p ? p : Places_Tail(), std::move(own));
}

bool CList_RemoveContact(Contact* c) {
  if (!c || !cltop || cltop.get() == c) return false;  // the head stays
  Contact* prev = cltop.get();
  while (prev->next && prev->next.get() != c) prev = prev->next.get();
  if (!prev->next) return false;
  // Holders let go while the records still stand.
  if (CList_ContactRemoved) CList_ContactRemoved(c);
  plat::SchedLock lock;
  std::unique_ptr<Contact> gone = UnlinkAfter(prev);
  for (Resource* r = gone->resources.get(); r; r = r->next.get()) TellCursor(r, nullptr);
  CursorHome();
  gone.reset();
  return true;
}

void CList_ChangeContactParams(Contact* c, const char* name, uint8_t subscr,
                               uint8_t ask, uint8_t group_id) {
  if (!c) return;
  if (name)
    c->display_name = name;
  else
    c->display_name = c->bare_jid;
  c->subscr = subscr;
  c->ask = ask;
  // The roster names it: no longer a stranger's.
  ForgetStranger(c);
  if (c->group_id != group_id) {
    c->group_id = group_id;
    Places_MarkStale();
    Changed();
  }
}

// Replaces the status of r, an entry of c (none when r is not listed).
static const char* SetStatusOf(Contact* c, Resource* r, uint8_t presence, CompactText text) {
  if (c) CountEntry(c, r, -1);
  r->status_text = std::move(text);
  r->presence = presence;
  if (c) CountEntry(c, r, 1);
  return r->status_text ? r->status_text->c_str() : nullptr;
}

// Replaces the status and returns the copy of the text now stored.
const char* CList_SetStatus(Resource* r, uint8_t presence, const char* status_text) {
  // A copy first: the text may be the entry's own.
  CompactText text(status_text);
  plat::SchedLock lock;
  return SetStatusOf(ContactOfEntryUnlocked(r), r, presence, std::move(text));
}

void CList_MarkAllOffline() {
  plat::SchedLock lock;
  for (Contact* c = cltop.get(); c; c = c->next.get())
    for (Resource* r = c->resources.get(); r; r = r->next.get())
      if (r->kind != ENTRY_GROUP && r->presence != PRES_UNAVAILABLE)
        SetStatusOf(c, r, PRES_UNAVAILABLE, std::nullopt);
}

// Frees the first resource of c that is unavailable, has no unread lines
// and is not held, for a new one; false when there is none. Lock held.
static bool MakeRoomForResource(Contact* c) {
  Resource* prev = nullptr;
  for (Resource* r = c->resources.get(); r; prev = r, r = r->next.get()) {
    if (r->kind != ENTRY_RESOURCE || r->presence != PRES_UNAVAILABLE || r->unread != 0 ||
        CList_IsHeld(r))
      continue;
    std::unique_ptr<Resource> gone = UnlinkResourceUnlocked(c, prev);
    LetGo(gone.get());
    return true;
  }
  return false;
}

Resource* CList_AddResourceWithPresence(const char* jid, uint8_t presence,
                                        const char* status_text) {
  if (!jid) return nullptr;
  CompactText text(status_text);

  plat::SchedLock lock;
  Contact* c = FindContactUnlocked(jid);
  if (c) {
    if (Resource* r = FindResourceUnlocked(c, jid)) {
      SetStatusOf(c, r, presence, std::move(text));
      return r;
    }
  }
  if (!c) {
    CursorHome();
    return nullptr;
  }
  bool room = c->resources && c->resources->kind == ENTRY_ROOM;
  if (!room && c->res_count >= CLIST_RESOURCES_MAX && !MakeRoomForResource(c)) return nullptr;
  auto r = std::make_unique<Resource>();
  if (const char* res = Get_Resource_Name_By_FullJID(jid)) r->resource = res;
  r->contact = c;
  r->set_jid(jid);
  r->status_text = std::move(text);
  r->presence = presence;
  r->kind = room ? ENTRY_OCCUPANT : ENTRY_RESOURCE;
  Resource* added = r.get();

  // The placeholder gives way to the first real resource unless it holds
  // unread lines.
  if (c->resources && c->resources->kind == ENTRY_BARE &&
      c->resources->unread == 0) {
    std::unique_ptr<Resource> old = UnlinkResourceUnlocked(c, nullptr);
    // The cursor line drawn last must not point at a freed entry, nor the
    // chat window's.
    TellCursor(old.get(), added);
    if (CList_EntryReplaced) CList_EntryReplaced(old.get(), added);
  }

  AppendResourceUnlocked(c, std::move(r));
  CursorHome();
  return added;
}

void CList_MUC_SetRole(const char* jid, uint8_t affiliation, uint8_t role) {
  Resource* r = CList_IsResourceInList(jid);
  if (!r || r->kind != ENTRY_OCCUPANT) return;
  r->affiliation = affiliation;
  r->role = role;
}

// ---------------------------------------------------------------------------
// Small accessors

int CList_GetNumberOfUsers() { return NContacts; }

int CList_isGroup(const Contact* c) {
  return c && c->res_count != 0 && c->resources &&
                 c->resources->kind == ENTRY_GROUP
             ? 1
             : 0;
}

// ---------------------------------------------------------------------------
// Tear-down

void KillMsgList(std::unique_ptr<LogMessage> first) { first.reset(); }

void KillResourceList(std::unique_ptr<Resource> first) { first.reset(); }

// The index, the place table and the counts of an empty list.
static void ForgetAll() {
  g_index.Clear();
  g_chains.clear();
  g_strangers.clear();
  Places_Clear();
  ResetCounts();
  NContacts = 0;
}

void CList_Destroy() {
  std::unique_ptr<Contact> old;
  plat::SchedLock lock;
  g_strangers.clear();  // before the records, which would each look for themselves
  if (clist_view_hooks.cleared) clist_view_hooks.cleared();
  old = std::move(cltop);
  old.reset();
  ForgetAll();
}

void CList_Reset() {
  g_strangers.clear();
  if (clist_view_hooks.cleared) clist_view_hooks.cleared();
  cltop.reset();
  ForgetAll();
  Display_Offline = 1;
  GR_ROOT.reset();
}
