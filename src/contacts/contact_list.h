// The contact list model: contacts, their resources (one line and one
// conversation each), conversation records and roster groups. It changes
// records only; logging is the conversation log's (conversation_log.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xml/compact_text.h"

// Message type codes
constexpr uint8_t LOG_NORMAL = 0;
constexpr uint8_t LOG_OWN = 1;
constexpr uint8_t LOG_CHAT = 2;
constexpr uint8_t LOG_GROUPCHAT = 3;
constexpr uint8_t LOG_SYSTEM = 4;
constexpr uint8_t LOG_STATUS = 5;
constexpr uint8_t LOG_SUBJECT = 6;

// Entry kinds
constexpr uint8_t ENTRY_RESOURCE = 0;
constexpr uint8_t ENTRY_BARE = 1;
constexpr uint8_t ENTRY_ROOM = 2;
constexpr uint8_t ENTRY_OCCUPANT = 3;
constexpr uint8_t ENTRY_SERVICE = 4;
constexpr uint8_t ENTRY_GROUP = 5;

// Subscriptions
constexpr uint8_t SUBSCR_NONE = 0;
constexpr uint8_t SUBSCR_TO = 1;
constexpr uint8_t SUBSCR_FROM = 2;
constexpr uint8_t SUBSCR_BOTH = 3;

// Presence index over PRESENCES
constexpr uint8_t PRES_ONLINE = 0;
constexpr uint8_t PRES_CHAT = 1;
constexpr uint8_t PRES_AWAY = 2;
constexpr uint8_t PRES_XA = 3;
constexpr uint8_t PRES_DND = 4;
constexpr uint8_t PRES_INVISIBLE = 5;
constexpr uint8_t PRES_UNAVAILABLE = 6;
constexpr uint8_t PRES_ERROR = 7;
constexpr uint8_t PRES_SUBSCRIBE = 8;
constexpr uint8_t PRES_SUBSCRIBED = 9;
constexpr uint8_t PRES_UNSUBSCRIBE = 10;
constexpr uint8_t PRES_UNSUBSCRIBED = 11;
constexpr int PRES_COUNT = 12;
extern const char* const PRESENCES[PRES_COUNT];

constexpr uint8_t AFF_NONE = 0, AFF_OUTCAST = 1, AFF_MEMBER = 2, AFF_ADMIN = 3,
                  AFF_OWNER = 4;
constexpr uint8_t ROLE_NONE = 0, ROLE_VISITOR = 1, ROLE_PARTICIPANT = 2,
                  ROLE_MODERATOR = 3;
extern const char* const JABBER_AFFS[5];
extern const char* const JABBER_ROLS[4];

// Marks of the user's own lines (LogMessage::mark).
constexpr uint8_t MARK_NONE = 0;
constexpr uint8_t MARK_DELIVERED = 1;  // the addressee's receipt arrived
constexpr uint8_t MARK_FAILED = 2;     // an error came back for it

struct LogMessage {
  uint8_t type = LOG_NORMAL;
  uint8_t mark = MARK_NONE;  // own lines only
  std::optional<std::string> author;
  std::string text;
  std::unique_ptr<LogMessage> next;  // newer line
  ~LogMessage();                     // releases the chain iteratively
};

struct Contact;

// What only some entries hold, in a block of its own made on first use and
// kept in a table beside the list: a conversation, an occupant's real JID,
// and the entry's JID when it is not its contact's bare JID and resource
// put together byte for byte (a sender who wrote the bare part in other
// letter case).
struct EntryExtra {
  std::unique_ptr<LogMessage> messages;  // oldest first
  // The newest line of messages (not owned), so that appending does not
  // walk the log; kept by the conversation log (null: walk once to find it).
  LogMessage* messages_tail = nullptr;
  uint32_t message_count = 0;
  CompactText real_jid;  // none when not known
  CompactText jid;       // none when the entry's JID is derived
  // Lines let go from the front of messages to keep it within
  // CLIST_LINES_MAX (they are in the history file); 0 after a clear.
  uint32_t dropped = 0;
};

// One line of a contact: a resource, the placeholder of the bare JID, a
// room or occupant, a service, a group header. Texts are CompactText: 16
// bytes each, short ones without a heap block. The JID is not stored: it
// is the contact's bare JID, with "/" and `resource` after it when there is
// one, so that a line costs no second copy of its contact's JID; what
// only some lines hold is in their EntryExtra. A line is 56 bytes.
struct Resource {
  CompactText resource;     // none when the JID has no slash
  CompactText status_text;  // none when there is none
  uint8_t kind = ENTRY_RESOURCE;
  uint8_t presence = PRES_UNAVAILABLE;
  uint8_t affiliation = 0;
  uint8_t role = 0;
  int32_t unread = 0;
  // The contact whose chain holds this entry (not owned); set when the
  // entry is linked.
  Contact* contact = nullptr;
  std::unique_ptr<Resource> next;
  Resource() = default;
  Resource(const Resource&) = delete;  // the extra table knows it by address
  Resource& operator=(const Resource&) = delete;
  ~Resource();  // gives back its extra block too

