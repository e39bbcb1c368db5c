// Pings (urn:xmpp:ping) from the server or a peer: an empty result, so that
// a server that checks its clients with pings keeps the session. Interface
// context; constant time.
#include "queries/ping.h"

#include "core/dispatch.h"
#include "core/iq.h"

namespace {

void OnPing(const char* from, const char* id, XMLNode*) { Send_Empty_Result(from, id); }

}  // namespace

void Ping_Register() { Dispatch_OnIqGet("urn:xmpp:ping", OnPing); }
