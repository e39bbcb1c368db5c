// The font files the display is drawn with: DejaVu Sans for the firmware
// fonts, and a symbols font for what DejaVu lacks. Both the program (text
// widths, headless) and the display module (drawing) look them up here.
#pragma once

#include <string>

namespace plat_host {

// DejaVu Sans: its usual place, else what fontconfig names; "" when none.
std::string FindFontFile();
// Symbola, else Noto Sans Symbols 2; "" when neither is installed.
std::string FindFallbackFile();

// The firmware fonts: firmware number, DejaVu Sans point size, and the
// rows of a line when no font is found.
struct FontSize {
  int firmware_font;
  int size;
};
constexpr FontSize kFontSizes[] = {{8, 11}, {4, 13}};
constexpr int kFontSlots = 2;
// The slot of a firmware font; any other number draws as the list font.
int FontSlotFor(int font);

}  // namespace plat_host
