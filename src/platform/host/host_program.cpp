// Command line, start-up and the event loop of the program.
//
// One round of the loop: wait for an event, a wake-up or the next due time
// (the next timer, long press, control-channel check or frame); then fire
// due timers, deliver posted messages, give due long presses, run control
// commands, and draw when a redraw is pending and its frame is due.
//
// Frames: a redraw request only marks the display dirty; it is drawn at
// most once per 16 ms, so a burst of packets (each asking for a redraw)
// costs one frame per 16 ms instead of one per packet. The first frame of
// a burst waits too: while rounds keep delivering messages it is drawn 16
// ms after the first of them, or once rounds have come up empty for a
// millisecond (a lone message is drawn after one quiet millisecond; a round
// that finds nothing while the worker frames the next packets does not end
// the burst), so that a short burst, such as a login, is drawn once, when
// it is over. A key or typed
// text is drawn at once, in the same round. While messages are queued the loop
// does not sleep, and it looks at keys and control commands between two
// batches of messages, so input waits for one batch (at most 4 ms) at most.
#include "platform/host/host_program.h"

#include <SDL_events.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/common/backend.h"
#include "platform/common/display_list.h"
#include "platform/common/internal.h"
#include "platform/host/host_backend.h"
#include "platform/host/host_control.h"
#include "platform/host/host_home.h"
#include "platform/host/host_internal.h"
#include "platform/host/host_keys.h"
#include "platform/host/state_registry.h"

#ifndef TAVIK_ASSETS_DIR
#define TAVIK_ASSETS_DIR ""
#endif

namespace plat_host {
namespace {

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The drive that names the folder of a settings file given elsewhere.
constexpr char kStartDrive = 'S';

constexpr uint64_t kFrameMs = 16;

uint64_t g_last_frame_ms = 0;   // when the display was last drawn
bool g_input_since_frame = false;
uint64_t g_busy_since_ms = 0;   // the first round of the rounds that delivered messages; 0: quiet
uint64_t g_last_delivery_us = 0;  // the last round that delivered messages

uint64_t NowUs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// The posted messages of one round, for at most kRoundMs (a burst of
// packets then keeps a key waiting that long at most).
constexpr uint64_t kRoundMs = 4;

}  // namespace

// What the handlers hand to the worker is kept and goes to it in one piece:
// before a message with a payload (a batch of packets, whose handling takes
// long) is handled, so that the worker reads and frames the next packets
// meanwhile, and at the round's end.
int DeliverRound() {
  const uint64_t until = NowMs() + kRoundMs;
  Worker_HoldRuns();
  // The clock is read after every eighth message: a burst of small packets
  // does not pay a clock read each.
  const int n = plat::DeliverPendingMessages(
      [until, count = 0]() mutable { return (++count & 7) == 0 && NowMs() >= until; },
      [](const plat::Message& m) {
        if (m.payload) Worker_PassHeldRuns();
      });
  Worker_ReleaseRuns();
  return n;
}

namespace {

void DrawAndShow() {
  if (!plat::RedrawPending()) return;
  plat::RenderDisplay();
  Window_Present();
  g_last_frame_ms = NowMs();
  g_input_since_frame = false;
}

// Milliseconds until the pending redraw should be drawn: 0 when due now,
// -1 when nothing waits to be drawn.
int FrameDueIn(uint64_t now) {
  if (!plat::RedrawPending()) return -1;
  if (g_input_since_frame) return 0;
  uint64_t due = g_last_frame_ms + kFrameMs;
  if (g_busy_since_ms) due = std::max(due, g_busy_since_ms + kFrameMs);
  return due > now ? static_cast<int>(due - now) : 0;
}

std::string ExeDir(const char* argv0) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) p = std::filesystem::absolute(argv0 ? argv0 : "", ec);
  return p.parent_path().string();
}

}  // namespace

void NoteInput() { g_input_since_frame = true; }

void NoteRound(int delivered, uint64_t now_us) {
  if (delivered > 0) {
    g_last_delivery_us = now_us;
    if (!g_busy_since_ms) g_busy_since_ms = std::max<uint64_t>(now_us / 1000, 1);
  } else if (g_busy_since_ms && now_us >= g_last_delivery_us + kQuietUs) {
    g_busy_since_ms = 0;
  }
}

bool InBurst() { return g_busy_since_ms != 0; }

std::string UsageText() {
  std::string u =
      "usage: tavik [--home DIR] [--headless] [--scale N] [--control -|PATH] [SETTINGS_FILE]\n"
      "\n"
      "  --home DIR       the phone's drives live in DIR (default $TAVIK_HOME,\n"
      "                   else $XDG_DATA_HOME/tavik, else ~/.local/share/tavik)\n"
      "  --headless       no window; the display is still drawn offscreen\n"
      "  --scale N        window scale (default 2)\n"
      "  --control -      read control commands from standard input\n"
      "  --control PATH   listen for control commands on a Unix socket\n"
      "  --version        print the version and exit\n"
      "  SETTINGS_FILE    the settings file to start with (any host path, or a\n"
      "                   phone path such as 4:\\ZBin\\etc\\Tavik.bcfg)\n"
      "\n"
      "Control commands: key NAME, long NAME [N], type TEXT, screen, state,\n"
      "shot FILE, wait MS, until state NAME=VALUE MS, until screen TEXT MS, quit.\n"
      "NAME: LSOFT RSOFT ENTER GREEN RED UP DOWN LEFT RIGHT 0-9 STAR HASH.\n"
      "\n"
      "Keys:\n";
  return u + KeyMapText();
}

