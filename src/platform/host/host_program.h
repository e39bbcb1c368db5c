// The program: command line, start-up of the host backend and the event
// loop that drives the interface context.
#pragma once

#include <optional>
#include <string>

namespace plat_host {

struct Options {
  std::optional<std::string> home;        // --home DIR
  bool headless = false;                  // --headless
  int scale = 2;                          // --scale N
  std::optional<std::string> control;     // --control - | PATH
  std::optional<std::string> settings_file;
  bool help = false;
};

// Reads the command line; false with *error set when it is malformed.
bool ParseOptions(int argc, const char* const* argv, Options* o, std::string* error);
// --home DIR, else $TAVIK_HOME, else $XDG_DATA_HOME/tavik, else
// ~/.local/share/tavik.
std::string ResolveHome(const Options& o);
std::string UsageText();

// The application's entry: program path and the start file, or null.
using Entry = int (*)(const char* exename, const char* start_file);
// Runs the program with the application's entry; returns the exit status
// (when the application refused to start: the entry's status, else 1).
// When a window was asked for and none opens, the program says so and how
// to run without one; then no_window (when given) is called in place of the
// entry, to do what needs no display (the first run's settings), and its
// status is returned (1 when it gives 0). Without no_window: status 1.
int RunProgram(int argc, char** argv, Entry entry, Entry no_window = nullptr);

// The last command shown for opening a file when no terminal could be
// started ("" when none).
const std::string& LastOpenCommand();

// s as one word of a POSIX shell (in single quotes).
std::string ShellQuote(const std::string& s);

}  // namespace plat_host