  // The entry's full JID.
  std::string jid() const;
  // Stores jid as the entry's JID: nothing when it is what the contact's
  // bare JID and `resource` give (set `contact` and `resource` first).
  void set_jid(std::string_view jid);

  LogMessage* messages() const;
  uint32_t message_count() const;
  const CompactText& real_jid() const;
  // The extra block, none when there is none. O(1).
  EntryExtra* extra() const;
  // The extra block, made when there is none.
  EntryExtra& Extra();
  // Gives the extra block back when it holds nothing any more.
  void TrimExtra();

  // From a pool of fixed-size slots (record_pools.cpp).
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;
};

// bare_jid never changes once the contact is in the list: the index is
// keyed by its folded form, and the JIDs of the entries are made from it.
struct Contact {
  CompactText bare_jid{""};
  uint8_t shown = 1;
  uint8_t subscr = SUBSCR_NONE;
  uint8_t ask = 0;
  uint8_t group_id = 0;
  int32_t res_count = 0;
  std::unique_ptr<Resource> resources;
  CompactText display_name{""};
  std::unique_ptr<Contact> next;
  ~Contact();

  // From a pool of fixed-size slots (record_pools.cpp).
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;
};

// A conference room's contact carries this bit in its group_id, over the
// group it shows under.
constexpr uint8_t kRoomGroupBit = 0x80;
inline bool IsRoom(const Contact& c) { return (c.group_id & kRoomGroupBit) != 0; }
inline constexpr uint8_t RoomGroup(uint8_t id) { return id | kRoomGroupBit; }

struct Group {
  std::string name;
  std::unique_ptr<Group> next;
  ~Group();
};

extern std::unique_ptr<Contact> cltop;
extern int32_t NContacts;
extern uint8_t Display_Offline;
extern std::unique_ptr<Group> GR_ROOT;
// Told, under the scheduler lock, when a placeholder entry is freed in
// favour of a contact's first real resource, so that holders of the old
// pointer follow the new entry (the chat window). Takes no lock itself.
extern void (*CList_EntryReplaced)(Resource* gone, Resource* replacement);
// Set by the layer above: true while an open window or editor shows or
// writes to r. Such an entry is never released nor its log cut, and
// neither is the one the main screen's cursor holds (clist_view_hooks).
// An entry that is released is told to CList_EntryReplaced with no
// replacement first. Takes no lock.
extern bool (*CList_EntryHeld)(const Resource* r);

// How the model tells the main screen of its changes: the cursor follows
// them, the notices are shown there (set in the wiring). Null: not told.
// None of them takes the lock; those marked so are called with it held.
struct CListViewHooks {
  // A contact or an entry was added, a contact removed, or a presence came
  // for nobody in the list: the cursor goes back to line 1 of page 1.
  void (*cursor_home)() = nullptr;
  // gone is about to be freed: with replacement none it is released, else
  // it gives way to replacement (a placeholder to the first resource).
  // Lock held.
  void (*entry_replaced)(Resource* gone, Resource* replacement) = nullptr;
  // Every record of the list is about to be freed (CList_Destroy, lock
  // held; CList_Reset).
  void (*cleared)() = nullptr;
  // True while r is the entry under the cursor (never released).
  bool (*holds)(const Resource* r) = nullptr;
  // Display_Offline was switched, before the redraw is asked for.
  void (*offline_toggled)() = nullptr;
  // A room's contact was made (CList_AddContact), before it is linked.
  void (*room_added)() = nullptr;
  // A contact is about to be made for a party not in the list
  // (Conversation_ContactFor); bare_jid is its bare JID, UTF-8.
  void (*party_added)(const char* bare_jid) = nullptr;
};
extern CListViewHooks clist_view_hooks;

// Caps on what other parties make. The lines kept in memory for one
// conversation (older ones are let go from the front; the history file
// keeps them all); the entries of one contact that is not a room; the
// contacts made for parties that are not in the list (strangers).
constexpr uint32_t CLIST_LINES_MAX = 500;
constexpr int32_t CLIST_RESOURCES_MAX = 16;
constexpr size_t CLIST_STRANGERS_MAX = 100;

// Told, before a removed contact and its entries are freed (the lock not
// held), so that holders of its entries let go of them (the chat window,
// the editor).
extern void (*CList_ContactRemoved)(const Contact* gone);

const char* Get_Resource_Name_By_FullJID(const char* jid);
// A hash of the letter-case-folded text, never 0: JIDs that the lookup
// takes as equal have the same key. Keys differ from run to run.
uint32_t CList_JidKey(std::string_view text);
// The first contact, in list order, whose bare_jid begins jid (letter case
// aside) up to a slash or the end of jid. Group headers never answer: a
// sender's JID is never a group. O(1) through the index on the folded JID
// (one probe per slash of jid); when several contacts answer, a walk up to
// the first of them.
Contact* CList_FindContactByJID(const char* jid);
// The contact whose chain holds r (group headers included), or none.
Contact* CList_ContactOfEntry(const Resource* r);
// The roster contact of jid: the first contact whose bare_jid equals jid
// (letter case aside) that is neither the head (the user's own entry), a
// group header nor a room. None when there is none.
Contact* CList_FindRosterContact(const char* jid);
Resource* CList_IsResourceInList(const char* jid);
// The entry of contact c whose jid equals jid, letter case aside; what
// CList_IsResourceInList answers when c is the contact of jid.
Resource* CList_FindResourceOf(Contact* c, const char* jid);
// Lower-cases jid in place.
Contact* CList_AddContact(std::string& jid, const char* name, uint8_t subscr,
                          uint8_t ask, uint8_t group_id);
