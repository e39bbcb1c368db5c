// tavik: the phone application on the host backend.
#include <string>

#include "core/main_task.h"
#include "core/settings.h"
#include "core/state_values.h"
#include "platform/host/host_program.h"
#include "platform/host/state_registry.h"
#include "platform/platform.h"

namespace {

int AppEntry(const char* exename, const char* start_file) {
  plat_host::RegisterStateProvider(Session_StateValues);
  // `quit` does what the main menu's exit does.
  plat_host::SetQuitHandler([] { QuitCallbackProc(0); });
  int rc = tavik_main(exename, start_file);
  // Settings are loaded now: never let the password reach an answer.
  if (PASSWORD[0]) plat_host::SetControlSecret(std::string(PASSWORD));
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return plat_host::RunProgram(argc, argv, AppEntry); }
