// What nobody holds, and the strangers' contacts: the caps on lines,
// resources and strangers release only entries that neither the layer
// above (CList_EntryHeld) nor the main screen's cursor holds. A stranger
// admitted beyond CLIST_STRANGERS_MAX releases another one.
#include "contacts/contact_list.h"
#include "contacts/contact_list_internal.h"
#include "platform/platform.h"

using clist_internal::g_strangers;

bool CList_IsHeld(const Resource* r) {
  return r && ((clist_view_hooks.holds && clist_view_hooks.holds(r)) ||
               (CList_EntryHeld && CList_EntryHeld(r)));
}

bool CList_ContactHeld(const Contact* c) {
  for (const Resource* r = c->resources.get(); r; r = r->next.get())
    if (CList_IsHeld(r)) return true;
  return false;
}

void clist_internal::ForgetStranger(const Contact* c) {
  for (auto it = g_strangers.begin(); it != g_strangers.end(); ++it)
    if (*it == c) {
      g_strangers.erase(it);
      return;
    }
}

static bool HasUnread(const Contact* c) {
  for (const Resource* r = c->resources.get(); r; r = r->next.get())
    if (r->unread != 0) return true;
  return false;
}

// Unlinks and frees c with its entries, after everyone let go of them.
// O(position of c in the list). Lock held.
static void ReleaseContactUnlocked(Contact* c) {
  Contact* prev = nullptr;
  if (cltop.get() != c) {
    prev = cltop.get();
    while (prev && prev->next.get() != c) prev = prev->next.get();
    if (!prev) return;
  }
  for (Resource* r = c->resources.get(); r; r = r->next.get()) clist_internal::LetGo(r);
  std::unique_ptr<Contact> gone = clist_internal::UnlinkAfter(prev);
}

void CList_AdmitStranger(Contact* c) {
  if (!c) return;
  plat::SchedLock lock;
  g_strangers.push_back(c);
  if (g_strangers.size() <= CLIST_STRANGERS_MAX) return;
  Contact* pick = nullptr;
  for (int pass = 0; pass < 2 && !pick; pass++)
    for (Contact* s : g_strangers)
      if (s != c && !CList_ContactHeld(s) && (pass == 1 || !HasUnread(s))) {
        pick = s;
        break;
      }
  if (pick) ReleaseContactUnlocked(pick);  // its destructor leaves g_strangers
}

void CList_TouchStranger(Contact* c) {
  if (!c || g_strangers.empty() || g_strangers.back() == c) return;
  plat::SchedLock lock;
  for (auto it = g_strangers.begin(); it != g_strangers.end(); ++it)
    if (*it == c) {
      g_strangers.erase(it);
      g_strangers.push_back(c);
      return;
    }
}

bool CList_IsStranger(const Contact* c) {
  for (const Contact* s : g_strangers)
    if (s == c) return true;
  return false;
}

size_t CList_StrangerCount() { return g_strangers.size(); }
