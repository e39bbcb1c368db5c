// The renderer, window and sound calls of the backend, over the display
// module. Until the module draws (a window, a screenshot, a picture only
// it reads), frames are recorded in the display list only and the layout's
// measures come from host_metrics; once it is asked for pixels, the last
// frame's display list is drawn into it and frames draw straight into it.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/common/display_list.h"
#include "platform/host/host_display.h"
#include "platform/host/host_metrics.h"
#include "platform/host/host_module.h"

namespace plat_host {
namespace {

// Null until Display_Module first succeeds, and not set back to null afterwards. Atomic because
// sounds and wake-ups may come from other threads than the one that draws.
std::atomic<const DisplayModule*> g_module{nullptr};
bool g_pixels = false;  // the module's renderer is up: frames draw into it

// An open module is not enough to draw: the first sound opens it without starting the renderer.
// The drawing calls therefore ask here and do nothing until g_pixels is set.
const DisplayModule* Drawing() { return g_pixels ? g_module.load() : nullptr; }

// The last frame again, into the module's surface.
void Replay(const DisplayModule* m) {
  m->render_begin();
  // Operations are repeated in the order they were recorded, since later ones paint over earlier
  // ones.
  for (const plat::DrawOp& op : plat::DisplayList()) {
    switch (op.kind) {
      case plat::DrawOp::Rect:
        m->render_rect(op.x1, op.y1, op.x2, op.y2, op.frame, op.fill);
        break;
      case plat::DrawOp::Text:
        m->render_text(op.text, op.x1, op.y1, op.x2, op.y2, op.font, op.attrs, op.color, op.bg);
        break;
      case plat::DrawOp::Picture:
        // The recorded path has to be turned into a host path before the module can read it; a
        // picture without one is left out of the frame.
        if (std::string host = plat::HostPathOf(op.path.c_str()); !host.empty())
          m->render_picture(op.x1, op.y1, host);
        break;
    }
  }
}

// Pixels from now on; false when the module cannot be opened.
bool Pixels() {
  if (g_pixels) return true;
  Render_Init();
  if (!g_pixels) return false;
  // Until now the last frame was in the display list only; without this a screenshot taken right
  // away would lack it.
  Replay(g_module.load());
  return true;
}

}  // namespace

// A failed open is not remembered: the pointer stays null, and the next caller tries again and
// gets its own reason.
const DisplayModule* Display_Module(std::string* why) {
  if (const DisplayModule* m = g_module.load()) return m;
  std::string reason;
  // The symbol is taken as a DisplayModule as it stands, so the program and the module must be
  // built with the same field order and types.
  auto m = static_cast<const DisplayModule*>(
      Module_Open("tavik-display.so", "tavik_display_module", &reason));
  if (!m) {
    if (why) *why = "the display module: " + reason;
    return nullptr;
  }
  g_module = m;
  return m;
}

const DisplayModule* Display_Loaded() { return g_module.load(); }

void Display_Quit() {
  if (const DisplayModule* m = g_module.load()) m->quit();
}

void QuietSdlLogs() {
  if (const DisplayModule* m = g_module.load()) m->quiet_logs();
}

// ---- renderer

bool Render_Init() {
  std::string why;
  const DisplayModule* m = Display_Module(&why);
  if (!m) {
    // Each failed Pixels() comes through here again, so the message is printed for the first
    // failure only.
    static std::once_flag said;
    std::call_once(said, [&] { std::fprintf(stderr, "tavik: cannot draw: %s\n", why.c_str()); });
    return false;
  }
  const bool ok = m->render_init();
  // The surface decides whether frames are drawn, not the result of render_init: if that reports a
  // failure but leaves a surface, drawing goes ahead and only the caller sees false.
  g_pixels = m->render_surface() != nullptr;
  return ok;
}

void Render_Quit() {
  // Must come before g_pixels is cleared, because Drawing() gives null from then on. A later
  // Pixels() starts the renderer again and replays the last frame.
  if (const DisplayModule* m = Drawing()) m->render_quit();
  g_pixels = false;
}

SDL_Surface* Render_Surface() {
  const DisplayModule* m = Drawing();
  return m ? m->render_surface() : nullptr;
}

void Render_Begin() {
  if (const DisplayModule* m = Drawing()) m->render_begin();
}

void Render_End() {}

void Render_Rect(int x1, int y1, int x2, int y2, plat::Color frame, plat::Color fill) {
  if (const DisplayModule* m = Drawing()) m->render_rect(x1, y1, x2, y2, frame, fill);
}

void Render_Text(const std::u16string& text, int x1, int y1, int x2, int y2, int font,
                 int attrs, plat::Color color, std::optional<plat::Color> bg) {
  if (const DisplayModule* m = Drawing())
    m->render_text(text, x1, y1, x2, y2, font, attrs, color, bg);
}

void Render_Picture(int x, int y, const std::string& host_path) {
  if (const DisplayModule* m = Drawing()) m->render_picture(x, y, host_path);
}

bool Render_PictureSize(const std::string& host_path, int* w, int* h) {
  if (!g_pixels) {
    bool other = false;
    const bool ok = Metrics_PictureSize(host_path, w, h, &other);
    // other is set for a picture the program cannot measure by itself; only then is the module
    // brought up, and it answers this call and the later ones.
    if (!other) return ok;
    if (!Pixels()) return false;
  }
  return g_module.load()->render_picture_size(host_path, w, h);
}

// The source of the measures changes once pixels are on. A replayed frame keeps the positions laid
// out with the host_metrics values, so both sources have to agree or text would shift.
int Render_FontHeight(int font) {
  if (const DisplayModule* m = Drawing()) return m->render_font_height(font);
  return Metrics_FontHeight(font);
}

int Render_CharWidth(char16_t ch, int font) {
  if (const DisplayModule* m = Drawing()) return m->render_char_width(ch, font);
  return Metrics_CharWidth(ch, font);
}

bool Render_SavePng(const std::string& file, std::string* why) {
  if (!Pixels()) {
    if (why) *why = "no display module";
    return false;
  }
  return g_module.load()->render_save_png(file, why);
}

// ---- window

bool Window_Open(int scale, std::string* why) {
  const DisplayModule* m = Display_Module(why);
  if (!m) return false;
  // Display_Module has already filled in why if the module could not be opened, so a failure here
  // means that it opened but gave no surface.
  if (!Pixels()) {
    if (why) *why = "no display";
    return false;
  }
  return m->window_open(scale, why);
}

void Window_Close() {
  if (const DisplayModule* m = g_module.load()) m->window_close();
}

bool Window_IsOpen() {
  const DisplayModule* m = g_module.load();
  return m && m->window_is_open();
}

void Window_Present() {
  // Needs the renderer and not just the module, since what it shows is the offscreen surface.
  if (const DisplayModule* m = Drawing()) m->window_present();
}

void Window_RegisterWake() {
  if (const DisplayModule* m = g_module.load()) m->wake_register();
}

void Window_Wake() {
  if (const DisplayModule* m = g_module.load()) m->wake();
}

bool Window_WaitEvent(SDL_Event* ev, int timeout_ms) {
  const DisplayModule* m = g_module.load();
  // Without a module this returns false at once and does not wait for timeout_ms, so a caller
  // cannot count on it to pause the loop.
  return m && m->wait_event(ev, timeout_ms);
}

bool Window_PollEvent(SDL_Event* ev) {
  const DisplayModule* m = g_module.load();
  return m && m->poll_event(ev);
}

// ---- sound

void Sound_Init() {
  std::string why;
  if (const DisplayModule* m = Display_Module(&why)) {
    m->sound_init();
    return;
  }
  static std::once_flag said;
  std::call_once(said, [&] { std::fprintf(stderr, "tavik: no sound: %s\n", why.c_str()); });
}

void Sound_Quit() {
  if (const DisplayModule* m = g_module.load()) m->sound_quit();
}

void Sound_Play(const std::string& host_path, int volume) {
  const DisplayModule* m = g_module.load();
  if (!m) {
    Sound_Init();  // opens the module (or says once why not)
    // Sound_Init returns nothing, so the pointer is read again to learn whether the module opened;
    // if not, the sound is dropped.
    m = g_module.load();
  }
  if (m) m->sound_play(host_path, volume);
}

std::string Sound_DriverName() {
  const DisplayModule* m = g_module.load();
  return m ? m->sound_driver_name() : "";
}

SoundStats Sound_Stats() {
  // Asking for figures does not open the module; before the first sound or drawing they are all
  // zero.
  const DisplayModule* m = g_module.load();
  return m ? m->sound_stats() : SoundStats{};
}

unsigned Sound_Queued() {
  const DisplayModule* m = g_module.load();
  return m ? m->sound_queued() : 0;
}

}  // namespace plat_host
