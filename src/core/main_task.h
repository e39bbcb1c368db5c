// The application task: start-up, message dispatch, reconnect and ping
// timers, the diagnostic notice, quitting and teardown.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern int maingui_id;
extern uint8_t Quit_Required;
extern int is_gprs_online;
extern int DNR_TRIES;
extern plat::Timer Ping_Timer;
extern plat::Timer reconnect_tmr;
extern const plat::TaskDesc MAINCSM;

// Entry point: program path and the start file (settings file) or null.
int tavik_main(const char* exename, const char* start_file);
void maincsm_oncreate();
int maincsm_onmessage(plat::Message& msg);
void maincsm_onclose();
void UpdateCSMname();
void Check_Settings_Cleverness();
void Do_Reconnect();
void do_reconnect();
// The same as reconnect_tmr callbacks.
void Do_Reconnect_cb(plat::Timer* t);
void do_reconnect_cb(plat::Timer* t);
// Set by ElfKiller, the last step of the teardown: the program may end.
extern uint8_t Image_Released;
void Disp_State();
void DisplayQuitQuery();
void QuitCallbackProc(int answer);
void SMART_REDRAW();
void ElfKiller();
// Returns every global of this module to its start state (tests).
void MainTask_Reset();
