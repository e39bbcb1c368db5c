// Transport under the XMPP session: resolve and connect, receive with
// inflate, framing into top-level elements, the send queue, stored-block
// wrapping and the keep-alive ping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

constexpr int CS_NONE = 0;
constexpr int CS_CONNECTING = 1;
constexpr int CS_STREAM_OPEN = 2;

extern int sock;
extern int connect_state;
extern int DNR_ID;
extern int virt_buffer_len;
extern uint8_t ZLib_Stream_Init;
extern uint8_t Is_Compression_Enabled;
extern int sendq_l;
extern int out_bytes_count;
// True while the send queue holds bytes (the queue pointer is not null).
bool SendQueueHasData();

// One framed incoming element, posted from the worker context to the main
// task; the receiver owns it.
struct PacketRecord : plat::MessagePayload {
  int32_t length = 0;
  std::string data;
};

void create_connect();
void get_answer();
void bsend(int length, const char* data);  // data null: only write the queue
void SendAnswer(const char* text);
void SendAnswer(const std::string& text);
void _sendandfree(std::string text);
void end_socket();
void ClearSendQ();
void SendPing(plat::Timer* t);
void Process_XML_Packet(PacketRecord* rec);
// Ends the inflate stream if it was initialised.
void Connection_EndInflate();
// Releases the receive buffer and resets virt_buffer_len (full reconnect).
void Connection_ResetReceive();
// Full reconnect with compression used: ends the inflate stream, clears it
// and sets ZLib_Stream_Init, Is_Compression_Enabled and out_bytes_count to 0.
void Connection_ResetCompression();
// Bytes received and not yet cut into a packet.
size_t Connection_PendingBytes();
// zlib's allocation hooks for the inflate state (the platform allocator).
void* zcalloc(void* opaque, unsigned items, unsigned size);
void zcfree(void* opaque, void* block);
// The receive buffer or the send queue may hold at most this many bytes;
// beyond it the connection is closed with a notice.
constexpr size_t kStreamLimit = size_t{16} << 20;
// Tests: the next inflate initialisation finds no memory.
void Connection_FailNextInflateInit();
void SendQueue_Reset();   // tests
void Connection_Reset();  // tests: every transport global to its start
