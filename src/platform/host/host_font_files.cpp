/*
 * Finds font files by trying fixed install paths first, opening each to check that it can be read,
 * and maps firmware font numbers to slots of kFontSizes.
 */
#include "platform/host/host_font_files.h"

#include <cstdio>

namespace plat_host {

std::string FindFontFile() {
  const char* fixed = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (FILE* f = std::fopen(fixed, "rb")) {
    std::fclose(f);
    return fixed;
  }
  std::string out;
  if (FILE* p = popen("fc-match -f '%{file}' 'DejaVu Sans' 2>/dev/null", "r")) {
    char buf[512];
    // The format has no newline, so the bytes read are the path as it stands.
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    out.assign(buf, n);
  }
  return out;
}

std::string FindFallbackFile() {
  const char* fixed[] = {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
                         "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"};
  for (const char* path : fixed)
    if (FILE* f = std::fopen(path, "rb")) {
      std::fclose(f);
      return path;
    }
  return "";
}

int FontSlotFor(int font) {
  for (int i = 0; i < kFontSlots; i++)
    if (kFontSizes[i].firmware_font == font) return i;
  // An unknown number, say 5, gets slot 0, the row of font 8.
  return 0;
}

}  // namespace plat_host
