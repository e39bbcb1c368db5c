// The session's shared state: one record for the connection, the login
// step, the socket, TLS and compression, read from either context and
// written only through the Session_Set* functions below (each traces the
// change); the shared status text and the own JIDs. Depends on nothing
// above the platform; every layer may read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

// The login step. The numbers are the session state numbers the control
// channel and the diagnostic notice report.
enum class LoginStep : uint8_t {
  None = 0,
  AuthSent = 1,
  ZlibAsked = 2,
  ZlibOn = 3,
  SaslStarted = 4,
  SaslResponseSent = 5,
  SaslAckSent = 6,
  SaslDone = 7,
  BindSent = 8,
  SessionSent = 9,
  LoggedIn = 10,
  AuthError = 11,
  Online = 12,
  Error = 13,
};

inline constexpr LoginStep JS_NONE = LoginStep::None;
inline constexpr LoginStep JS_AUTH_SENT = LoginStep::AuthSent;
inline constexpr LoginStep JS_ZLIB_ASKED = LoginStep::ZlibAsked;
inline constexpr LoginStep JS_ZLIB_ON = LoginStep::ZlibOn;
inline constexpr LoginStep JS_SASL_STARTED = LoginStep::SaslStarted;
inline constexpr LoginStep JS_SASL_RESPONSE_SENT = LoginStep::SaslResponseSent;
inline constexpr LoginStep JS_SASL_ACK_SENT = LoginStep::SaslAckSent;
inline constexpr LoginStep JS_SASL_DONE = LoginStep::SaslDone;
inline constexpr LoginStep JS_BIND_SENT = LoginStep::BindSent;
inline constexpr LoginStep JS_SESSION_SENT = LoginStep::SessionSent;
inline constexpr LoginStep JS_LOGGED_IN = LoginStep::LoggedIn;
inline constexpr LoginStep JS_AUTH_ERROR = LoginStep::AuthError;
inline constexpr LoginStep JS_ONLINE = LoginStep::Online;
inline constexpr LoginStep JS_ERROR = LoginStep::Error;

// The connection under the session.
enum class Link : uint8_t { None = 0, Connecting = 1, StreamOpen = 2 };

inline constexpr Link CS_NONE = Link::None;
inline constexpr Link CS_CONNECTING = Link::Connecting;
inline constexpr Link CS_STREAM_OPEN = Link::StreamOpen;

// Where the switch to TLS stands on this connection.
enum TlsStep : uint8_t {
  TLS_NONE = 0,       // plain
  TLS_ASKED = 1,      // <starttls/> sent, <proceed/> awaited
  TLS_HANDSHAKE = 2,  // the platform's handshake runs
  TLS_QUESTION = 3,   // the certificate question is open
  TLS_ON = 4,         // encrypted
  TLS_FAILED = 5,     // refused or failed; the connection is closing
};

struct SessionState {
  std::atomic<LoginStep> login{LoginStep::None};
  std::atomic<Link> link{Link::None};
  std::atomic<int> sock{-1};  // the connection's socket, -1 when none
  std::atomic<TlsStep> tls{TLS_NONE};
  std::atomic<bool> encrypted{false};   // the bytes travel inside TLS
  std::atomic<bool> compressed{false};  // outgoing stored blocks, incoming inflate
  // The connection runs without encryption after the user's yes to it.
  std::atomic<bool> plaintext{false};
  // Set when a new try would repeat a refusal (a sign-in elsewhere with
  // the same resource, a certificate refused): no reconnect follows by
  // itself until the user asks for one (Do_Reconnect clears it).
  std::atomic<bool> reconnect_held{false};
};

// The record, for reading from either context.
const SessionState& Session();

// The writers. Each traces the change through session_trace when set.
void Session_SetLogin(LoginStep next);
void Session_SetLink(Link next);
void Session_SetSock(int sock);
void Session_SetTls(TlsStep next);
void Session_SetEncrypted(bool on);
void Session_SetCompressed(bool on);
void Session_SetPlaintext(bool on);
void Session_HoldReconnect(bool held);
// The connection is gone: no socket, no stream, no login, no TLS, no
// compression. The reconnect hold stays as it is.
void Session_ConnectionGone();

// The state numbers as the control channel and the diagnostic notice
// print them.
inline int StateNumber(LoginStep s) { return static_cast<int>(s); }
inline int StateNumber(Link s) { return static_cast<int>(s); }
// The names of the steps, for traces and test messages.
std::ostream& operator<<(std::ostream& os, LoginStep s);
std::ostream& operator<<(std::ostream& os, Link s);

// A trace of every change ("login: SaslStarted -> SaslResponseSent"),
// called in the context that made it; unset by default.
extern void (*session_trace)(const char* line);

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
