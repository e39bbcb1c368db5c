// The list of joined conference rooms. Rooms are joined by the conference
// module; presence sends a copy to each room in this list.
#include "conference/muc.h"

#include "platform/platform.h"

std::unique_ptr<MucEntry> muctop;

MucEntry::~MucEntry() {
  // Unlink the successors one at a time so a long list never recurses.
  auto n = std::move(next);
  while (n) n = std::move(n->next);
}

void MUCList_Destroy() {
  plat::SchedLock lock;
  muctop.reset();
}

std::vector<std::string> MUCList_RoomNicks() {
  std::vector<std::string> rooms;
  plat::SchedLock lock;
  for (const MucEntry* m = muctop.get(); m; m = m->next.get()) rooms.push_back(m->occupant_jid);
  return rooms;
}
