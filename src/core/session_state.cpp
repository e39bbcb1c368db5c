// The session state number, the shared status text and the own JIDs.
#include "core/session_state.h"

#include <cstring>

#include "platform/platform.h"

uint8_t Jabber_state = JS_NONE;
int sock = -1;
int connect_state = CS_NONE;
uint8_t Reconnect_Held = 0;
char logmsg[LOGMSG_SIZE] = "";
std::string My_JID;
std::string My_JID_full;

void logmsg_set(const char* text_1251) {
  logmsg[0] = 0;
  logmsg_append(text_1251);
}

// Windows-1251 has one byte per character, so any byte is a boundary.
void logmsg_append(const char* text_1251) {
  size_t used = std::strlen(logmsg);
  size_t room = LOGMSG_SIZE - 1 - used;
  size_t n = std::strlen(text_1251);
  if (n > room) n = room;
  std::memcpy(logmsg + used, text_1251, n);
  logmsg[used + n] = 0;
}

void logmsg_set_locked(const char* text_1251) {
  plat::SchedLock lock;
  logmsg_set(text_1251);
}

void logmsg_append_locked(const char* text_1251) {
  plat::SchedLock lock;
  logmsg_append(text_1251);
}

void end_socket() {
  if (sock == -1) return;
  plat::SocketShutdown(sock);
  plat::SocketClose(sock);
}

void SessionState_Reset() {
  sock = -1;
  connect_state = CS_NONE;
  Reconnect_Held = 0;
  Jabber_state = JS_NONE;
  logmsg[0] = 0;
  My_JID.clear();
  My_JID_full.clear();
}
