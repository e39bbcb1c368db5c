// The main screen: connection state, status text, the paged contact list
// with its cursor, and the key hub.
#pragma once

#include "platform/platform.h"

struct Resource;

extern const plat::ScreenMethods maingui_methods;
// Creates the main screen (full display) and returns its id.
int MainScreen_Create();
void CList_RedrawCList();
void CList_MoveCursorUp();
void CList_MoveCursorDown();
void CList_MoveCursorHome();
void CList_MoveCursorEnd();
void MoveCursorTo(Resource* r);
void nextUnread();
int CList_GetUnreadMessages();
