// The main screen's cursor: the line it is on, its page, the entry drawn
// under it, and the figures of the last drawing it moves over. The contact
// list tells it of its changes through clist_view_hooks, which the wiring
// sets to the Cursor_* functions below.
#pragma once

#include <cstdint>

struct Resource;

// 1-based: the line among the visible lines, and the page that holds it.
extern int32_t CursorPos;
extern int32_t Active_page;
// Of the last drawing: lines on a page (P) and visible lines (N).
extern int32_t N_cont_disp;
extern int32_t N_Disp_Contacts;
// The entry drawn under the cursor (not owned), none before the first
// drawing. It never outlives its entry: the list tells before freeing one.
extern Resource* ActiveContact;

Resource* CList_GetActiveContact();

// Cursor operations; each asks for a redraw when it moves the cursor.
void CList_MoveCursorUp();
void CList_MoveCursorDown();
void CList_MoveCursorHome();
void CList_MoveCursorEnd();
void MoveCursorTo(Resource* r);
void nextUnread();

// What the list tells (clist_view_hooks). Line 1 of page 1, with no
// redraw; ActiveContact lets go of gone or follows it to replacement; lets
// go of every entry; true when r is the entry under the cursor; the
// offline switch keeps the cursor within the online lines.
void Cursor_ToFirstLine();
void Cursor_EntryReplaced(Resource* gone, Resource* replacement);
void Cursor_ListCleared();
bool Cursor_Holds(const Resource* r);
void Cursor_OfflineToggled();

void Cursor_Reset();  // tests: line 1 of page 1, nothing drawn yet
