// Sound and vibration alerts.
#pragma once

#include "platform/platform.h"

extern int Is_Sounds_Enabled;
extern int Is_Vibra_Enabled;
extern int Vibra_Count;
extern plat::Timer tmr_vibra;

int Play(const char* path);
void Vibrate(int count);
void Alerts_Reset();  // tests
