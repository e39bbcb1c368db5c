// Copies of the user's messages on other devices (carbons): a sent copy is
// logged as the user's own line in the conversation with its recipient, a
// received copy is taken as an incoming message. Interface context.
#pragma once

struct XMLNode;

// True when msg is a carbon wrapper: it is then handled here (or dropped)
// and nothing else is to be done with it.
bool Carbons_Take(const XMLNode* msg);
// True while a received copy is being processed: nothing is answered for
// it (the device that got it answers).
bool Carbons_InCopy();
