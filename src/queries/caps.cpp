// Entity capabilities. The client's own verification string is the hash of
// its full discovery answer. Peers: each full JID maps to the ver of its
// last presence; each ver maps to its features once a disco#info answer
// hashed to that ver arrived. One query per ver is outstanding at a time;
// an answer that does not hash to the ver it was asked for is dropped, so
// the next presence announcing that ver asks again. Interface context;
// lookups are linear in the few records kept.
#include "queries/caps.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/iq.h"
#include "core/send_queue.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "queries/caps_hash.h"
#include "queries/version.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

const char CAPS_NODE[] = "https://tavik.example/caps";

namespace {

const char kNsCaps[] = "http://jabber.org/protocol/caps";
const char kNsDiscoInfo[] = "http://jabber.org/protocol/disco#info";
const char kCapsId[] = "Tavik_caps_req";
// Peers and verification strings kept at most; the oldest go first.
constexpr size_t kPeersMax = 512;
constexpr size_t kVersMax = 64;

std::atomic<bool> g_hashed{false};

struct Peer {
  std::string jid;  // full JID as the presence named it
  std::string ver;
};
struct Known {
  std::string ver;
  std::vector<std::string> features;
};
struct Asked {
  std::string ver, node, jid;
};
std::vector<Peer> g_peers;
std::vector<Known> g_known;
std::vector<Asked> g_asked;

bool SameJid(const std::string& a, const char* b) { return stricmp(a.c_str(), b) == 0; }

std::string BareOf(std::string_view jid) { return std::string(jid.substr(0, jid.find('/'))); }

const Known* FindKnown(const std::string& ver) {
  for (const Known& k : g_known)
    if (k.ver == ver) return &k;
  return nullptr;
}

void Forget(const char* jid) {
  std::erase_if(g_peers, [&](const Peer& p) { return SameJid(p.jid, jid); });
}

void Ask(const std::string& jid, const std::string& node, const std::string& ver) {
  for (const Asked& a : g_asked)
    if (a.ver == ver) return;  // one question per ver
  if (g_asked.size() >= kVersMax) g_asked.erase(g_asked.begin());
  std::string full_node = node + "#" + ver;
  g_asked.push_back({ver, full_node, jid});
  plat::RunInWorker([jid, full_node] {
    std::string to = jid;
    SendAnswer(StanzaText(
        "<iq type='get' id='%s' from='%s' to='%s'><query xmlns='%s' node='%s'/></iq>",
        {kCapsId, My_JID_full, to, kNsDiscoInfo, full_node}));
  });
}

// The answer counts only from the party asked, for the node asked, and
// when it hashes to the ver asked for.
void OnCapsResult(const char* from, const char*, XMLNode* iq) {
  XMLNode* q = XML_Get_Child_With_Ns(iq, "query", kNsDiscoInfo);
  const char* node = XML_Attr(q, "node");
  if (!q || !node || !from) return;
  auto it = std::find_if(g_asked.begin(), g_asked.end(), [&](const Asked& a) {
    return a.node == node && SameJid(a.jid, from);
  });
  if (it == g_asked.end()) return;
  std::string ver = it->ver;
  g_asked.erase(it);
  DiscoInfo info = Caps_ReadDiscoInfo(q);
  if (Caps_VerSha1(info) != ver || FindKnown(ver)) return;
  if (g_known.size() >= kVersMax) g_known.erase(g_known.begin());
  g_known.push_back({ver, std::move(info.features)});
}

}  // namespace

std::string Caps_OwnVer() {
  DiscoInfo info;
  info.identities.push_back({"client", "mobile", "", ""});
  for (const char* f : Version_Features(true)) info.features.emplace_back(f);
  return Caps_VerSha1(info);
}

std::string Caps_OwnNode() { return std::string(CAPS_NODE) + "#" + Caps_OwnVer(); }

std::optional<std::string> Caps_OwnElement() {
  if (!g_hashed) return std::nullopt;
  return StanzaText("<c xmlns='%s' hash='sha-1' node='%s' ver='%s'/>",
                    {kNsCaps, CAPS_NODE, Caps_OwnVer()});
}

void Caps_SetHashed(bool on) { g_hashed = on; }

void Caps_OnPresence(const XMLNode* presence, const char* from, const char* type) {
  if (!from) return;
  if (!g_peers.empty()) Forget(from);
  if (type) return;
  XMLNode* c = XML_Get_Child_With_Ns(presence, "c", kNsCaps);
  const char* hash = XML_Attr(c, "hash");
  const char* node = XML_Attr(c, "node");
  const char* ver = XML_Attr(c, "ver");
  if (!hash || std::strcmp(hash, "sha-1") != 0 || !node || !ver) return;
  if (stricmp(from, My_JID_full.c_str()) == 0) return;  // the server's copy of our own
  if (g_peers.size() >= kPeersMax) g_peers.erase(g_peers.begin());
  g_peers.push_back({from, ver});
  if (!FindKnown(ver)) Ask(from, node, ver);
}

bool Caps_PeerAnnounced(const char* jid) {
  if (!jid) return false;
  bool bare = std::strchr(jid, '/') == nullptr;
  for (const Peer& p : g_peers)
    if (bare ? SameJid(BareOf(p.jid), jid) : SameJid(p.jid, jid)) return true;
  return false;
}

bool Caps_PeerHas(const char* jid, const char* feature) {
  if (!jid || !feature) return false;
  bool bare = std::strchr(jid, '/') == nullptr;
  for (const Peer& p : g_peers) {
    if (!(bare ? SameJid(BareOf(p.jid), jid) : SameJid(p.jid, jid))) continue;
    const Known* k = FindKnown(p.ver);
    if (k && std::find(k->features.begin(), k->features.end(), feature) != k->features.end())
      return true;
  }
  return false;
}

void Caps_Register() { Dispatch_OnIqResult(kCapsId, OnCapsResult); }

void Caps_Reset() {
  g_hashed = false;
  g_peers.clear();
  g_known.clear();
  g_asked.clear();
}
