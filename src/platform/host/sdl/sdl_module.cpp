// The display module's entry: its table, the window's event queue and
// SDL's log.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_display.h"
#include "platform/host/host_module.h"
#include "platform/host/sdl/sdl_internal.h"

namespace plat_host::sdl {
namespace {

// Zero means no wake event is registered, and Wake then does nothing.
Uint32 g_wake_event = 0;

// The environment is read once, at the first message, so later changes have no effect. Unset,
// empty or "0" drops the messages.
void SdlLogOutput(void*, int category, SDL_LogPriority priority, const char* message) {
  static const bool shown = [] {
    const char* v = std::getenv("TAVIK_SDL_LOG");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  if (shown) std::fprintf(stderr, "tavik: SDL (%d/%d): %s\n", category, priority, message);
}

void QuietLogs() { SDL_LogSetOutputFunction(SdlLogOutput, nullptr); }

// SDL hands out a new number on each registration; the check keeps repeated calls on the same one.
void WakeRegister() {
  if (!g_wake_event) g_wake_event = SDL_RegisterEvents(1);
}

// Pushes an event that carries nothing but its type, which makes a blocked WaitEvent return. SDL
// lets other threads push events.
void Wake() {
  if (!g_wake_event) return;
  SDL_Event e{};
  e.type = g_wake_event;
  SDL_PushEvent(&e);
}

// False when the timeout passes without an event; a timeout of 0 only looks.
bool WaitEvent(SDL_Event* ev, int timeout_ms) { return SDL_WaitEventTimeout(ev, timeout_ms) != 0; }
bool PollEvent(SDL_Event* ev) { return SDL_PollEvent(ev) != 0; }

// The number is cleared first, so a later Wake pushes nothing until WakeRegister has run again.
// SDL_Quit ends all subsystems, whatever their init counts.
void Quit() {
  g_wake_event = 0;
  SDL_Quit();
}

// C++ wants these designators in the order in which DisplayModule declares its members.
const DisplayModule kModule = {
    .abi = kModuleAbi,
    .render_init = Render_Init,
    .render_quit = Render_Quit,
    .render_surface = Render_Surface,
    .render_begin = Render_Begin,
    .render_rect = Render_Rect,
    .render_text = Render_Text,
    .render_picture = Render_Picture,
    .render_picture_size = Render_PictureSize,
    .render_font_height = Render_FontHeight,
    .render_char_width = Render_CharWidth,
    .render_save_png = Render_SavePng,
    .window_open = Window_Open,
    .window_close = Window_Close,
    .window_is_open = Window_IsOpen,
    .window_present = Window_Present,
    .wake_register = WakeRegister,
    .wake = Wake,
    .wait_event = WaitEvent,
    .poll_event = PollEvent,
    .quiet_logs = QuietLogs,
    .quit = Quit,
    .sound_init = Sound_Init,
    .sound_quit = Sound_Quit,
    .sound_play = Sound_Play,
    .sound_driver_name = Sound_DriverName,
    .sound_stats = Sound_Stats,
    .sound_queued = Sound_Queued,
};

}  // namespace
}  // namespace plat_host::sdl

// C linkage keeps the name unmangled for a lookup by string, and default visibility exports it
// even when the build hides symbols.
extern "C" __attribute__((visibility("default"))) const void* tavik_display_module() {
  // SDL's own messages are dropped from the start (see QuietSdlLogs).
  plat_host::sdl::QuietLogs();
  // The table is static: the pointer holds while the module stays loaded, and the caller must not
  // free it.
  return &plat_host::sdl::kModule;
}
