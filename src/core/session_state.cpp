// The session record and its writers, the shared status text and the own
// JIDs. The record's fields are atomics: the worker context (connect,
// initial presence) and the interface context (everything else) write
// them, and either reads them without the scheduler lock.
#include "core/session_state.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "platform/platform.h"

namespace {

// The single instance. Other files read it through the const reference of Session() and change it
// through the setters below, which report each change to the trace.
SessionState record;

// Indexed by the enum's numeric value, so the names must stay in the order of LoginStep; a value
// past the end gives "?".
const char* Name(LoginStep s) {
  static const char* const kNames[] = {"None",        "AuthSent",         "ZlibAsked",
                                       "ZlibOn",      "SaslStarted",      "SaslResponseSent",
                                       "SaslAckSent", "SaslDone",         "BindSent",
                                       "SessionSent", "LoggedIn",         "AuthError",
                                       "Online",      "Error"};
  auto i = static_cast<size_t>(s);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "?";
}

const char* Name(Link s) {
  switch (s) {
    case Link::None: return "None";
    case Link::Connecting: return "Connecting";
    case Link::StreamOpen: return "StreamOpen";
  }
  return "?";
}

// As for LoginStep, the table must follow the order of TlsStep.
const char* Name(TlsStep s) {
  static const char* const kNames[] = {"None", "Asked", "Handshake", "Question", "On", "Failed"};
  auto i = static_cast<size_t>(s);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "?";
}

// The line lives on the stack, so a trace function that wants to keep it must copy it; longer text
// is cut to 95 characters.
void Trace(const char* field, const char* from, const char* to) {
  if (!session_trace) return;
  char line[96];
  std::snprintf(line, sizeof line, "%s: %s -> %s", field, from, to);
  session_trace(line);
}

// Also serves the bool fields, which show as 0 and 1, for example "encrypted: 0 -> 1".
void TraceNumber(const char* field, long from, long to) {
  if (!session_trace) return;
  char line[96];
  std::snprintf(line, sizeof line, "%s: %ld -> %ld", field, from, to);
  session_trace(line);
}

}  // namespace

void (*session_trace)(const char* line) = nullptr;

char logmsg[LOGMSG_SIZE] = "";
std::string My_JID;
std::string My_JID_full;

const SessionState& Session() { return record; }

std::ostream& operator<<(std::ostream& os, LoginStep s) { return os << Name(s); }
std::ostream& operator<<(std::ostream& os, Link s) { return os << Name(s); }

// exchange stores the new value and returns the old one in a single atomic step, so the traced
// change is the one this call made even when two contexts write. Setting the same value again
// traces nothing. The other setters work the same way.
void Session_SetLogin(LoginStep next) {
  LoginStep was = record.login.exchange(next);
  if (was != next) Trace("login", Name(was), Name(next));
}

void Session_SetLink(Link next) {
  Link was = record.link.exchange(next);
  if (was != next) Trace("link", Name(was), Name(next));
}

void Session_SetSock(int s) {
  int was = record.sock.exchange(s);
  if (was != s) TraceNumber("sock", was, s);
}

void Session_SetTls(TlsStep next) {
  TlsStep was = record.tls.exchange(next);
  if (was != next) Trace("tls", Name(was), Name(next));
}

void Session_SetEncrypted(bool on) {
  bool was = record.encrypted.exchange(on);
  if (was != on) TraceNumber("encrypted", was, on);
}

void Session_SetCompressed(bool on) {
  bool was = record.compressed.exchange(on);
  if (was != on) TraceNumber("compressed", was, on);
}

void Session_SetPlaintext(bool on) {
  bool was = record.plaintext.exchange(on);
  if (was != on) TraceNumber("plaintext", was, on);
}

void Session_HoldReconnect(bool held) {
  bool was = record.reconnect_held.exchange(held);
  if (was != held) TraceNumber("reconnect_held", was, held);
}

// Forgets the socket number without closing it: end_socket does nothing once sock is -1, so it has
// to run before this. The three stores are separate, and a reader may see the link gone while the
// login step is still the old one. TLS, encryption, compression and the reconnect hold are left
// alone.
void Session_ConnectionGone() {
  Session_SetLink(Link::None);
  Session_SetLogin(LoginStep::None);
  Session_SetSock(-1);
}

void logmsg_set(const char* text_1251) {
  logmsg[0] = 0;
  logmsg_append(text_1251);
}

// Windows-1251 has one byte per character, so any byte is a boundary.
void logmsg_append(const char* text_1251) {
  size_t used = std::strlen(logmsg);
  // One byte is reserved for the terminator. With the buffer full, room is 0 and the text is
  // dropped; otherwise whatever does not fit is cut off.
  size_t room = LOGMSG_SIZE - 1 - used;
  size_t n = std::strlen(text_1251);
  if (n > room) n = room;
  std::memcpy(logmsg + used, text_1251, n);
  logmsg[used + n] = 0;
}

// The lock covers both the emptying and the copying, so the half-built text is not exposed between
// the two.
void logmsg_set_locked(const char* text_1251) {
  plat::SchedLock lock;
  logmsg_set(text_1251);
}

void logmsg_append_locked(const char* text_1251) {
  plat::SchedLock lock;
  logmsg_append(text_1251);
}

// Leaves the record as it is: link, login and socket number change only through the setters or
// Session_ConnectionGone.
void end_socket() {
  int s = record.sock.load();
  if (s == -1) return;
  plat::SocketShutdown(s);
  plat::SocketClose(s);
}

// Writes the fields directly, so a reset produces no trace lines; session_trace itself stays set.
void SessionState_Reset() {
  record.sock = -1;
  record.link = Link::None;
  record.login = LoginStep::None;
  record.tls = TLS_NONE;
  record.encrypted = false;
  record.compressed = false;
  record.plaintext = false;
  record.reconnect_held = false;
  logmsg[0] = 0;
  My_JID.clear();
  My_JID_full.clear();
}
