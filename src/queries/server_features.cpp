// The server's discovery answer. The query waits until the initial
// presence has gone, so the login's own stanzas go out as they always did; a server
// that answers it knows today's protocol, and from then on the presence
// carries the hashed caps (the last presence is sent again at once). When
// it offers carbons, they are enabled, once per session.
#include "queries/server_features.h"

#include <algorithm>
#include <string>
#include <vector>

#include "contacts/presence.h"
#include "core/dispatch.h"
#include "core/iq.h"
#include "core/send_queue.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "queries/caps.h"
#include "queries/caps_hash.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

const char kNsDiscoInfo[] = "http://jabber.org/protocol/disco#info";
const char kServerDiscoId[] = "Tavik_srv_disco";
const char kNsCarbons[] = "urn:xmpp:carbons:2";
// The query waits for the initial presence: the timer looks every tick
// (4.6 ms) until the session is online, for at most kWaitMax ticks, so the
// query and the presence that may follow its answer come right after the
// initial presence.
constexpr long kWaitMax = 30 * plat::TICKS_PER_SECOND;

plat::Timer g_timer;
long g_waited = 0;
std::vector<std::string> g_features;

void AskServer(plat::Timer* t) {
  if (Session().login == JS_LOGGED_IN && ++g_waited < kWaitMax) {
    plat::TimerStart(t, 1, AskServer);
    return;
  }
  if (Session().login != JS_ONLINE) return;  // the session ended meanwhile
  plat::RunInWorker([server = SettingText(JABBER_SERVER)] {
    SendIq(server.c_str(), "get", kServerDiscoId, kNsDiscoInfo, nullptr);
  });
}

// Counts from the server (or with no sender) only.
void OnServerDisco(const char* from, const char*, XMLNode* iq) {
  if (from && stricmp(from, SettingText(JABBER_SERVER).c_str()) != 0) return;
  XMLNode* q = XML_Get_Child_With_Ns(iq, "query", kNsDiscoInfo);
  if (!q) return;
  g_features = Caps_ReadDiscoInfo(q).features;
  if (ServerFeatures_Has(kNsCarbons))
    plat::RunInWorker([] {
      SendAnswer(StanzaText("<iq type='set' id='Tavik_carbons' from='%s'><enable xmlns='%s'/></iq>",
                            {My_JID_full, kNsCarbons}));
    });
  bool was = Caps_OwnElement().has_value();
  Caps_SetHashed(true);
  if (!was) plat::RunInWorker(Presence_Resend);
}

}  // namespace

void ServerFeatures_OnLoggedIn() {
  g_features.clear();
  g_waited = 0;
  plat::TimerStart(&g_timer, 1, AskServer);
}

bool ServerFeatures_Has(const char* feature) {
  return std::find(g_features.begin(), g_features.end(), feature) != g_features.end();
}

void ServerFeatures_Register() { Dispatch_OnIqResult(kServerDiscoId, OnServerDisco); }

void ServerFeatures_Reset() {
  plat::TimerStop(&g_timer);
  g_timer = plat::Timer{};
  g_features.clear();
}
