// The user's recent own lines with the ids of their stanzas. A record names
// its line by pointer, checked against the entry's log before use (the
// conversation may have been cleared since); the oldest records go first.
// Linear in the records kept and, for a check, in the entry's log.
#include "messaging/sent_lines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "contacts/contact_list.h"
#include "messaging/chat_window.h"
#include "platform/platform.h"
#include "xml/text_codec.h"

namespace {

constexpr size_t kKept = 64;

struct Sent {
  uint32_t token = 0;
  std::string to, id;  // id empty until the worker numbered the stanza
  LogMessage* line = nullptr;
  std::string reason;
};
std::vector<Sent> g_sent;  // under the scheduler lock (the worker writes ids)
uint32_t g_next = 1;
struct RoomSent {
  std::string room, id;
};
std::vector<RoomSent> g_room_sent;  // under the scheduler lock

std::string_view Bare(std::string_view jid) { return jid.substr(0, jid.find('/')); }

// The line, if the entry of `to` still holds it.
LogMessage* Live(const Sent& s) {
  Resource* r = CList_IsResourceInList(s.to.c_str());
  if (!r) return nullptr;
  for (LogMessage* m = r->messages(); m; m = m->next.get())
    if (m == s.line) return m->type == LOG_OWN ? m : nullptr;
  return nullptr;
}

}  // namespace

uint32_t SentLines_Track(const std::string& to, LogMessage* line) {
  plat::SchedLock lock;
  if (g_sent.size() >= kKept) g_sent.erase(g_sent.begin());
  uint32_t t = g_next++;
  if (g_next == 0) g_next = 1;
  g_sent.push_back({t, to, "", line, ""});
  return t;
}

void SentLines_SetId(uint32_t token, const std::string& id) {
  plat::SchedLock lock;
  for (Sent& s : g_sent)
    if (s.token == token) s.id = id;
}

bool SentLines_FromAddressee(const std::string& to, const char* from) {
  if (!from) return false;
  if (to.find('/') != std::string::npos) return stricmp(to.c_str(), from) == 0;
  return stricmp(to.c_str(), std::string(Bare(from)).c_str()) == 0;
}

bool SentLines_Mark(const char* from, const char* id, uint8_t mark, const std::string& reason) {
  if (!from || !id) return false;
  std::optional<Sent> found;
  {
    plat::SchedLock lock;  // the worker writes the ids
    for (const Sent& s : g_sent)
      if (s.id == id && SentLines_FromAddressee(s.to, from)) found = s;
  }
  if (!found) return false;
  LogMessage* m = Live(*found);  // the list takes the lock itself
  if (!m) return false;
  plat::SchedLock lock;
  // A failure stays a failure: a late receipt does not undo it.
  if (m->mark == MARK_FAILED && mark == MARK_DELIVERED) return true;
  m->mark = mark;
  for (Sent& s : g_sent)
    if (s.token == found->token) s.reason = reason;
  Chat_LinesChanged = true;
  return true;
}

std::optional<std::string> SentLines_Reason(const LogMessage* line) {
  for (const Sent& s : g_sent)
    if (s.line == line && !s.reason.empty()) return s.reason;
  return std::nullopt;
}

void SentLines_RoomMessage(const std::string& room, const std::string& id) {
  plat::SchedLock lock;
  if (g_room_sent.size() >= kKept) g_room_sent.erase(g_room_sent.begin());
  g_room_sent.push_back({room, id});
}

bool SentLines_IsRoomMessage(const char* from, const char* id) {
  if (!from || !id) return false;
  std::string room(Bare(from));
  plat::SchedLock lock;
  for (const RoomSent& r : g_room_sent)
    if (r.id == id && stricmp(r.room.c_str(), room.c_str()) == 0) return true;
  return false;
}

void SentLines_Reset() {
  g_room_sent.clear();
  g_sent.clear();
  g_next = 1;
}
