// The send path, the one way bytes go out: SendAnswer counts a text and,
// with compression on, wraps it in deflate stored blocks; bsend queues it
// and writes it at most 1024 bytes at a time (worker context).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

extern std::atomic<int> sendq_l;  // written by the worker, read by the interface
extern std::atomic<int> out_bytes_count;

// The receive buffer or the send queue may hold at most this many bytes;
// beyond it the connection is closed with a notice.
constexpr size_t kStreamLimit = size_t{16} << 20;

// True while the send queue holds bytes (the queue pointer is not null).
bool SendQueueHasData();
void bsend(int length, const char* data);  // data null: only write the queue
void SendAnswer(const char* text);
void SendAnswer(const std::string& text);
void _sendandfree(std::string text);
void ClearSendQ();
void SendQueue_Reset();  // tests
