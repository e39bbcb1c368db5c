// tavik: the phone application on the host backend. Besides starting the
// application it speaks to the person at the terminal: the version, a
// settings file named on the command line that is not there, a file it had
// to replace, and on a first run where the settings are and how to fill them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/main_task.h"
#include "core/session_control.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "app/state_values.h"
#include "platform/common/internal.h"
#include "platform/host/host_program.h"
#include "platform/host/state_registry.h"
#include "platform/platform.h"
#include "queries/version.h"

namespace {

// Exit statuses besides 0 (ran), 1 (could not run) and 2 (command line).
constexpr int kExitNoSettingsFile = 2;  // the named settings file is not there
constexpr int kExitNoLogin = 3;         // the settings hold no login name yet

using plat_host::ShellQuote;

// The settings editor next to this program, else by its name on PATH.
std::string EditorCommand() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "tavik-settings";
    if (std::filesystem::exists(beside, ec)) return ShellQuote(beside.string());
  }
  return "tavik-settings";
}

void TellFirstRun(const std::string& host_path) {
  const std::string ed = EditorCommand() + " " + ShellQuote(host_path);
  std::fprintf(stderr,
               "tavik: the settings hold no login name yet.\n"
               "Settings file%s: %s\n"
               "Fill in your account, then start tavik again:\n"
               "  %s set Login alice\n"
               "  %s set Password            (asks for it without echo)\n"
               "  %s set Server example.org\n"
               "  %s set Host example.org\n"
               "  %s set 'Auth type' SASL    (SCRAM inside TLS: the safe login)\n"
               "  %s list                    (every setting)\n"
               "Without TLS on offer, tavik asks before the password would travel readable.\n",
               settings_load_note.created ? " (created now with the defaults)" : "",
               host_path.c_str(), ed.c_str(), ed.c_str(), ed.c_str(), ed.c_str(), ed.c_str(),
               ed.c_str());
}

// A settings file named on the command line must be there.
bool StartFileMissing(const char* start_file) {
  if (!start_file || plat::FExists(start_file)) return false;
  const std::string host = plat::HostPathOf(start_file);
  std::fprintf(stderr,
               "tavik: the settings file %s does not exist.\n"
               "Create it with: %s %s list\n",
               host.empty() ? start_file : host.c_str(), EditorCommand().c_str(),
               ShellQuote(host.empty() ? start_file : host).c_str());
  return true;
}

// After the settings were loaded: what the loader had to do, and on a first
// run where the file is and how to fill it (then kExitNoLogin).
int TellSettingsNotes() {
  const std::string loaded = plat::HostPathOf(successed_config_filename.c_str());
  if (!settings_load_note.kept_as.empty())
    std::fprintf(stderr,
                 "tavik: the settings file %s was too short; it is kept as %s and the "
                 "defaults were written in its place\n",
                 loaded.c_str(), plat::HostPathOf(settings_load_note.kept_as.c_str()).c_str());
  if (!settings_load_note.unreadable.empty())
    std::fprintf(stderr, "tavik: cannot read the settings file %s; it is left as it is\n",
                 plat::HostPathOf(settings_load_note.unreadable.c_str()).c_str());
  if (!plat::internal::TaskExists() && USERNAME[0] == 0) {
    if (loaded.empty())
      std::fprintf(stderr, "tavik: no settings file could be read or written; running with "
                           "the defaults, which hold no login name\n");
    else
      TellFirstRun(loaded);
    return kExitNoLogin;
  }
  return 0;
}

int AppEntry(const char* exename, const char* start_file) {
  if (StartFileMissing(start_file)) return kExitNoSettingsFile;
  plat_host::RegisterStateProvider(Session_StateValues);
  // `quit` does what the main menu's exit does.
  plat_host::SetQuitHandler([] { QuitCallbackProc(0); });
  int rc = tavik_main(exename, start_file);
  // Settings are loaded now: never let the password reach an answer.
  const std::string password = SettingText(PASSWORD);
  if (!password.empty()) plat_host::SetControlSecret(password);
  const int note = TellSettingsNotes();
  return note ? note : rc;
}

// No window could be opened: the settings are still read (and written with
// the defaults on a first run, which is then told as usual); nothing starts.
int AppWithoutWindow(const char*, const char* start_file) {
  if (StartFileMissing(start_file)) return kExitNoSettingsFile;
  InitConfig(start_file);
  return TellSettingsNotes();
}

// TAVIK_TRACE=1 prints every change of the session record on standard
// error ("login: SaslStarted -> SaslResponseSent").
void TraceToStderr(const char* line) { std::fprintf(stderr, "tavik: %s\n", line); }

}  // namespace

int main(int argc, char** argv) {
  if (const char* t = std::getenv("TAVIK_TRACE"); t && *t && std::strcmp(t, "0") != 0)
    session_trace = TraceToStderr;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s (revision %d)\n", VERSION_NAME, VERSION_VERS, VERSION_REV);
      return 0;
    }
  return plat_host::RunProgram(argc, argv, AppEntry, AppWithoutWindow);
}
