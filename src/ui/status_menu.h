// The status selection menu and the status dialog "Статус".
#pragma once

void DispStatusChangeMenu();
// The status dialog for the presence last chosen in the menu.
void Disp_AddSettings_Dialog();
void StatusMenu_Reset();  // tests
