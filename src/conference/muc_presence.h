// Received presence of rooms and their occupants.
#pragma once

struct XMLNode;
struct PresenceInfo;

// The room part of every received presence (set as Presence_Room): true
// when the presence was a room's or an occupant's and is done with (stored,
// noted, or dropped as not from a joined room); false for everyone else's.
// Interface context.
bool Muc_OnPresence(XMLNode* presence, PresenceInfo& in);
