// Forms of incoming messages beyond the design's: the time a delayed
// message was sent, corrections of a sender's last line, headlines shown
// as notices, and the subject of a normal message above its body.
// Interface context.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

struct XMLNode;
struct LogMessage;

// The send time of a delayed message (urn:xmpp:delay, or the older
// jabber:x:delay), as UTC; none without a readable stamp.
std::optional<plat::DateTime> Message_DelayStamp(const XMLNode* msg);
// Reads "CCYY-MM-DDThh:mm:ss[.fff](Z|+hh:mm|-hh:mm)" or "CCYYMMDDThh:mm:ss".
std::optional<plat::DateTime> Message_ParseStamp(const std::string& stamp);
// Remembers line as the last one from the full JID from, sent with id.
void Corrections_Track(const char* from, const char* id, LogMessage* line);
// A correction of the last line of the same full JID: the line is replaced
// (Conversation_Correct) and true returned. A correction of anything else
// is an ordinary message (false).
bool Corrections_Take(const XMLNode* msg, const char* from, const char* text);
// A headline: shown as a notice, logged as a system line; true when taken.
bool Message_TakeHeadline(const XMLNode* msg, const char* from, const char* text);
// The text a line shows: for a normal message with a subject, the subject
// above the body; else the text as it came.
std::string Message_WithSubject(const XMLNode* msg, uint8_t code, bool from_subject,
                                const char* text);
void MessageForms_Reset();
