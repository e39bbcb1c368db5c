// A stand-in application: one main screen saying what it is, so that the
// program runs (window, keys, control channel) before the real main task is
// linked in. The right soft key or the red key ends it.
#include <string>

#include "platform/host/host_program.h"
#include "platform/platform.h"

namespace plat_host {
namespace {

int g_last_key = 0;

void OnRedraw(plat::Screen*) {
  const int w = plat::ScreenW(), h = plat::ScreenH();
  plat::DrawRect(0, plat::STATUS_BAR_H, w - 1, h - 1, plat::Color{0, 0, 0, 100},
                 plat::Color{255, 255, 255, 100});
  plat::WSHDR ws(128);
  plat::utf8_2ws(ws, "Tavik", 128);
  plat::DrawText(ws, 4, 30, w - 5, 50, plat::FONT_MEDIUM, 0, plat::Color{0, 0, 160, 100});
  plat::utf8_2ws(ws, "placeholder main screen", 128);
  plat::DrawText(ws, 4, 52, w - 5, 70, plat::FONT_SMALL, 0, plat::Color{0, 0, 0, 100});
  std::string k = "last key: " + std::to_string(g_last_key);
  plat::utf8_2ws(ws, k, 128);
  plat::DrawText(ws, 4, 72, w - 5, 90, plat::FONT_SMALL, 0, plat::Color{0, 0, 0, 100});
  plat::utf8_2ws(ws, "Exit", 128);
  plat::DrawText(ws, w - 60, h - 18, w - 5, h - 2, plat::FONT_SMALL, 0,
                 plat::Color{0, 0, 0, 100});
}

int OnCreate(plat::Screen*) { return 0; }
void OnFocus(plat::Screen*) { plat::IdleTimerOff(); }
void Nothing(plat::Screen*) {}

int OnKey(plat::Screen*, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return -1;
  g_last_key = ev.code;
  if (ev.code == plat::RIGHT_SOFT || ev.code == plat::RED_BUTTON) {
    plat::CloseMainTask();
    return -1;
  }
  return 0;
}

const plat::ScreenMethods kMethods = {OnRedraw, OnCreate, Nothing, OnFocus, Nothing,
                                      OnKey,    Nothing,  nullptr, nullptr};

void TaskCreate() {
  plat::Rect rc{0, 0, plat::ScreenW() - 1, plat::ScreenH() - 1};
  plat::CreateScreen(rc, &kMethods, nullptr, "main");
}
int TaskMessage(plat::Message&) { return 1; }
void TaskClose() {}

const plat::TaskDesc kTask = {TaskCreate, TaskMessage, TaskClose};

}  // namespace

int PlaceholderMain(const char*, const char*) {
  g_last_key = 0;
  plat::CreateMainTask(&kTask);
  return 0;
}

}  // namespace plat_host
