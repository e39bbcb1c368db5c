// The main screen's cursor: movement over the visible lines of the contact
// list, and what it does on the list's changes. N is N_Disp_Contacts and P
// is N_cont_disp, both from the last drawing.
#include "ui/cursor.h"

#include "contacts/contact_list.h"
#include "platform/platform.h"
#include "ui/main_screen.h"

int32_t CursorPos = 1;
int32_t Active_page = 1;
int32_t N_cont_disp = 0;
int32_t N_Disp_Contacts = 0;
Resource* ActiveContact = nullptr;

Resource* CList_GetActiveContact() { return ActiveContact; }

// The page that holds line n (1-based). Before the first drawing P is not
// known yet: everything is on page 1 then.
static int PageOf(int n) {
  if (N_cont_disp <= 0 || n < 1) return 1;
  return (n - 1) / N_cont_disp + 1;
}

void CList_MoveCursorUp() {
  const int N = N_Disp_Contacts;
  if (N == 0) return;
  if (CursorPos <= 1) {
    CursorPos = N;
    Active_page = PageOf(N);
  } else {
    CursorPos--;
    if ((Active_page - 1) * N_cont_disp >= CursorPos) Active_page--;
  }
  plat::RedrawTop();
}

void CList_MoveCursorDown() {
  const int N = N_Disp_Contacts;
  if (N == 0) return;
  CursorPos++;
  if (CursorPos > N) {
    CursorPos = 1;
    Active_page = 1;
  }
  if (Active_page * N_cont_disp < CursorPos) Active_page++;
  plat::RedrawTop();
}

void CList_MoveCursorHome() {
  if (N_Disp_Contacts == 0) return;
  CursorPos = 1;
  Active_page = 1;
  plat::RedrawTop();
}

void CList_MoveCursorEnd() {
  const int N = N_Disp_Contacts;
  if (N == 0) return;
  CursorPos = N;
  Active_page = PageOf(N);
  plat::RedrawTop();
}

// The line number of target, counted as the cursor counts: a closed group
// is one line (its header) and hides the contacts that follow it in the
// same group; unavailable entries count only while offline lines are
// shown; the target itself always counts. 0 when it is not found.
// O(entries).
static int LineOf(const Resource* target) {
  int n = 0;
  const Contact* c = cltop.get();
  while (c) {
    if (CList_isGroup(c) && c->shown == 0) {
      n++;
      for (const Resource* r = c->resources.get(); r; r = r->next.get())
        if (r == target) return n;
      const uint8_t g = c->group_id;
      c = c->next.get();
      while (c && c->group_id == g) c = c->next.get();
      continue;
    }
    for (const Resource* r = c->resources.get(); r; r = r->next.get()) {
      if (r == target) return n + 1;
      if (Display_Offline || r->presence != PRES_UNAVAILABLE) n++;
    }
    c = c->next.get();
  }
  return 0;
}

void MoveCursorTo(Resource* r) {
  if (!r || !cltop) return;
  const int n = LineOf(r);
  if (n == 0) return;
  CursorPos = n;
  Active_page = PageOf(n);
  plat::RedrawTop();
}

// Every contact with an unread entry other than the one under the cursor
// opens its group; the cursor goes to the last such entry in list order
// (so repeated presses alternate between the last two). Moving once, after
// the walk, gives the same cursor as moving at every such contact, since
// each move is computed afresh. The groups' visibility is read once into a
// table, so the cost is one walk plus one toggle per group opened.
void nextUnread() {
  if (CList_GetUnreadMessages() == 0) return;
  plat::SchedLock lock;
  // Visibility by group id: the first header's shown, 1 without a header
  // (CList_GetVisibilityForGroup for every id at once).
  uint8_t visible[256];
  bool seen[256] = {};
  for (uint8_t& v : visible) v = 1;
  for (const Contact* c = cltop.get(); c; c = c->next.get())
    if (!seen[c->group_id] && CList_isGroup(c)) {
      seen[c->group_id] = true;
      visible[c->group_id] = c->shown;
    }
  Resource* target = nullptr;
  for (Contact* c = cltop.get(); c; c = c->next.get()) {
    Resource* r = c->resources.get();
    while (r && (r->unread == 0 || r == ActiveContact)) r = r->next.get();
    if (!r) continue;
    if (visible[c->group_id] == 0) {
      CList_ToggleVisibilityForGroup(c->group_id);
      visible[c->group_id] = 1;  // the header was closed, now it is open
    }
    target = r;
  }
  if (target) MoveCursorTo(target);
}

// ---------------------------------------------------------------------------
// The list's changes

void Cursor_ToFirstLine() {
  CursorPos = 1;
  Active_page = 1;
}

// A placeholder's replacement is drawn on the same line: the cursor line
// follows it until the next drawing.
void Cursor_EntryReplaced(Resource* gone, Resource* replacement) {
  if (ActiveContact == gone) ActiveContact = replacement;
}

void Cursor_ListCleared() { ActiveContact = nullptr; }

bool Cursor_Holds(const Resource* r) { return r && r == ActiveContact; }

// Hiding the offline lines leaves the online ones: the cursor stays among
// them (0 when there is none).
void Cursor_OfflineToggled() {
  const int online = CList_GetNumberOfOnlineUsers();
  if (online < CursorPos) CursorPos = online;
}

void Cursor_Reset() {
  Cursor_ToFirstLine();
  N_cont_disp = 0;
  N_Disp_Contacts = 0;
  ActiveContact = nullptr;
}
