// What the parts of the contact list model share among themselves: the
// counts the model keeps as the list changes (contact_list.cpp), read by
// the visible-line count and the consistency check (clist_counts.cpp).
#pragma once

#include <cstdint>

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

}  // namespace clist_internal
