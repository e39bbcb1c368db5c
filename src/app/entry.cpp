// The program's entry: the platform check, the settings, the wiring of the
// modules and the main task's creation.
#include "app/main_task.h"
#include "app/wiring.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "ui/alerts.h"
#include "xml/ansi_literal.h"

int tavik_main(const char*, const char* start_file) {
  if (!plat::IsRightPlatform()) {
    plat::ShowMSG(1, "Target platform mismatch!!");
    return 0;
  }
  InitConfig(start_file);
  App_Register();
  Is_Sounds_Enabled = static_cast<int>(Default_Sounds_State);
  if (USERNAME[0] == 0) {
    plat::ShowMSG(1, A1251("Введите логин/пароль!"));
    return 0;
  }
  UpdateCSMname();
  {
    plat::SchedLock lock;
    plat::CreateMainTask(&MAINCSM);
  }
  Check_Settings_Cleverness();
  return 0;
}

