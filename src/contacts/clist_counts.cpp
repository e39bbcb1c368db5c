// Visible lines and the counts the main screen pages over; group and
// offline visibility switches. Each is one walk of the list, O(entries),
// and takes no lock: the main screen calls them under its own.
#include "contacts/contact_list.h"
#include "platform/platform.h"

int CList_GetNumberOfOnlineUsers() {
  int n = 0;
  for (const Contact* c = cltop.get(); c; c = c->next.get())
    for (const Resource* r = c->resources.get(); r; r = r->next.get())
      if (r->presence != PRES_UNAVAILABLE &&
          (r->kind == ENTRY_GROUP || c->shown == 1))
        n++;
  return n;
}

int CList_GetNumberOfUsers_Visible() {
  int n = 0;
  const Contact* c = cltop.get();
  while (c) {
    if (CList_isGroup(c) && c->shown == 0) {
      // A closed group is one line: its header.
      n++;
      uint8_t g = c->group_id;
      c = c->next.get();
      while (c && c->group_id == g) c = c->next.get();
      continue;
    }
    n += c->res_count;
    c = c->next.get();
  }
  return n;
}

void CList_ToggleOfflineDisplay() {
  Display_Offline = Display_Offline ? 0 : 1;
  int online = CList_GetNumberOfOnlineUsers();
  if (online < CursorPos) CursorPos = online;
  plat::RedrawTop();
}

void CList_ToggleVisibilityForGroup(uint8_t group_id) {
  for (Contact* c = cltop.get(); c; c = c->next.get())
    if (c->group_id == group_id) c->shown = c->shown ? 0 : 1;
}

uint8_t CList_GetVisibilityForGroup(uint8_t group_id) {
  for (const Contact* c = cltop.get(); c; c = c->next.get())
    if (c->group_id == group_id && CList_isGroup(c)) return c->shown;
  return 1;
}
