// What the parts of the contact list model share among themselves: the
// counts the model keeps as the list changes (clist_counts.cpp), the
// extra blocks' table (entry_extra.cpp), the group places
// (group_places.cpp), the strangers' contacts (strangers.cpp) and the
// linking they use (contact_list.cpp). The JID index has its own header
// (jid_index.h).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "contacts/contact_list.h"

namespace clist_internal {

// An entry is an online line when it is available and shown (a group
// header is always shown).
inline bool IsOnlineLine(const Contact* c, const Resource* r) {
  return r->presence != PRES_UNAVAILABLE && (r->kind == ENTRY_GROUP || c->shown == 1);
}

// The kept counts (clist_counts.cpp), changed with the lock held. Entry r
// of the listed contact c joins (sign 1) or leaves (sign -1) them; a
// contact with all its entries; Changed marks a change of the order, the
// groups or a chain; ResetCounts is the counts of an empty list.
void CountEntry(const Contact* c, const Resource* r, int sign);
void CountContact(const Contact* c, int sign);
void Changed();
void ResetCounts();
// Listed contacts whose shown is 0.
int32_t HiddenCount();
// Changes with the order, the groups and the chains' lengths.
uint32_t Generation();

// The extra blocks of the entries that have one, by entry (entry_extra.cpp;
// defined in contact_list.cpp, before the list, so that it outlives the
// list's records at exit).
extern std::unordered_map<const Resource*, std::unique_ptr<EntryExtra>> g_extras;

// The strangers' contacts, least recently active first (CLIST_STRANGERS_MAX
// at most, so a walk of it is short); defined in contact_list.cpp, before
// the list, for the same reason. ForgetStranger takes c out of it, when it
// is there.
extern std::vector<Contact*> g_strangers;
void ForgetStranger(const Contact* c);

// Linking (contact_list.cpp), lock held. UnlinkAfter unlinks the contact
// after prev (the head when prev is none) and takes it out of the index,
// the places and the counts. LetGo tells the cursor and the layer above
// (CList_EntryReplaced with no replacement) that r is about to be freed.
std::unique_ptr<Contact> UnlinkAfter(Contact* prev);
void LetGo(Resource* r);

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
