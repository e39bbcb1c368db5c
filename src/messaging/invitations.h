// Invitations to a room, direct (jabber:x:conference) or sent through the
// room (muc#user invite): a box names the room, the inviter and the
// reason, and a yes opens the join dialog filled with the room and the
// password. Interface context.
#pragma once

struct XMLNode;

// True when msg was an invitation (it is then not logged as a message).
bool Invitations_Take(const XMLNode* msg, const char* from_attr);
void Invitations_Reset();
