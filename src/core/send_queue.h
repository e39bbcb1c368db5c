// The send path, the one way bytes go out: SendAnswer counts a text and,
// with compression on, wraps it in deflate stored blocks; bsend queues it
// and writes it at most 1024 bytes at a time (worker context).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern std::atomic<int> sendq_l;  // written by the worker, read by the interface
extern std::atomic<int> out_bytes_count;

// The receive buffer or the send queue may hold at most this many bytes;
// beyond it the connection is closed with a notice.
constexpr size_t kStreamLimit = size_t{16} << 20;

// True while the send queue holds bytes (the queue pointer is not null).
bool SendQueueHasData();
void bsend(int length, const char* data);  // data null: only write the queue
void SendAnswer(const char* text);
// As SendAnswer, for the stream's own elements that are not stanzas (the
// stream management requests and answers, a resent stanza): not shown to
// the tracker.
void SendNonza(const char* text);
// Set by stream management: sees every text SendAnswer has just put into
// the queue (not one refused without a connection; worker context); true
// when it keeps the text for a resend.
extern bool (*SendQueue_Tracker)(std::string_view text);
// Bytes accepted into the queue and bytes written to the socket since the
// start of the run (worker context). A text whose last byte is at most
// SendQueue_Written() has left the program; ClearSendQ forgets the rest.
uint64_t SendQueue_Accepted();
uint64_t SendQueue_Written();
void SendAnswer(const std::string& text);
void _sendandfree(std::string text);
void ClearSendQ();
void SendQueue_Reset();  // tests
