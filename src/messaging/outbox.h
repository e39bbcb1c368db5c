// The outbox: a chat message typed while the session is not online (or
// while earlier ones still wait, or while stream management tracks what the
// server got) is kept here, in order, shown in the conversation with the
// waiting mark, and sent after the next login. Its line becomes an ordinary
// own line, and goes into the history file, only once the message has left
// the program on an online stream: written to the socket, or, with stream
// management, acknowledged by the server. A message whose bytes never left
// (a close with them queued, a stream that could not be resumed) goes again
// after the next login. Kept for the run, bounded in count and bytes.
//
// Shared by both contexts under a lock of its own: submitted in the
// interface context, sent and confirmed in the worker context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Resource;

constexpr size_t kOutboxMaxMessages = 200;
constexpr size_t kOutboxMaxBytes = 256 * 1024;

// The mark before a waiting line's text (UTF-8).
extern const char kOutboxWaitingMark[];

// Interface context. True when a chat message must go through the outbox.
bool Outbox_Wanted();
// Interface context. Keeps text (UTF-8) for r's conversation, logs its
// waiting line and, when online, sends it at once; chat_states and
// request_receipt say what the peer announced, as for a message sent at
// once. False, with an error box, when the outbox is full: the message is
// not kept.
bool Outbox_Submit(Resource* r, std::string text, bool chat_states = false,
                   bool request_receipt = false);

// Worker context: sends every waiting message while the session is online.
void Outbox_Flush();
// Worker context: confirms the messages that have left the program.
void Outbox_Progress();
// Interface context: the connection closed.
void Outbox_ConnectionLost();
// Worker context: the stream management of the old stream is given up.
void Outbox_ResumeFailed();

// Interface context: true once after a waiting line became an ordinary
// one (the chat window wraps its lines again).
bool Outbox_TakeLineChange();

// Messages kept (waiting or not yet confirmed).
size_t Outbox_Count();
void Outbox_Reset();  // tests
