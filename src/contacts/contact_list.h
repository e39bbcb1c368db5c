// The contact list: contacts, their resources (one line and one
// conversation each), conversation logs and roster groups.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

struct LogMessage {
  uint8_t type = LOG_NORMAL;
  std::optional<std::string> author;
  std::string text;
  std::unique_ptr<LogMessage> next;  // newer line
  ~LogMessage();                     // releases the chain iteratively
};

struct Resource {
  std::optional<std::string> resource;
  std::string jid;
  uint8_t kind = ENTRY_RESOURCE;
  uint8_t presence = PRES_UNAVAILABLE;
  std::optional<std::string> status_text;
  int32_t unread = 0;
  uint32_t message_count = 0;
  std::unique_ptr<LogMessage> messages;  // oldest first
  uint8_t affiliation = 0;
  uint8_t role = 0;
  std::optional<std::string> real_jid;
  std::unique_ptr<Resource> next;
  ~Resource();
};

struct Contact {
  std::string bare_jid;
  uint8_t shown = 1;
  int32_t res_count = 0;
  std::unique_ptr<Resource> resources;
  std::string display_name;
  uint8_t subscr = SUBSCR_NONE;
  uint8_t ask = 0;
  uint8_t group_id = 0;
  std::unique_ptr<Contact> next;
  // CList_JidKey(bare_jid), set when the contact is made; 0 when not known
  // (the lookups then compare the text). bare_jid never changes afterwards.
  uint32_t jid_key = 0;
  ~Contact();
};

struct Group {
  std::string name;
  std::unique_ptr<Group> next;
  ~Group();
};

extern std::unique_ptr<Contact> cltop;
extern int32_t NContacts;
extern uint8_t Display_Offline;
extern int32_t CursorPos;
extern int32_t Active_page;
extern int32_t N_cont_disp;
extern int32_t N_Disp_Contacts;
extern Resource* ActiveContact;
extern std::unique_ptr<Group> GR_ROOT;

const char* Get_Resource_Name_By_FullJID(const char* jid);
// A hash of the letter-case-folded text, never 0: JIDs that the lookup
// takes as equal have the same key.
uint32_t CList_JidKey(std::string_view text);
Contact* CList_FindContactByJID(const char* jid);
Resource* CList_IsResourceInList(const char* jid);
// The entry of contact c whose jid equals jid, letter case aside; what
// CList_IsResourceInList answers when c is the contact of jid.
Resource* CList_FindResourceOf(Contact* c, const char* jid);
// Lower-cases jid in place.
Contact* CList_AddContact(std::string& jid, const char* name, uint8_t subscr,
                          uint8_t ask, uint8_t group_id);
void CList_ChangeContactParams(Contact* c, const char* name, uint8_t subscr,
                               uint8_t ask, uint8_t group_id);
Resource* CList_AddResourceWithPresence(const char* jid, uint8_t presence,
                                        const char* status_text);
void CList_Ch_Status(Resource* r, uint8_t presence, const char* status_text);
void CList_MakeAllResourcesOFFLINE(Contact* c);
void CList_MUC_SetRole(const char* jid, uint8_t affiliation, uint8_t role);
void CList_AddMessage(const char* jid, uint8_t type, const char* text);
void CList_AddSystemMessage(const char* jid, uint8_t presence, const char* text);
Resource* CList_GetActiveContact();
int CList_GetNumberOfUsers();
int CList_GetNumberOfOnlineUsers();
int CList_GetNumberOfUsers_Visible();
void CList_ToggleOfflineDisplay();
void CList_ToggleVisibilityForGroup(uint8_t group_id);
uint8_t CList_GetVisibilityForGroup(uint8_t group_id);
int CList_isGroup(const Contact* c);
void CList_Display_Popup_Info(Resource* r);
void KillMsgList(std::unique_ptr<LogMessage> first);
void KillResourceList(std::unique_ptr<Resource> first);
void CList_Destroy();

void InitGroupsList();
void KillGroupsList();
int AddGroup(const char* name);
int GetGroupID(const char* name);
Group* GetGroupByID(int id);

// Every global of this module back to its start state (tests).
void CList_Reset();
