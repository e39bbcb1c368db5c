// Client state indication (see client_state.h). Cost: a few comparisons a
// message; one short stanza a change.
#include "core/client_state.h"

#include "core/send_queue.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "xml/xml_parser.h"

namespace {

constexpr char kNsCsi[] = "urn:xmpp:csi:0";

bool offered = false;  // the features of the current stream name it
int told_sock = -1;    // the session the server was told about
bool told_away = false;

}  // namespace

void ClientState_OnFeatures(const XMLNode* features) {
  offered = XML_Get_Child_With_Ns(features, "csi", kNsCsi) != nullptr;
}

void ClientState_Update() {
  if (Session().login != JS_ONLINE || !offered) return;
  const int s = Session().sock;
  // A new stream starts active.
  if (s != told_sock) {
    told_sock = s;
    told_away = false;
  }
  const bool away = plat::IsUserAway();
  if (away == told_away) return;
  told_away = away;
  plat::RunInWorker([away] {
    SendAnswer(away ? "<inactive xmlns='urn:xmpp:csi:0'/>" : "<active xmlns='urn:xmpp:csi:0'/>");
  });
}

void ClientState_Reset() {
  offered = false;
  told_sock = -1;
  told_away = false;
}
