// Transport under the XMPP session: resolve and connect, receive with
// inflate, framing into top-level elements, the keep-alive ping and the
// retry of a failed connect. The shared state is in session_state.h, the
// send path in send_queue.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/framing.h"
#include "core/send_queue.h"
#include "core/session_state.h"
#include "platform/platform.h"

// The keep-alive period: one space every 180 s while online.
constexpr long kPingTicks = 38880;

// The resolver's request id and tries, and the packet-data link: written
// in the worker context (connect) and the interface context (events).
extern std::atomic<int> DNR_ID;
extern std::atomic<int> DNR_TRIES;
extern std::atomic<int> is_gprs_online;
extern std::atomic<int> virt_buffer_len;  // bytes received this run (worker writes)
extern uint8_t ZLib_Stream_Init;
extern plat::Timer Ping_Timer;
extern plat::Timer reconnect_tmr;
// Runs while a connect or login is in progress: 60 s without progress (a
// packet) give the attempt up and follow the reconnect rule.
extern plat::Timer Login_Timer;

// One framed incoming element, posted from the worker context to the main
// task; the receiver owns it.
struct PacketRecord : plat::MessagePayload {
  int32_t length = 0;
  std::string data;
};

// The packets framed from one read, in stream order, handed over in one
// message: one post and one wake-up for all of them, their bytes one after
// another in one block (one allocation, released at once by the receiver),
// as the framer wrote them.
struct PacketBatch : plat::MessagePayload, PacketRun {};

// Worker context: a new attempt (targets from the settings or DNS SRV);
// Connection_Continue goes on with the attempt under way (after the
// resolver's answer, or with its next target).
void create_connect();
void Connection_Continue();
// The first connect of a run (the main task's start).
void Connection_Start();
// The main task's network messages: a framed packet of the session's
// socket (processed; returns 0), the link notices, the resolver's answer
// and the socket's events, among them the close, which resets the
// transport and the session and follows the reconnect rule. Interface
// context.
int Connection_OnNetworkMessage(plat::Message& msg);
void get_answer();
void SendPing(plat::Timer* t);
void Process_XML_Packet(PacketRecord* rec);
// A retry of the connect while the packet-data link is up, and its timer
// callback.
void do_reconnect();
void do_reconnect_cb(plat::Timer* t);
// Ends the inflate stream if it was initialised.
void Connection_EndInflate();
// Releases the receive buffer and resets virt_buffer_len (full reconnect).
void Connection_ResetReceive();
// Full reconnect with compression used: ends the inflate stream, clears it
// and sets ZLib_Stream_Init, Session().compressed and out_bytes_count to 0.
void Connection_ResetCompression();
// ENIP_SOCK_ERROR: a connect under way failed; as a refused connect (the
// notice, the retry in 120 s); in a later state, a close.
void Connection_ConnectFailed();
// Worker context: forgets the received bytes not yet cut into a packet.
void Connection_DropPending();
// Bytes received and not yet cut into a packet.
size_t Connection_PendingBytes();
// zlib's allocation hooks for the inflate state (the platform allocator).
void* zcalloc(void* opaque, unsigned items, unsigned size);
void zcfree(void* opaque, void* block);
// Tests: the next inflate initialisation finds no memory.
void Connection_FailNextInflateInit();
void Connection_Reset();  // tests: every transport global to its start
