// The contact information view and the discovery view.
#pragma once

#include <string>

struct XMLNode;
struct Resource;

void Disp_Info(Resource* r);
void Disp_From_Disco(const char* from, XMLNode* query);
// The description of a feature in the known-features file, or the feature
// itself when the file has none (or cannot be opened: "Err N" is shown).
std::string Lookup_Known_Vars(const char* feature);
// Opens the information view for an entry; nothing for none.
void CList_Display_Popup_Info(Resource* r);
// Fills the row of the answer to the user's disco#info request.
void Info_Register();
void Info_Reset();  // tests
