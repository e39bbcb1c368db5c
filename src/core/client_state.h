// Client state (XEP-0352): when the server offers it, the client says
// "inactive" while the user has left its screens and "active" when the
// user is back, so that the server may hold back what is not urgent and
// the phone's radio sleeps longer. Interface context.
#pragma once

struct XMLNode;

// The stream features of this stream (the offer is read from them).
void ClientState_OnFeatures(const XMLNode* features);
// The main task calls this on every message: it compares where the user
// is (plat::IsUserAway) with what the server was last told on this
// session and sends the change, once. Nothing goes out before the session
// is online or on a server that offers nothing.
void ClientState_Update();
void ClientState_Reset();  // tests