bool ParseOptions(int argc, const char* const* argv, Options* o, std::string* error) {
  *o = Options{};
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char* opt) -> const char* {
      if (i + 1 >= argc) {
        *error = std::string(opt) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      o->help = true;
    } else if (a == "--headless") {
      o->headless = true;
    } else if (a == "--home") {
      const char* v = value("--home");
      if (!v) return false;
      o->home = v;
    } else if (a == "--scale") {
      const char* v = value("--scale");
      if (!v) return false;
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (!*v || *end || n < 1 || n > 8) {
        *error = "--scale takes a whole number from 1 to 8";
        return false;
      }
      o->scale = static_cast<int>(n);
    } else if (a == "--control") {
      const char* v = value("--control");
      if (!v) return false;
      o->control = v;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else if (!o->settings_file) {
      o->settings_file = a;
    } else {
      *error = "more than one settings file";
      return false;
    }
  }
  return true;
}

std::string ResolveHome(const Options& o) { return HomeFolder(o.home.value_or("")); }

// "4:\\ZBin\\etc\\Tavik.bcfg": a drive digit, a colon, a backslash.
bool IsPhonePath(const std::string& p) {
  return p.size() >= 3 && p[0] >= '0' && p[0] <= '9' && p[1] == ':' && p[2] == '\\';
}

// The phone path of a host file under HOME/<digit>/, or none.
std::optional<std::string> PhonePathUnder(const std::string& home, const std::string& host) {
  std::error_code ec;
  auto abs = std::filesystem::weakly_canonical(std::filesystem::absolute(host), ec);
  if (ec) return std::nullopt;
  auto root = std::filesystem::weakly_canonical(home, ec);
  if (ec) return std::nullopt;
  auto rel = abs.lexically_relative(root);
  if (rel.empty() || rel.is_absolute()) return std::nullopt;
  auto it = rel.begin();
  if (it == rel.end()) return std::nullopt;
  std::string drive = it->string();
  if (drive.size() != 1 || drive[0] < '0' || drive[0] > '9') return std::nullopt;
  std::string out = drive + ":";
  for (++it; it != rel.end(); ++it) {
    std::string part = it->string();
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
    out += "\\" + part;
  }
  if (out.size() < 3) return std::nullopt;
  return out;
}

