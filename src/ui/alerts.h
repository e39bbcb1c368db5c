// Sound and vibration alerts: the two switches, playing a sound file and
// the timed vibration pattern (pulses of 108 ticks on, 108 ticks off).
#pragma once

#include "platform/platform.h"

extern int Is_Sounds_Enabled;
extern int Is_Vibra_Enabled;
extern int Vibra_Count;  // pulses still to give; 0 when no pattern runs
extern plat::Timer tmr_vibra;

constexpr int VIBRA_POWER = 10;
constexpr long VIBRA_STEP_TICKS = 108;  // 0.5 s

// Plays a sound file once at sndVolume when sounds are on, the phone is not
// busy and the file exists. Returns 1 when playing was requested, else 0.
// The platform's sound service takes the request and returns at once (one
// sound plays, one more may wait), so any context may call it.
int Play(const char* path);
// Starts a pattern of count pulses unless one is running.
void Vibrate(int count);
// The two timer callbacks of the pattern.
void _start_vibra(plat::Timer* t);
void _stop_vibra(plat::Timer* t);
void Alerts_Reset();  // tests
