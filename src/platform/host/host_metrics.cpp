// FreeType faces read through stdio (no mapping of the whole font file),
// sized and hinted as SDL_ttf does: 72 dpi, normal hinting, metrics in
// 26.6 fixed point rounded as it rounds them. Widths are kept per
// character once measured.
#include "platform/host/host_metrics.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/host/host_font_files.h"
#include "platform/platform.h"

namespace plat_host {
namespace {

int Ceil26(FT_Pos x) { return static_cast<int>(((x + 63) & -64) / 64); }
int Floor26(FT_Pos x) { return static_cast<int>((x & -64) / 64); }

unsigned long ReadStream(FT_Stream s, unsigned long offset, unsigned char* buf,
                         unsigned long count) {
  FILE* f = static_cast<FILE*>(s->descriptor.pointer);
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return count ? 0 : 1;
  if (count == 0) return 0;
  return std::fread(buf, 1, count, f);
}

void CloseStream(FT_Stream s) {
  if (FILE* f = static_cast<FILE*>(s->descriptor.pointer)) std::fclose(f);
  s->descriptor.pointer = nullptr;
}

struct Face {
  FT_Face face = nullptr;
  std::unique_ptr<FT_StreamRec> stream;
};

struct Slot {
  Face main, fallback;
  int height = 0;
  std::unordered_map<char16_t, int> widths;
};

FT_Library g_lib = nullptr;
bool g_opened = false;           // the fonts were looked for
bool g_fallback_tried = false;   // the fallback font was looked for
Slot g_slots[kFontSlots];
std::map<std::string, std::pair<int, int>> g_pictures;  // (-1, -1): not a readable PNG

Face OpenFace(const std::string& path, int size) {
  Face out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::fseek(f, 0, SEEK_END);
  long len = std::ftell(f);
  auto stream = std::make_unique<FT_StreamRec>();
  *stream = FT_StreamRec{};
  stream->size = static_cast<unsigned long>(len > 0 ? len : 0);
  stream->descriptor.pointer = f;
  stream->read = ReadStream;
  stream->close = CloseStream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = stream.get();
  FT_Face face = nullptr;
  if (FT_Open_Face(g_lib, &args, 0, &face) != 0) {
    // FreeType has closed the stream.
    return out;
  }
  if (FT_Set_Char_Size(face, 0, size * 64, 0, 0) != 0) {
    FT_Done_Face(face);
    return out;
  }
  out.face = face;
  out.stream = std::move(stream);
  return out;
}

bool Provided(FT_Face f, FT_ULong cp) { return f && FT_Get_Char_Index(f, cp) != 0; }

// Advance and lowest row (below the baseline: negative) of one glyph; false
// when it cannot be loaded.
bool Glyph(FT_Face f, FT_ULong cp, int* advance, int* miny) {
  if (FT_Load_Glyph(f, FT_Get_Char_Index(f, cp), FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0)
    return false;
  const FT_Glyph_Metrics& m = f->glyph->metrics;
  if (advance) *advance = Ceil26(m.horiAdvance);
  if (miny) *miny = Floor26(m.horiBearingY) - Ceil26(m.height);
  return true;
}

int Ascent(FT_Face f) { return Ceil26(FT_MulFix(f->ascender, f->size->metrics.y_scale)); }
int Descent(FT_Face f) { return Ceil26(FT_MulFix(f->descender, f->size->metrics.y_scale)); }
int Height(FT_Face f) {
  return Ceil26(FT_MulFix(f->ascender - f->descender, f->size->metrics.y_scale));
}

// The rows from the top of a line to the bottom of its lowest glyph, over
// the characters the interface draws (ASCII and Cyrillic).
int LineRows(FT_Face f) {
  int lowest = Descent(f);
  auto look = [&](FT_ULong cp) {
    int miny = 0;
    if (Provided(f, cp) && Glyph(f, cp, nullptr, &miny)) lowest = std::min(lowest, miny);
  };
  for (FT_ULong cp = 0x20; cp < 0x7F; cp++) look(cp);
  for (FT_ULong cp = 0x400; cp < 0x460; cp++) look(cp);
  return std::max(Height(f), Ascent(f) - lowest);
}

void Open() {
  if (g_opened) return;
  g_opened = true;
  const std::string path = FindFontFile();
  bool ok = !path.empty() && FT_Init_FreeType(&g_lib) == 0;
  for (int i = 0; i < kFontSlots; i++) {
    g_slots[i].height = kFontSizes[i].firmware_font == plat::FONT_MEDIUM ? 16 : 14;
    if (!ok) continue;
    g_slots[i].main = OpenFace(path, kFontSizes[i].size);
    if (g_slots[i].main.face) g_slots[i].height = LineRows(g_slots[i].main.face);
    else ok = false;
  }
  if (!ok) std::fprintf(stderr, "tavik: DejaVu Sans not found; texts are not drawn\n");
}

FT_Face Fallback(int slot) {
  if (!g_fallback_tried) {
    g_fallback_tried = true;
    const std::string path = FindFallbackFile();
    if (!path.empty() && g_lib)
      for (int i = 0; i < kFontSlots; i++) g_slots[i].fallback = OpenFace(path, kFontSizes[i].size);
  }
  return g_slots[slot].fallback.face;
}

void Close(Face& f) {
  if (f.face) FT_Done_Face(f.face);  // closes its stream
  f.face = nullptr;
  f.stream.reset();
}

enum class Kind { kMissing, kPng, kOther };

Kind KindOf(const std::string& path) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char head[8] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Kind::kMissing;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head && std::equal(head, head + 8, kSignature) ? Kind::kPng : Kind::kOther;
}

}  // namespace

int Metrics_FontHeight(int font) {
  Open();
  return g_slots[FontSlotFor(font)].height;
}

int Metrics_CharWidth(char16_t ch, int font) {
  Open();
  if (ch >= 0xDC00 && ch <= 0xDFFF) return 0;  // the pair's width sits on its first half
  const int slot = FontSlotFor(font);
  Slot& s = g_slots[slot];
  if (!s.main.face) return font == plat::FONT_MEDIUM ? 8 : 7;
  auto it = s.widths.find(ch);
  if (it != s.widths.end()) return it->second;
  // A pair is measured by one emoji of the fallback font (the characters
  // beyond U+FFFF that a chat carries are mostly emoji, about one size).
  FT_ULong cp = ch >= 0xD800 && ch <= 0xDBFF ? 0x1F600 : ch;
  FT_Face f = s.main.face;
  if (!Provided(f, cp)) {
    FT_Face fb = Fallback(slot);
    if (Provided(fb, cp)) f = fb;
    else cp = 0xFFFD;
  }
  int advance = 0;
  if (!Glyph(f, cp, &advance, nullptr)) advance = 0;
  s.widths.emplace(ch, advance);
  return advance;
}

bool Metrics_PictureSize(const std::string& host_path, int* w, int* h, bool* other) {
  *other = false;
  auto it = g_pictures.find(host_path);
  if (it == g_pictures.end()) {
    std::pair<int, int> size{-1, -1};
    const Kind kind = KindOf(host_path);
    if (kind == Kind::kOther) {
      *other = true;
      return false;  // not kept: the display module reads it
    }
    // Read whole, as the display module reads it: a damaged file has no size.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (kind == Kind::kPng && png_image_begin_read_from_file(&image, host_path.c_str())) {
      image.format = PNG_FORMAT_BGRA;
      std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
      if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        size = {static_cast<int>(image.width), static_cast<int>(image.height)};
      else
        png_image_free(&image);
    }
    it = g_pictures.emplace(host_path, size).first;
  }
  const bool ok = it->second.first >= 0;
  if (w) *w = ok ? it->second.first : 0;
  if (h) *h = ok ? it->second.second : 0;
  return ok;
}

void Metrics_Reset() {
  for (Slot& s : g_slots) {
    Close(s.main);
    Close(s.fallback);
    s.widths.clear();
  }
  if (g_lib) FT_Done_FreeType(g_lib);
  g_lib = nullptr;
  g_opened = false;
  g_fallback_tried = false;
  g_pictures.clear();
}

}  // namespace plat_host
