// The group places of the contact list: where CList_AddContact links the
// next contact of each group, kept in O(1) by the linking functions for the
// common cases and rebuilt by one walk otherwise. Callers hold the lock.
#include "contacts/contact_list.h"
#include "contacts/contact_list_internal.h"

namespace {

// Where CList_AddContact links: the first contact after the head of each
// group id, and the last contact. Rebuilt by one walk when a change that
// cannot keep it in O(1) (a contact linked in the middle, a group change)
// has marked it stale.
Contact* g_first_of_group[256];
Contact* g_tail = nullptr;
bool g_places_stale = false;

void ClearPlaces() {
  for (Contact*& p : g_first_of_group) p = nullptr;
  g_tail = nullptr;
  g_places_stale = false;
}

void RebuildPlaces() {
  ClearPlaces();
  Contact* c = cltop.get();
  if (!c) return;
  g_tail = c;
  for (c = c->next.get(); c; c = c->next.get()) {
    if (!g_first_of_group[c->group_id]) g_first_of_group[c->group_id] = c;
    g_tail = c;
  }
}

void EnsurePlaces() {
  if (g_places_stale) RebuildPlaces();
}

}  // namespace

namespace clist_internal {

// The place table after added was linked between prev and after. Cases
// that keep it in O(1): at the tail, right after the first of its group,
// right before it, or as the only contact of its group.
void Places_Linked(const Contact* prev, const Contact* after, Contact* added) {
  if (g_places_stale) return;
  if (!prev) {  // a new head: the old one becomes an ordinary contact
    g_places_stale = true;
    return;
  }
  Contact*& first = g_first_of_group[added->group_id];
  if (prev == g_tail) g_tail = added;
  if (!first || after == first)
    first = added;
  else if (prev != first && g_tail != added)
    g_places_stale = true;
}

// The place table after c, between prev and next, was unlinked.
void Places_Unlinked(Contact* prev, const Contact* c, Contact* next) {
  if (g_places_stale) return;
  if (!prev) {
    g_places_stale = true;
    return;
  }
  if (g_tail == c) g_tail = prev;
  Contact*& first = g_first_of_group[c->group_id];
  if (first == c) {
    if (next && next->group_id == c->group_id)
      first = next;
    else
      g_places_stale = true;  // a later contact of the group may exist
  }
}

void Places_MarkStale() { g_places_stale = true; }

void Places_Clear() { ClearPlaces(); }

Contact* Places_First(uint8_t group_id) {
  EnsurePlaces();
  return g_first_of_group[group_id];
}

Contact* Places_Tail() {
  EnsurePlaces();
  return g_tail;
}

}  // namespace clist_internal

Contact* CList_FirstOfGroup(uint8_t group_id) {
  return clist_internal::Places_First(group_id);
}
