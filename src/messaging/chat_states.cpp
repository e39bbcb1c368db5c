// Peers' typing states, a few records (one per sender still typing or
// paused); linear lookups.
#include "messaging/chat_states.h"

#include <algorithm>
#include <vector>

#include "xml/text_codec.h"

namespace {

constexpr size_t kKept = 32;

struct State {
  std::string jid;
  uint8_t state;
};
std::vector<State> g_states;

// With no '/' in it, find gives npos and the jid comes back whole.
std::string Bare(const std::string& jid) { return jid.substr(0, jid.find('/')); }

}  // namespace

void ChatStates_Seen(const char* from, uint8_t state) {
  if (!from) return;
  // Dropping the old record first keeps one per sender and leaves the vector ordered by last
  // update, stalest in front.
  std::erase_if(g_states, [&](const State& s) { return stricmp(s.jid.c_str(), from) == 0; });
  if (state == PEER_ACTIVE) return;
  // A 33rd sender pushes out the front record, whose sender then reads as PEER_ACTIVE.
  if (g_states.size() >= kKept) g_states.erase(g_states.begin());
  g_states.push_back({from, state});
}

uint8_t ChatStates_Of(const std::string& jid) {
  // Asked for "a@b", both "a@b/x" and "a@b/y" match and the one updated earlier answers.
  bool bare = jid.find('/') == std::string::npos;
  for (const State& s : g_states)
    if (stricmp((bare ? Bare(s.jid) : s.jid).c_str(), jid.c_str()) == 0) return s.state;
  return PEER_ACTIVE;
}

const char* ChatStates_Text(uint8_t state) {
  switch (state) {
    case PEER_COMPOSING: return " пишет...";
    case PEER_PAUSED: return " (пауза)";
    default: return "";
  }
}

void ChatStates_Reset() { g_states.clear(); }
