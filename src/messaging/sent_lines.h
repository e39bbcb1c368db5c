// The user's recent own lines and the ids their stanzas went out with, so
// that a receipt or an error answering an id marks its line. The id is
// known only once the worker has numbered the stanza. Interface context
// unless said otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct LogMessage;

// Remembers line, the own line just logged for a message to `to`; returns
// the token the message job carries to SentLines_SetId (never 0).
uint32_t SentLines_Track(const std::string& to, LogMessage* line);
// Worker context: the stanza of token went out with id.
void SentLines_SetId(uint32_t token, const std::string& id);
// True when an answer from `from` counts for a message sent to `to`: the
// same full JID (letter case aside), or, for a bare destination, any JID
// of that bare JID.
bool SentLines_FromAddressee(const std::string& to, const char* from);
// Marks the line that the message id from `from` answers; returns false
// when there is none (unknown id, a sender other than the addressee, the
// line gone). reason: the readable condition of a failure.
bool SentLines_Mark(const char* from, const char* id, uint8_t mark,
                    const std::string& reason = "");
// Worker context: a message with a body went to the room `room` with id
// (room messages are not logged when sent, so they have no line).
void SentLines_RoomMessage(const std::string& room, const std::string& id);
// True when id is one of the recent messages sent to the room of from.
bool SentLines_IsRoomMessage(const char* from, const char* id);
// The readable reason kept for a failed line, if any. Under the scheduler
// lock (the chat window asks while wrapping).
std::optional<std::string> SentLines_Reason(const LogMessage* line);
void SentLines_Reset();
