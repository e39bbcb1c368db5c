// The application task: start-up, message dispatch, the socket events, the
// idle-screen icon and teardown. The application layer knows every module;
// nothing below it includes it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern int maingui_id;
extern const plat::TaskDesc MAINCSM;

// Entry point: program path and the start file (settings file) or null.
int tavik_main(const char* exename, const char* start_file);
void maincsm_oncreate();
int maincsm_onmessage(plat::Message& msg);
void maincsm_onclose();
void UpdateCSMname();
void Check_Settings_Cleverness();
// Set by ElfKiller, the last step of the teardown: the program may end.
extern uint8_t Image_Released;
void ElfKiller();
// Returns every global of this module to its start state (tests).
void MainTask_Reset();
