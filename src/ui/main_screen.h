// The main screen: connection state, status text, the paged contact list
// with its cursor, and the key hub.
#pragma once

#include "platform/platform.h"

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

// Draws the rows of the contact list (called from the redraw only).
void CList_RedrawCList();

// Cursor operations; each asks for a redraw when it moves the cursor.
void CList_MoveCursorUp();
void CList_MoveCursorDown();
void CList_MoveCursorHome();
void CList_MoveCursorEnd();
void MoveCursorTo(Resource* r);
void nextUnread();

// Sum of unread lines over every entry of the list. O(entries); takes no
// lock (the interface context changes the list).
int CList_GetUnreadMessages();

// The 20-character cut of a list line, never splitting a surrogate pair.
constexpr size_t CLIST_LINE_CHARS = 20;
void CList_CutLine(plat::WSHDR& ws, size_t chars);

void MainScreen_Reset();  // tests
