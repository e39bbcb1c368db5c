// The session's shared state: the connection and session state numbers,
// the socket, the shared status text and the own JIDs. Depends on nothing
// above the platform; every layer may read it.
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t JS_NONE = 0;
constexpr uint8_t JS_AUTH_SENT = 1;
constexpr uint8_t JS_ZLIB_ASKED = 2;
constexpr uint8_t JS_ZLIB_ON = 3;
constexpr uint8_t JS_SASL_STARTED = 4;
constexpr uint8_t JS_SASL_RESPONSE_SENT = 5;
constexpr uint8_t JS_SASL_ACK_SENT = 6;
constexpr uint8_t JS_SASL_DONE = 7;
constexpr uint8_t JS_BIND_SENT = 8;
constexpr uint8_t JS_SESSION_SENT = 9;
constexpr uint8_t JS_LOGGED_IN = 10;
constexpr uint8_t JS_AUTH_ERROR = 11;
constexpr uint8_t JS_ONLINE = 12;
constexpr uint8_t JS_ERROR = 13;

extern uint8_t Jabber_state;

constexpr int CS_NONE = 0;
constexpr int CS_CONNECTING = 1;
constexpr int CS_STREAM_OPEN = 2;

extern int sock;           // the connection's socket, -1 when none
extern int connect_state;  // CS_*

// Set when the server ended the session because the account signed in
// elsewhere with the same resource: no reconnect follows by itself until
// the user asks for one (Do_Reconnect clears it).
extern uint8_t Reconnect_Held;

// Closes the socket (worker context); the close-done event follows.
void end_socket();

// logmsg: a 512-byte Windows-1251 status text. Writes from the worker
// context take the scheduler lock around these calls.
constexpr size_t LOGMSG_SIZE = 512;
extern char logmsg[LOGMSG_SIZE];
void logmsg_set(const char* text_1251);     // replace, cut to fit
void logmsg_append(const char* text_1251);  // append, cut to fit
// The same under the scheduler lock, for callers that do not hold it.
void logmsg_set_locked(const char* text_1251);
void logmsg_append_locked(const char* text_1251);

extern std::string My_JID;       // USERNAME "@" JABBER_SERVER
extern std::string My_JID_full;  // My_JID "/" "Tavik"

// Back to the start state (tests).
void SessionState_Reset();
