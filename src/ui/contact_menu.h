// The contact actions menu "Меню контакта" for the entry under the cursor.
#pragma once

void Disp_Contact_Menu();
void ContactMenu_Reset();  // tests
