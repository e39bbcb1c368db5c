// The main menu and the About notice.
#pragma once

void MM_Show();
// The actions of the items, called with no arguments.
void ChangeVibraMode();
void ChangeSoundMode();
void OpenSettings();
void AboutDlg();
void Exit_Tavik();
void MainMenu_Reset();  // tests
