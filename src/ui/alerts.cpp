// Sound and vibration alerts.
#include "ui/alerts.h"

#include <cstring>
#include <string_view>

#include "core/settings.h"
#include "platform/platform.h"

// Splits a path for the platform player, and runs vibration as two callbacks that rearm one shared
// timer in turn. Vibra_Count doubles as the busy mark, so a finished or disabled pattern must
// leave it at 0.
int Is_Sounds_Enabled = 1;
int Is_Vibra_Enabled = 1;
int Vibra_Count = 0;
plat::Timer tmr_vibra;

// Longest folder or file name handed to the player, in characters.
static constexpr size_t kPlayNameMax = 128;

int Play(const char* path) {
  if (plat::IsPhoneBusy() != 0) return 0;
  if (Is_Sounds_Enabled == 0) return 0;
  if (!path || !plat::FExists(path)) return 0;
  std::string_view p(path);
  size_t slash = p.rfind('\\');
  if (slash == std::string_view::npos) return 0;  // no folder part: nothing to play
  plat::WSHDR folder = plat::AllocWS(kPlayNameMax);
  plat::WSHDR name = plat::AllocWS(kPlayNameMax);
  // The folder keeps its trailing backslash: "4:\Snd\a.wav" gives "4:\Snd\" and "a.wav".
  plat::str_2ws(folder, p.substr(0, slash + 1), kPlayNameMax);
  plat::str_2ws(name, p.substr(slash + 1), kPlayNameMax);
  int volume = static_cast<int>(sndVolume > 6 ? 6 : sndVolume);
  plat::PlayFile(folder, name, volume);
  return 1;
}

void Vibrate(int count) {
  if (Is_Vibra_Enabled == 0) {
    // A pulse already on still ends through its pending _stop_vibra.
    Vibra_Count = 0;
    return;
  }
  if (Vibra_Count != 0) return;  // a pattern runs: the request is dropped
  if (plat::IsPhoneBusy() != 0) return;
  if (count <= 0) return;
  Vibra_Count = count;
  _start_vibra(&tmr_vibra);
}

void _start_vibra(plat::Timer*) {
  if (Is_Vibra_Enabled == 0) {
    Vibra_Count = 0;
    return;
  }
  plat::SetVibraPower(VIBRA_POWER);
  plat::TimerStart(&tmr_vibra, VIBRA_STEP_TICKS, _stop_vibra);
}

void _stop_vibra(plat::Timer*) {
  plat::SetVibraPower(0);
  // A count of 2 gives on, off (1 left), on, off (0 left). Below zero occurs when Vibrate cleared
  // the count during a pulse.
  if (--Vibra_Count <= 0) {
    Vibra_Count = 0;
    return;
  }
  plat::TimerStart(&tmr_vibra, VIBRA_STEP_TICKS, _start_vibra);
}

void Alerts_Reset() {
  // Stopped before the timer is overwritten, while it still identifies the pending callback.
  plat::TimerStop(&tmr_vibra);
  tmr_vibra = plat::Timer{};
  Is_Sounds_Enabled = 1;
  Is_Vibra_Enabled = 1;
  Vibra_Count = 0;
}
