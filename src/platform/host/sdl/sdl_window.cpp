// The program's window: the offscreen display shown scaled (x2 by default)
// through the window's own software framebuffer. The software render path
// keeps Mesa's GL out of the process.
#include <SDL.h>

#include "platform/host/sdl/sdl_internal.h"

namespace plat_host::sdl {
namespace {
SDL_Window* g_window = nullptr;
int g_scale = 2;
}  // namespace

bool Window_Open(int scale, std::string* why) {
  if (g_window) return true;
  g_scale = scale < 1 ? 1 : scale;
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (why) *why = SDL_GetError();
    return false;
  }
  // Drivers that show nothing would leave an invisible window behind.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver == "offscreen" || driver == "dummy" || driver == "evdev") {
    if (why) *why = "no display (video driver " + driver + ")";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  g_window = SDL_CreateWindow("Tavik", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              240 * g_scale, 320 * g_scale, SDL_WINDOW_SHOWN);
  if (!g_window) {
    if (why) *why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_StartTextInput();
  return true;
}

void Window_Close() {
  if (!g_window) return;
  SDL_StopTextInput();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window_IsOpen() { return g_window != nullptr; }

void Window_Present() {
  SDL_Surface* src = Render_Surface();
  if (!g_window || !src) return;
  SDL_Surface* dst = SDL_GetWindowSurface(g_window);
  if (!dst) return;
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
  SDL_Rect to{0, 0, dst->w, dst->h};
  SDL_BlitScaled(src, nullptr, dst, &to);
  SDL_UpdateWindowSurface(g_window);
}

}  // namespace plat_host::sdl
