// Conference bookmarks in private storage.
#pragma once

struct XMLNode;

void KillBMList();
void Process_Bookmarks_Storage(XMLNode* storage);
