// Conversation logs: the lines of each entry's conversation, the notices of
// presence changes and subscription events. Sits on the contact list model,
// which changes records only; the history files are written next to here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

struct Contact;
struct LogMessage;
struct Resource;

// Logs one line into the conversation of jid's entry (a room's own line for
// conference text). A jid without a contact logs nothing: a caller that
// takes in a new party makes its contact first (Conversation_ContactFor).
void CList_AddMessage(const char* jid, uint8_t type, const char* text);
// What a line may carry besides its text: the time it was sent (a delayed
// message), in place of the time it arrived.
struct LogOptions {
  std::optional<plat::DateTime> when;
};
// CList_AddMessage with options; returns the line logged, or null.
LogMessage* CList_AddMessageWith(const char* jid, uint8_t type, const char* text,
                                 const LogOptions& o);
// True when the contact of jid still holds line in one of its entries'
// logs. Linear in those logs.
bool Conversation_Holds(const char* jid, const LogMessage* line);
// A correction of line (logged for jid): its text becomes the corrected
// one, time stamp and author kept, marked "(испр.)"; the history gets the
// corrected text as a new record that begins "[исправлено] ".
void Conversation_Correct(const char* jid, LogMessage* line, const char* text);
// Set by the layer above (the history files): writes one record of the line
// just logged, for contact c: header is "JID: hh:mm dd-mm\r\n" (My_JID for
// the user's own lines), text the message as received, in Windows-1251.
// Called, after the line is appended, only when the history switch of the
// entry's kind is on.
extern void (*Conversation_History)(const Contact* c, const std::string& header,
                                    const std::string& text_1251);
// Frees r's log: no lines, nothing unread (the chat window's clear key).
void Conversation_Clear(Resource* r);
// The notice of a presence change or subscription event.
void CList_AddSystemMessage(const char* jid, uint8_t presence, const char* text);
// Logs the notice of r's change to presence with its stored text; a status
// line that would start a conversation (a room's line aside) is dropped.
void CList_LogStatusChange(Resource* r, uint8_t presence, const char* text);
// Replaces an entry's presence and status text and logs the change.
void CList_Ch_Status(Resource* r, uint8_t presence, const char* status_text);
// CList_Ch_Status(entry, PRES_UNAVAILABLE, none) for each of c's entries.
void CList_MakeAllResourcesOFFLINE(Contact* c);
// CList_AddResourceWithPresence, then the notice of the change.
Resource* CList_SetPresenceAndLog(const char* jid, uint8_t presence, const char* status_text);
// The contact of jid; a party not in the list yet gets one (with a
// placeholder entry and the full JID's entry), shown in a notice.
Contact* Conversation_ContactFor(const char* jid);
// A history record's text (Windows-1251, numeric references for what it
// lacks; none for malformed UTF-8) and its header "JID: hh:mm dd-mm\r\n"
// (My_JID for the user's own lines).
std::optional<std::string> Conversation_RecordText(const char* text_utf8);
std::string Conversation_HistoryHeader(const char* jid, uint8_t type, const plat::DateTime& dt);
