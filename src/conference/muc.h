// Joined conference rooms.
#pragma once

#include <memory>
#include <string>

struct MucEntry {
  std::string conf_jid;  // the room's JID
  std::string mucname;   // the room JID with the user's nick
  std::unique_ptr<MucEntry> next;
  ~MucEntry();
};

extern std::unique_ptr<MucEntry> muctop;

void MUCList_Destroy();
void Enter_Support_Room();
