// Conference bookmarks in private storage.
#pragma once

struct XMLNode;

// The main menu's "Закладки": the cached list, or the request for it.
void Get_Bookmarks_List();
// Builds and opens the menu from the cached list.
void Disp_BM_Menu();
void KillBMList();
void Process_Bookmarks_Storage(XMLNode* storage);
// Fills the row of the private-storage answer.
void Bookmarks_Register();
void Bookmarks_Reset();  // tests
