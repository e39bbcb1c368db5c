// Roster exchange: the query, the fill with group headers, pushes; and the
// user's own changes of the roster and answers to subscription requests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct XMLNode;
struct Contact;

void Send_Roster_Query();  // worker context
// The same with the version kept on the drive ("" asks for versioning).
void Send_Roster_Query_Versioned(const std::string& ver);  // worker context
void FillRoster(XMLNode* first_item);
// Applies a push: changes a listed contact, adds a new one where a new
// contact of its group goes, removes one on subscription='remove'.
void ChangeRoster(XMLNode* first_item);
uint8_t GetSubscrType(const char* value);
// After the login: the own entry "(Me)" and the roster query on the first
// login of a run, the initial presence on a later one.
void Roster_OnLoggedIn();
// Fills the rows of the roster result, of roster pushes and of the answers
// to the user's roster changes.
void Roster_Register();

// Adds a contact to the list below its group's header, making the header
// at the end of the list when the group has none. Interface context.
Contact* Roster_AddToList(const char* jid, const char* name, uint8_t subscr, uint8_t ask,
                          uint8_t group_id);
// Removes a roster contact and the header of a group it leaves empty.
void Roster_RemoveFromList(Contact* c);

// --- The user's changes. Interface context; stanzas go out from the worker.

// A JID a contact can be added with: at most one "@" with a local part
// before it, a domain, no resource, no white space or control characters,
// no character the local part may not hold, each part within 1023 bytes.
bool Roster_JidValid(std::string_view jid);
// A roster set with name and group (empty: none), then, once the server has
// taken it, a subscription request. False, and nothing sent, for a bad JID.
bool Roster_Add(std::string jid, const std::string& name, const std::string& group);
// Roster sets for a listed contact (jid as listed); they keep what they do
// not change (the group of a rename, the name of a move).
void Roster_Rename(const std::string& jid, const std::string& name);
void Roster_Move(const std::string& jid, const std::string& group);
void Roster_Remove(const std::string& jid);  // subscription='remove'
// Answers to the party's request: "subscribed" (and "subscribe" back when
// the user is not subscribed to them and has not asked), or "unsubscribed".
// The request's line is then no longer pending.
void Roster_Allow(const std::string& jid);
void Roster_Refuse(const std::string& jid);
// The user's own request: asked again ("subscribe") or cancelled
// ("unsubscribe").
void Roster_AskAgain(const std::string& jid);
void Roster_CancelRequest(const std::string& jid);
// The name of roster group group_id (UTF-8); empty for "No group" (id 0),
// a room's id or an id past the end.
std::string Roster_GroupName(uint8_t group_id);

enum class RosterOp : uint8_t { Add, Rename, Move, Remove };
// How the contacts layer tells the interface (set in the wiring). Null: not
// told.
struct RosterHooks {
  // A subscription request from jid (bare), with the nick it carries (null
  // when none); told once while the request stands.
  void (*request)(const char* jid, const char* nick) = nullptr;
  // The server's answer to a change: condition null when taken, else the
  // error condition's name.
  void (*answered)(RosterOp op, const char* jid, const char* condition) = nullptr;
};
extern RosterHooks roster_hooks;

void Roster_Reset();  // tests: no change waiting for its answer
