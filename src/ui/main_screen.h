// The main screen: connection state, status text, the paged contact list
// with its cursor, and the key hub.
#pragma once

#include "platform/platform.h"
#include "ui/cursor.h"

struct Resource;

extern const plat::ScreenMethods maingui_methods;
// Fill and frame colour of the contact-list row being drawn.
extern plat::Color lineColor;
extern plat::Color borderColor;

// Creates the main screen (full display) and returns its id.
int MainScreen_Create();

// Screen callbacks (the slots of maingui_methods).
void mGUI_onRedraw(plat::Screen* s);
int mGUI_onCreate(plat::Screen* s);
void mGUI_onClose(plat::Screen* s);
void mGUI_onFocus(plat::Screen* s);
void mGUI_onUnfocus(plat::Screen* s);
int mGUI_onKey(plat::Screen* s, const plat::KeyEvent& ev);

// What the centre and green keys open on an entry: the chat window and the
// message editor, which sit above this layer. Set by the application at
// start-up; while unset the keys open nothing.
extern void (*MainScreen_OpenChat)(Resource* r);
extern void (*MainScreen_OpenEditor)(Resource* r);

// Draws the rows of the contact list (called from the redraw only).
void CList_RedrawCList();

// The notices of the list's changes (clist_view_hooks): a room's contact
// was made; a contact is made for a party not in the list (its bare JID,
// UTF-8, shown in Windows-1251).
void MainScreen_RoomAdded();
void MainScreen_PartyAdded(const char* bare_jid);

// Sum of unread lines over every entry of the list, kept by the list's
// changes: O(1); takes no lock.
int CList_GetUnreadMessages();

// The 20-character cut of a list line, never splitting a surrogate pair.
constexpr size_t CLIST_LINE_CHARS = 20;
void CList_CutLine(plat::WSHDR& ws, size_t chars);

void MainScreen_Reset();  // tests
