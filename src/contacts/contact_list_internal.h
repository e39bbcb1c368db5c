// What the parts of the contact list model share among themselves: the
// counts the model keeps as the list changes (contact_list.cpp), read by
// the visible-line count and the consistency check (clist_counts.cpp); the
// extra blocks' table (entry_extra.cpp) and the group places
// (group_places.cpp). The JID index has its own header (jid_index.h).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "contacts/contact_list.h"

namespace clist_internal {

// An entry is an online line when it is available and shown (a group
// header is always shown).
inline bool IsOnlineLine(const Contact* c, const Resource* r) {
  return r->presence != PRES_UNAVAILABLE && (r->kind == ENTRY_GROUP || c->shown == 1);
}

// Listed contacts whose shown is 0.
int32_t HiddenCount();
// Changes with the order, the groups and the chains' lengths.
uint32_t Generation();

// The extra blocks of the entries that have one, by entry (entry_extra.cpp;
// defined in contact_list.cpp, before the list, so that it outlives the
// list's records at exit).
extern std::unordered_map<const Resource*, std::unique_ptr<EntryExtra>> g_extras;

// The group places (group_places.cpp), kept with the lock held: told of
// every link and unlink, marked stale by a group change, cleared with the
// list. Places_First is the first contact after the head of the group, or
// none; Places_Tail the last contact.
void Places_Linked(const Contact* prev, const Contact* after, Contact* added);
void Places_Unlinked(Contact* prev, const Contact* c, Contact* next);
void Places_MarkStale();
void Places_Clear();
Contact* Places_First(uint8_t group_id);
Contact* Places_Tail();

}  // namespace clist_internal
