// Presence: sending the user's own presence and taking in received ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "xml/compact_text.h"

struct XMLNode;

struct PresenceRequest {
  int16_t priority = 0;
  uint8_t presence = 0;
  std::optional<std::string> status_text;  // UTF-8; escaped when the stanza is built
};

extern std::atomic<uint8_t> My_Presence;  // written where the presence is sent (worker)
// The initial presence, 1 s after the roster arrived.
extern plat::Timer TMR_Send_Presence;
// Set by the layer above: copies of the room JIDs with nick of every joined
// room, taken under the scheduler lock (the copies to the rooms, worker
// context). Null: no rooms.
extern std::vector<std::string> (*Presence_JoinedRooms)();
// The priority of the last broadcast that carried one (the invisible form
// carries none): 16, the initial presence's, until another is sent. Read
// and written under the scheduler lock.
extern int16_t Presence_LastPriority;
// The own presence before the last broadcast, restored when the server
// refuses that broadcast. Under the scheduler lock.
extern uint8_t Presence_BeforeLast;

// Set by the layer above: the hashed caps element once it is in use, else
// none, and the old form goes out. Any context.
extern std::optional<std::string> (*Presence_HashedCaps)();
// Set by the layer above: told of every received presence before it is
// processed (the peer's caps), with its sender and type as XML_Attr reads
// them. Interface context.
extern void (*Presence_Seen)(const XMLNode* presence, const char* from, const char* type);

void Send_Presence(std::unique_ptr<PresenceRequest> req);  // worker context
// Sends the last presence again, unchanged but for its caps element (they
// changed since). Nothing before the first presence or while invisible.
// Worker context.
void Presence_Resend();
void Send_Initial_Presence_Helper();                       // worker context
// Switches the service jid on (a presence to it) or off (unavailable).
// Interface context; the stanza goes out from the worker.
void Send_Service_Switch(const char* jid, bool on);
void Send_Presence_MMIStub(plat::Timer* t);
// A received presence as read once: the sender, the kind (PRES_*) from the
// type or the show, and the status text (UTF-8) when it has no type (read
// from the tree in place; a text put there instead is owned).
struct PresenceInfo {
  const char* from;
  uint8_t index;
  CompactText status;
};
// Set by the layer above: sees every received presence with a sender before
// the list does (a room's presence and its occupants'). True: it took the
// presence whole (stored it or dropped it). It may change in.status.
// Interface context.
extern bool (*Presence_Room)(XMLNode* presence, PresenceInfo& in);
void Process_Presence_Change(XMLNode* presence);
// The notice buffer's helpers, shared with the room layer: appends as much
// of text as keeps the notice within 511 bytes, cut at a UTF-8 character
// boundary; shows a UTF-8 notice in an error box (a text that is not valid
// UTF-8 has been reported by the conversion and shows no box); "Presence
// refused" with the error's text, else its condition.
void Presence_NoticeAppend(std::string& notice, const char* text);
void Presence_ErrorBoxUtf8(const std::string& utf8);
std::string Presence_RefusalNotice(const XMLNode* presence);
uint8_t GetPresenceIndex(const char* text);
uint8_t GetAffRoleIndex(const char* text);
// Fills the "presence" element row.
void Presence_Register();
void Presence_Reset();  // tests