// A roster item of the fill: the roster contact of jid when there is one
// (CList_FindRosterContact's answer; *added false), else a contact added
// as CList_AddContact adds it (*added true). The key of the JID is taken
// once for both.
Contact* CList_FindOrAddRosterContact(std::string& jid, const char* name, uint8_t subscr,
                                      uint8_t ask, uint8_t group_id, bool* added);
// Moves c (not the head) into group group_id, linked where
// CList_AddContact would link a new contact of that group. O(contacts).
void CList_MoveToGroup(Contact* c, uint8_t group_id);
// Unlinks c (never the head) and frees it with its entries and logs;
// the cursor lets go of them and goes to line 1. False when c is not in
// the list. O(contacts).
bool CList_RemoveContact(Contact* c);
void CList_ChangeContactParams(Contact* c, const char* name, uint8_t subscr,
                               uint8_t ask, uint8_t group_id);
// At CLIST_RESOURCES_MAX entries (rooms aside), a new resource takes the
// place of the first unavailable one without unread lines that nobody
// holds; without such an entry it is not added (none is returned).
Resource* CList_AddResourceWithPresence(const char* jid, uint8_t presence,
                                        const char* status_text);
// Replaces an entry's presence and status text (records only: the notice
// is the conversation log's, CList_Ch_Status). Returns the stored copy.
const char* CList_SetStatus(Resource* r, uint8_t presence, const char* status_text);
// Every entry but group headers unavailable, without status text and
// without notices (records only): the connection is gone, and with it what
// the server told of everyone's presence. O(entries).
void CList_MarkAllOffline();
void CList_MUC_SetRole(const char* jid, uint8_t affiliation, uint8_t role);
int CList_GetNumberOfUsers();
int CList_GetNumberOfOnlineUsers();
int CList_GetNumberOfUsers_Visible();
void CList_ToggleOfflineDisplay();
void CList_ToggleVisibilityForGroup(uint8_t group_id);
uint8_t CList_GetVisibilityForGroup(uint8_t group_id);
int CList_isGroup(const Contact* c);
void KillMsgList(std::unique_ptr<LogMessage> first);
void KillResourceList(std::unique_ptr<Resource> first);
void CList_Destroy();

void InitGroupsList();
void KillGroupsList();
int AddGroup(const char* name);
int GetGroupID(const char* name);
Group* GetGroupByID(int id);

// Linking records made elsewhere (group headers, tests). Each keeps the
// index, the place table and the counts. prev none means at the head.
void CList_InsertAfter(Contact* prev, std::unique_ptr<Contact> c);
// Unlinks the contact after prev (the head when prev is none).
std::unique_ptr<Contact> CList_UnlinkAfter(Contact* prev);
// Appends an entry at the end of c's chain (c is in the list).
void CList_AppendResource(Contact* c, std::unique_ptr<Resource> r);
// The first contact after the head whose group_id is group_id, or none:
// where CList_AddContact links a contact of that group. O(1).
Contact* CList_FirstOfGroup(uint8_t group_id);

// Changes of the fields the kept counts follow. Every change of `unread`
// and `shown` of a listed record goes through these (presence through
// CList_SetStatus), so that the counts stay right without a walk.
void CList_SetUnread(Resource* r, int32_t unread);
void CList_SetShown(Contact* c, uint8_t shown);
// Sum of `unread` over every entry of the list. O(1).
int CList_UnreadTotal();
// True when every kept count equals what a walk of the list gives (tests).
bool CList_CountsConsistent();
// Entries that hold an extra block, listed or not (tests: none once the
// list is destroyed).
size_t CList_ExtraBlocks();

// True when r, or an entry of c, is held (CList_EntryHeld, the cursor's
// clist_view_hooks.holds).
bool CList_IsHeld(const Resource* r);
bool CList_ContactHeld(const Contact* c);

// Contacts made for strangers, least recently active first. A stranger
// admitted beyond CLIST_STRANGERS_MAX releases another one: the least
// recently active that nobody holds and that has no unread lines, else the
// least recently active that nobody holds. c itself is never released.
void CList_AdmitStranger(Contact* c);
// A stranger's message: it becomes the most recently active (nothing for
// other contacts). O(strangers).
void CList_TouchStranger(Contact* c);
// True while c is a stranger's contact; the roster naming it
// (CList_ChangeContactParams) ends that.
bool CList_IsStranger(const Contact* c);
size_t CList_StrangerCount();

// Every global of this module back to its start state (tests).
void CList_Reset();
