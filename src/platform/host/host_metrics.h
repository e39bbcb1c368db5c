// Text widths, line heights and picture sizes without the display module:
// what the screens' layout needs, for a headless run that draws no pixels.
// The fonts are read with FreeType the way SDL_ttf reads them (same size,
// hinting and rounding), so every width and height is the one the display
// module gives; pictures are PNGs read with libpng.
#pragma once

#include <string>

namespace plat_host {

int Metrics_FontHeight(int font);
int Metrics_CharWidth(char16_t ch, int font);
// A PNG's size (false when it is not a readable PNG); *other set when the
// file is not a PNG at all (only the display module reads it).
bool Metrics_PictureSize(const std::string& host_path, int* w, int* h, bool* other);
// Closes the fonts and forgets what was measured (tests).
void Metrics_Reset();

}  // namespace plat_host
