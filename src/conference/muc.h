// Conference rooms: the list of joined rooms, joining and leaving, and the
// moderation commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct MucEntry {
  std::string occupant_jid;  // the room JID, "/" and the user's nick there
  std::unique_ptr<MucEntry> next;
  ~MucEntry();
};

extern std::unique_ptr<MucEntry> muctop;

// Joins room with nick, asking for history past messages, or changes the
// nick in a room already joined (then asking for none). A room is joined
// when an entry's room part (up to the "/") equals it, letter case aside.
// room is lower-cased in place when the room contact is made. Interface
// context.
// A password (an invitation's) goes into the join presence when not empty.
void Enter_Conference(std::string& room, const std::string& nick, int history,
                      const std::string& password = "");
// Leaves the joined room room (compared as in Enter_Conference); the notice
// "Выход из MUC выполнен" comes in every case. Interface context.
void Leave_Conference(const char* room);
// True when the room part of jid (up to the "/") is a joined room, letter
// case aside: what a room's messages and notices must come from. Linear in
// the joined rooms. Interface context.
bool MUC_IsJoined(const char* jid);
// Moderation: 0 kick, 1 ban, 2 revoke voice, 3 grant voice, about the
// occupant nick of room. Interface context.
void MUC_Admin_Command(const char* room, const char* nick, int command, const char* reason);
void MUCList_Destroy();
// Copies of every joined room's occupant_jid, taken under the scheduler
// lock (the presence copies, worker context).
std::vector<std::string> MUCList_RoomNicks();
void Enter_Support_Room();
// The join dialog "Вход в MUC".
void Disp_MUC_Enter_Dialog();
// The same dialog for an invitation: the room given, and a password field
// after the others, filled with password.
void Disp_MUC_Enter_Dialog(const std::string& room, const std::string& password);
