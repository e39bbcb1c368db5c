// The display module (tavik-display.so): everything that needs SDL, its
// fonts, pictures and sound. The program opens it when a window is asked
// for, when pixels are first needed (a screenshot, a picture that is not a
// PNG) and with the first sound; a headless run that takes no screenshot
// never maps SDL. Its calls mirror the renderer, window and sound calls of
// host_internal.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/host_internal.h"

union SDL_Event;

namespace plat_host {

struct DisplayModule {
  int abi;
  // ---- renderer (offscreen ARGB8888 surface, SDL_ttf, pictures)
  bool (*render_init)();
  void (*render_quit)();
  SDL_Surface* (*render_surface)();
  void (*render_begin)();
  void (*render_rect)(int x1, int y1, int x2, int y2, plat::Color frame, plat::Color fill);
  void (*render_text)(const std::u16string& text, int x1, int y1, int x2, int y2, int font,
                      int attrs, plat::Color color, std::optional<plat::Color> bg);
  void (*render_picture)(int x, int y, const std::string& host_path);
  bool (*render_picture_size)(const std::string& host_path, int* w, int* h);
  int (*render_font_height)(int font);
  int (*render_char_width)(char16_t ch, int font);
  bool (*render_save_png)(const std::string& file, std::string* why);
  // ---- window and its events
  bool (*window_open)(int scale, std::string* why);
  void (*window_close)();
  bool (*window_is_open)();
  void (*window_present)();
  void (*wake_register)();  // the event that wakes the loop
  void (*wake)();           // posts it (any thread)
  bool (*wait_event)(SDL_Event* ev, int timeout_ms);
  bool (*poll_event)(SDL_Event* ev);
  void (*quiet_logs)();
  void (*quit)();  // SDL_Quit
  // ---- sound
  void (*sound_init)();
  void (*sound_quit)();
  void (*sound_play)(const std::string& host_path, int volume);
  std::string (*sound_driver_name)();
  SoundStats (*sound_stats)();
  unsigned (*sound_queued)();
};

// The module, opened now if it was not (false with *why when it cannot be).
const DisplayModule* Display_Module(std::string* why = nullptr);
// The module when it is already open, else null (never opens it).
const DisplayModule* Display_Loaded();

}  // namespace plat_host
