// The status bar in display rows 0-23: the time, a mark while the vibration
// motor runs, and the application's idle-screen icon.
#include <cstdio>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {
std::string g_idle_icon;
int g_vibra = 0;
}  // namespace

namespace internal {

// Paints the background first, then works from the right edge inwards: the time, then the
// vibration mark, whose place depends on the width of the time. The icon goes at the left.
void DrawStatusBar() {
  const Color bg{20, 20, 20, 100};
  const Color fg{255, 255, 255, 100};
  int w = ScreenW();
  DrawRect(0, 0, w - 1, STATUS_BAR_H - 1, bg, bg);
  DateTime dt = CurrentBackend().GetDateTime();
  char buf[16];
  // The remainders keep each number to two digits.
  std::snprintf(buf, sizeof buf, "%02d:%02d", dt.hour % 100, dt.minute % 100);
  WSHDR t(16);
  str_2ws(t, buf, 16);
  int fh = FontHeight(FONT_SMALL);
  int y = (STATUS_BAR_H - fh) / 2;
  int tw = TextWidth(t.s, FONT_SMALL);
  // Right-aligned: with a display 240 wide and a time 30 wide, x runs from 206 to 236.
  DrawText(t, w - 4 - tw, y, w - 4, y + fh - 1, FONT_SMALL, 0, fg);
  if (g_vibra != 0) {
    WSHDR v(1);
    wsAppendChar(v, u'~');
    // With the same numbers and a mark 6 wide, it starts at 192 and its box ends at 200, clear of
    // the time.
    DrawText(v, w - 12 - tw - CharWidth(u'~', FONT_SMALL), y, w - 10 - tw, y + fh - 1, FONT_SMALL, 0, fg);
  }
  if (!g_idle_icon.empty()) {
    int ih = PictureH(g_idle_icon.c_str());
    // A 16-row icon in the 24-row bar starts at row 4; one without a usable height, or as tall as
    // the bar, starts at row 0.
    DrawPicture(2, ih > 0 && ih < STATUS_BAR_H ? (STATUS_BAR_H - ih) / 2 : 0, g_idle_icon.c_str());
  }
}

void ResetStatusBar() {
  g_idle_icon.clear();
  g_vibra = 0;
}

// The setters only store their value and request no redraw; it shows when the bar is next drawn.
void SetStatusIdleIcon(const std::string& phone_path) { g_idle_icon = phone_path; }
const std::string& StatusIdleIcon() { return g_idle_icon; }
void SetStatusVibra(int power) { g_vibra = power; }

}  // namespace internal

}  // namespace plat
