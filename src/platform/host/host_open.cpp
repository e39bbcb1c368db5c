// Opening a file with "its associated program": a settings file opens in
// the settings editor (tavik-settings, next to the program) in a terminal
// window when one can be started; otherwise the command is shown.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_internal.h"
#include "platform/host/host_program.h"

extern char** environ;

namespace plat_host {
namespace {

// Empty after a program was started; otherwise the command for the user to run.
std::string g_last_command;

// Empty entries are skipped: "/bin::/opt" tries /bin and /opt. The last entry has no colon, so its
// end is the string's end, and b then passes p.size() and ends the loop.
bool OnPath(const std::string& prog) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  size_t b = 0;
  while (b <= p.size()) {
    size_t e = p.find(':', b);
    if (e == std::string::npos) e = p.size();
    std::string dir = p.substr(b, e - b);
    if (!dir.empty() && access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
    b = e + 1;
  }
  return false;
}

// True means only that the process started, not that it did its work. argv borrows the strings of
// args.
bool Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Waiting in a detached thread reaps the child without blocking the caller while the editor
  // stays open.
  std::thread([pid] {
    int st;
    waitpid(pid, &st, 0);
  }).detach();
  return true;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// A quote inside closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

const std::string& LastOpenCommand() { return g_last_command; }

void OpenWithProgram(const std::string& host_path, const std::string& exe_dir) {
  const bool display = std::getenv("DISPLAY") && Window_IsOpen();
  std::string command;
  if (EndsWith(host_path, ".bcfg")) {
    const std::string editor = ShellQuote(exe_dir + "/tavik-settings");
    const std::string file = ShellQuote(host_path);
    // Without a command the editor asks for its commands interactively.
    command = editor + " " + file;
    if (display) {
      for (const char* term : {"x-terminal-emulator", "xterm"}) {
        // OnPath is asked first because posix_spawnp may report a missing program only through the
        // child's exit status, and the next terminal would then not be tried. sh parses the
        // command, hence the quoted paths.
        if (OnPath(term) && Spawn({term, "-e", "sh", "-c", command})) {
          g_last_command.clear();
          return;
        }
      }
    }
  } else {
    command = "xdg-open " + ShellQuote(host_path);
    // No shell is involved here, so the path goes unquoted; the quoted form is for display.
    if (display && OnPath("xdg-open") && Spawn({"xdg-open", host_path})) {
      g_last_command.clear();
      return;
    }
  }
  g_last_command = command;
  std::fprintf(stderr, "tavik: to open %s run: %s\n", host_path.c_str(), command.c_str());

}

}  // namespace plat_host
