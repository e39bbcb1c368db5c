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

Uint32 g_wake_event = 0;

void SdlLogOutput(void*, int category, SDL_LogPriority priority, const char* message) {
  static const bool shown = [] {
    const char* v = std::getenv("TAVIK_SDL_LOG");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  if (shown) std::fprintf(stderr, "tavik: SDL (%d/%d): %s\n", category, priority, message);
}

void QuietLogs() { SDL_LogSetOutputFunction(SdlLogOutput, nullptr); }

void WakeRegister() {
  if (!g_wake_event) g_wake_event = SDL_RegisterEvents(1);
}

void Wake() {
  if (!g_wake_event) return;
  SDL_Event e{};
  e.type = g_wake_event;
  SDL_PushEvent(&e);
}

bool WaitEvent(SDL_Event* ev, int timeout_ms) { return SDL_WaitEventTimeout(ev, timeout_ms) != 0; }
bool PollEvent(SDL_Event* ev) { return SDL_PollEvent(ev) != 0; }

void Quit() {
  g_wake_event = 0;
  SDL_Quit();
}

const DisplayModule kModule = {
    kModuleAbi,       Render_Init,      Render_Quit,      Render_Surface,
    Render_Begin,     Render_Rect,      Render_Text,      Render_Picture,
    Render_PictureSize, Render_FontHeight, Render_CharWidth, Render_SavePng,
    Window_Open,      Window_Close,     Window_IsOpen,    Window_Present,
    WakeRegister,     Wake,             WaitEvent,        PollEvent,
    QuietLogs,        Quit,             Sound_Init,       Sound_Quit,
    Sound_Play,       Sound_DriverName, Sound_Stats,      Sound_Queued,
};

}  // namespace
}  // namespace plat_host::sdl

extern "C" __attribute__((visibility("default"))) const void* tavik_display_module() {
  // SDL's own messages are dropped from the start (see QuietSdlLogs).
  plat_host::sdl::QuietLogs();
  return &plat_host::sdl::kModule;
}
