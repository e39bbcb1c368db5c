// The counts of the contact list: the kept counts (the unread total, the
// online lines, the hidden contacts), the visible lines the main screen
// pages over, the consistency check, and the group and offline visibility
// switches. The kept counts are updated by every change of the list so
// that reading them is O(1). The visible lines are NContacts while no
// listed contact is hidden; with a closed group they are counted by one
// walk, O(entries), again only after the list changed (the generation
// changes with the order, the groups and the chains). None of them takes
// a lock: the list's changes hold it, the main screen calls them under its
// own.
#include "contacts/contact_list.h"
#include "contacts/contact_list_internal.h"
#include "platform/platform.h"

namespace {

int32_t g_unread = 0;   // sum of unread over the listed entries
int32_t g_online = 0;   // CList_GetNumberOfOnlineUsers
int32_t g_hidden = 0;   // listed contacts whose shown is 0
uint32_t g_generation = 0;

}  // namespace

namespace clist_internal {

void CountEntry(const Contact* c, const Resource* r, int sign) {
  g_unread += sign * r->unread;
  if (IsOnlineLine(c, r)) g_online += sign;
}

void CountContact(const Contact* c, int sign) {
  for (const Resource* r = c->resources.get(); r; r = r->next.get()) CountEntry(c, r, sign);
  if (c->shown == 0) g_hidden += sign;
  g_generation++;
}

void Changed() { g_generation++; }

void ResetCounts() {
  g_unread = 0;
  g_online = 0;
  g_hidden = 0;
  g_generation++;
}

int32_t HiddenCount() { return g_hidden; }
uint32_t Generation() { return g_generation; }

}  // namespace clist_internal

void CList_SetUnread(Resource* r, int32_t unread) {
  if (!r) return;
  g_unread += unread - r->unread;
  r->unread = unread;
}

void CList_SetShown(Contact* c, uint8_t shown) {
  if (!c || c->shown == shown) return;
  clist_internal::CountContact(c, -1);
  c->shown = shown;
  clist_internal::CountContact(c, 1);
}

int CList_UnreadTotal() { return g_unread; }

int CList_GetNumberOfOnlineUsers() { return g_online; }

namespace {

bool g_visible_known = false;
uint32_t g_visible_generation = 0;
int g_visible = 0;

int WalkOnline() {
  int n = 0;
  for (const Contact* c = cltop.get(); c; c = c->next.get())
    for (const Resource* r = c->resources.get(); r; r = r->next.get())
      if (clist_internal::IsOnlineLine(c, r)) n++;
  return n;
}

// A closed group is one line, its header, and hides the contacts that
// directly follow it in the same group.
int WalkVisible() {
  int n = 0;
  const Contact* c = cltop.get();
  while (c) {
    if (CList_isGroup(c) && c->shown == 0) {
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

}  // namespace

int CList_GetNumberOfUsers_Visible() {
  if (clist_internal::HiddenCount() == 0) return NContacts;
  if (!g_visible_known || g_visible_generation != clist_internal::Generation()) {
    g_visible = WalkVisible();
    g_visible_generation = clist_internal::Generation();
    g_visible_known = true;
  }
  return g_visible;
}

bool CList_CountsConsistent() {
  int entries = 0, unread = 0, hidden = 0;
  for (const Contact* c = cltop.get(); c; c = c->next.get()) {
    int k = 0;
    for (const Resource* r = c->resources.get(); r; r = r->next.get()) {
      k++;
      unread += r->unread;
    }
    if (k != c->res_count) return false;
    entries += k;
    if (c->shown == 0) hidden++;
  }
  return entries == NContacts && unread == CList_UnreadTotal() &&
         hidden == clist_internal::HiddenCount() &&
         WalkOnline() == CList_GetNumberOfOnlineUsers() &&
         WalkVisible() == CList_GetNumberOfUsers_Visible();
}

void CList_ToggleOfflineDisplay() {
  Display_Offline = Display_Offline ? 0 : 1;
  if (clist_view_hooks.offline_toggled) clist_view_hooks.offline_toggled();
  plat::RedrawTop();
}

// O(contacts), on a key press.
void CList_ToggleVisibilityForGroup(uint8_t group_id) {
  for (Contact* c = cltop.get(); c; c = c->next.get())
    if (c->group_id == group_id) CList_SetShown(c, c->shown ? 0 : 1);
}

// O(1) once the group's header leads its group, as after the roster fill.
uint8_t CList_GetVisibilityForGroup(uint8_t group_id) {
  if (const Contact* f = CList_FirstOfGroup(group_id); f && CList_isGroup(f))
    return f->shown;
  for (const Contact* c = cltop.get(); c; c = c->next.get())
    if (c->group_id == group_id && CList_isGroup(c)) return c->shown;
  return 1;
}
