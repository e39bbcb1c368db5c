// What the last drawing of the display drew: every rectangle, text and
// picture with position, font and colours. Tests check it; the control
// channel's `screen` command reports its texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {

struct DrawOp {
  enum Kind { Rect, Text, Picture } kind = Rect;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Color frame, fill, color;
  std::optional<Color> bg;
  std::u16string text;
  std::string utf8;  // the text as UTF-8
  int font = 0, attrs = 0;
  std::string path;  // pictures: the phone path as given
};

const std::vector<DrawOp>& DisplayList();
// Texts of the display list ordered top to bottom, then left to right, as
// lines "y x #rrggbb TEXT".
std::vector<std::string> ScreenTextLines();
// main, chat, menu, dialog, notice, box, or "" when nothing is open.
std::string TopKind();

}  // namespace plat
