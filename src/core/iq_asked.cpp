// The awaited requests: a short table, oldest first, walked linearly.
#include "core/iq_asked.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/session_state.h"
#include "core/settings.h"
#include "xml/text_codec.h"

namespace {

constexpr size_t kIqAskedMax = 32;

struct Asked {
  std::string id;
  std::optional<std::string> to;  // none: the own server or account
};
std::vector<Asked> g_asked;

// The id must match exactly, letter case included. A request to a named party refuses an answer
// without a sender; one with no party compares against the server and JIDs as they stand when the
// answer comes.
bool Answers(const Asked& a, const char* id, const char* from) {
  if (a.id != id) return false;
  if (a.to) return from && stricmp(from, a.to->c_str()) == 0;
  return !from || stricmp(from, SettingText(JABBER_SERVER).c_str()) == 0 ||
         stricmp(from, My_JID.c_str()) == 0 || stricmp(from, My_JID_full.c_str()) == 0;
}

// The null check must stay ahead of Answers, which compares id with a std::string. Of equal
// records the oldest is found.
std::vector<Asked>::iterator Find(const char* id, const char* from) {
  auto it = g_asked.begin();
  if (id)
    for (; it != g_asked.end(); ++it)
      if (Answers(*it, id, from)) return it;
  return g_asked.end();
}

}  // namespace

void Iq_Asked(const char* id, const char* to) {
  if (!id) return;
  // Makes room before adding: with 32 records waiting, the 33rd drops the first.
  if (g_asked.size() >= kIqAskedMax) g_asked.erase(g_asked.begin());
  Asked a{id, std::nullopt};
  if (to) a.to = to;
  g_asked.push_back(std::move(a));
}

bool Iq_TakeAnswer(const char* id, const char* from) {
  auto it = Find(id, from);
  if (it == g_asked.end()) return false;
  // One answer uses up one record, so a repeated answer finds nothing unless the request was noted
  // twice.
  g_asked.erase(it);
  return true;
}

bool Iq_Awaits(const char* id, const char* from) { return Find(id, from) != g_asked.end(); }

void Iq_AskedReset() { g_asked.clear(); }
