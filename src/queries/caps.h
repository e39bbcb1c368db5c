// Entity capabilities: the client's own caps node and verification string,
// and what peers announce in theirs, learned with one disco#info query per
// distinct verification string. Interface context unless said otherwise.
#pragma once

#include <optional>
#include <string>

struct XMLNode;

// The node of the client's caps element.
extern const char CAPS_NODE[];  // "https://tavik.example/caps"

// The verification string of the client's full discovery answer (with the
// added features). Any context; reads DELIVERY_EVENTS.
std::string Caps_OwnVer();
// CAPS_NODE, '#' and Caps_OwnVer(): the node a peer names to ask for it.
std::string Caps_OwnNode();
// The hashed caps element once the server has shown it knows today's
// protocol (it answered the discovery query); before that, none, and the
// presence carries the old form. Any context.
std::optional<std::string> Caps_OwnElement();
// Set once the server answered its discovery query (any context reads it).
void Caps_SetHashed(bool on);

// A received presence (from and type: its attributes, read by the caller):
// remembers the sender's caps (node, ver) and asks for a verification
// string not yet known, once for all who announce it.
void Caps_OnPresence(const XMLNode* presence, const char* from, const char* type);
// True when jid announced hashed caps in its last presence (a bare JID:
// any of its resources).
bool Caps_PeerAnnounced(const char* jid);
// True when the verified features of jid include feature. A bare JID
// answers for any of its resources. Linear in the peers kept.
bool Caps_PeerHas(const char* jid, const char* feature);

void Caps_Register();
void Caps_Reset();  // tests
