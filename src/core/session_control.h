// What the interface asks of the session itself: the quit question and
// flag, the diagnostic notice, and the full reconnect.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Set to quit: the main task closes at its next message.
extern uint8_t Quit_Required;

void Disp_State();
void DisplayQuitQuery();
void QuitCallbackProc(int answer);
// Drops the old session (queue, timers, receive buffer, SASL, compression,
// and through session_hooks.full_reconnect what the modules above keep of
// it) and connects again.
void Do_Reconnect();
void Do_Reconnect_cb(plat::Timer* t);

void SessionControl_Reset();  // tests