int RunProgram(int argc, char** argv, Entry entry, Entry no_window) {
  Options opt;
  std::string error;
  if (!ParseOptions(argc, argv, &opt, &error)) {
    std::fprintf(stderr, "tavik: %s\n%s", error.c_str(), UsageText().c_str());
    return 2;
  }
  if (opt.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  const std::string home = std::filesystem::absolute(ResolveHome(opt)).string();
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (!std::filesystem::is_directory(home, ec)) {
    std::fprintf(stderr, "tavik: cannot use %s as home\n", home.c_str());
    return 1;
  }

  // A reader of the control channel that goes away must not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  HostBackend backend;
  const std::string exe_dir = ExeDir(argc > 0 ? argv[0] : nullptr);
  backend.SetExeDir(exe_dir);
  SetCurrent(&backend);
  plat::SetBackend(&backend);
  plat::SetDriveRoot(home);
  Assets_Seed(Assets_Dir(exe_dir, TAVIK_ASSETS_DIR), home);

  bool windowless = false;  // a window was asked for and none opened
  if (!opt.headless) {
    // Headless, nothing of SDL is opened until pixels are asked for.
    std::string why;
    Render_Init();
    if (!Window_Open(opt.scale, &why)) {
      std::fprintf(stderr,
                   "tavik: cannot open a window (%s).\n"
                   "Without a display run it with --headless: the phone's display is drawn "
                   "offscreen, and --control - drives it from standard input (see --help).\n",
                   why.c_str());
      if (!no_window) {
        Render_Quit();
        plat::SetBackend(nullptr);
        SetCurrent(nullptr);
        return 1;
      }
      windowless = true;
    } else {
      Window_RegisterWake();
      SetWakeHook(Window_Wake);
    }
  }
  Control_SetRenderHook(DrawAndShow);
  if (opt.control && !windowless) {
    if (*opt.control == "-") {
      Control_StartStdin();
    } else {
      std::string why;
      if (!Control_StartSocket(*opt.control, &why))
        std::fprintf(stderr, "tavik: control socket %s: %s\n", opt.control->c_str(), why.c_str());
    }
  }
  backend.Start();

  std::string settings = opt.settings_file.value_or("");
  if (opt.settings_file && !IsPhonePath(settings)) {
    // A host path: under HOME it is named by its phone path; elsewhere its
    // folder is bound to the start drive, so the file (and a backup beside
    // it) stays where it is. Paths inside the settings stay on the drives.
    auto phone = PhonePathUnder(home, settings);
    const std::filesystem::path abs = std::filesystem::absolute(settings);
    const std::string name = abs.filename().string();
    if (!phone && !name.empty() && name.find('\\') == std::string::npos) {
      plat::BindDriveFolder(kStartDrive, abs.parent_path().string());
      phone = std::string(1, kStartDrive) + ":\\" + name;
    }
    if (!phone) {
      std::fprintf(stderr, "tavik: %s cannot be a settings file name\n", settings.c_str());
      Control_Stop();
      backend.Stop();
      Window_Close();
      Render_Quit();
      plat::SetBackend(nullptr);
      SetCurrent(nullptr);
      return 2;
    }
    settings = *phone;
  }
  if (windowless) {
    const int status =
        no_window(argc > 0 ? argv[0] : "tavik", opt.settings_file ? settings.c_str() : nullptr);
    Worker_Drain();
    Control_Stop();
    backend.Stop();
    Sound_Quit();
    Render_Quit();
    Display_Quit();
    plat::SetBackend(nullptr);
    SetCurrent(nullptr);
    return status ? status : 1;
  }
  const int entry_status =
      entry(argc > 0 ? argv[0] : "tavik", opt.settings_file ? settings.c_str() : nullptr);
  // A refused start (say, no login name) creates no task and shows its
  // box; the program ends once nothing is open any more.
  const bool refused = !plat::internal::TaskExists();

  uint64_t quit_at_ms = 0;  // when a quit was asked for
  for (;;) {
    if (plat::MainTaskEnded()) break;
    if (!plat::internal::TaskExists() && (plat::TopKind().empty() || QuitRequested())) break;
    uint64_t now = NowMs();
    if (QuitRequested() && !quit_at_ms) quit_at_ms = now;
    if (quit_at_ms && now > quit_at_ms + 5000) break;  // the task did not end

    int timeout = 1000;
    if (auto due = plat::NextTimerDue()) {
      uint64_t t = backend.NowTicks();
      uint64_t ms = *due > t ? (*due - t) * 1000 / plat::TICKS_PER_SECOND + 1 : 0;
      if (ms < static_cast<uint64_t>(timeout)) timeout = static_cast<int>(ms);
    }
    int k = Keys_Tick(now);
    if (k >= 0 && k < timeout) timeout = k;
    int c = Control_Poll(now);
    if (c >= 0 && c < timeout) timeout = c;
    int f = FrameDueIn(NowMs());
    if (f >= 0 && f < timeout) timeout = f;
    // A redraw held for a burst: a quiet millisecond ends the burst.
    if (f > 1 && g_busy_since_ms) timeout = std::min(timeout, 1);
    if (plat::internal::PendingMessageCount() > 0) timeout = 0;
    if (quit_at_ms && timeout > 100) timeout = 100;

    if (Window_IsOpen()) {
      SDL_Event ev;
      bool got = Window_WaitEvent(&ev, timeout);
      while (got) {
        if (ev.type == SDL_QUIT) {
          if (!QuitRequested()) RequestQuit();
        } else if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP || ev.type == SDL_TEXTINPUT) {
          Keys_HandleEvent(ev, NowMs());
        } else if (ev.type == SDL_WINDOWEVENT) {
          if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) Keys_ReleaseAll();
          switch (ev.window.event) {
            case SDL_WINDOWEVENT_FOCUS_LOST:
            case SDL_WINDOWEVENT_MINIMIZED:
            case SDL_WINDOWEVENT_HIDDEN:
              Host_SetUserAway(true);
              break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SHOWN:
              Host_SetUserAway(false);
              break;
            default:
              break;
          }
          if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
              ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            Window_Present();
        }
        got = Window_PollEvent(&ev);
      }
    } else {
      backend.WaitForWake(timeout);
    }
    ClearWake();  // what is posted from now on wakes the next round

    plat::FireDueTimers();
    int delivered = DeliverRound();
    Keys_Tick(NowMs());
    Control_Poll(NowMs());
    delivered += DeliverRound();
    NoteRound(delivered, NowUs());
    if (FrameDueIn(NowMs()) == 0) DrawAndShow();
  }

  // Calls already handed to the worker still run (they release what they
  // were given); answers still owed by the control channel are dropped.
  Worker_Drain();
  std::fflush(stdout);
  Control_Stop();
  backend.Stop();
  SetWakeHook(nullptr);
  Window_Close();
  Sound_Quit();
  Render_Quit();
  Display_Quit();
  plat::SetBackend(nullptr);
  SetCurrent(nullptr);
  return refused ? (entry_status ? entry_status : 1) : 0;
}

}  // namespace plat_host
