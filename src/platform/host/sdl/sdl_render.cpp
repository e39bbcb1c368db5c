// Pixels of the phone's 240x320 display: an ARGB8888 SDL surface drawn
// directly with SDL's surface calls (no display needed), DejaVu Sans for
// the firmware fonts (Symbola, when installed, for the symbols and emoji
// DejaVu lacks; a character neither has draws as one U+FFFD), pictures loaded once with SDL2_image and kept as
// ARGB8888. Every drawing call is clipped to the display.
//
// Costs: an opaque fill is a plain pixel fill (no blending); a text line is
// rendered by SDL_ttf once and kept in a small cache of recently drawn
// lines (by font, colour and text), so a frame of unchanged lines is a few
// surface blits.
#include <SDL.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/common/line_break.h"
#include "platform/host/host_font_files.h"
#include "platform/host/sdl/sdl_internal.h"
#include "platform/host/host_text.h"

namespace plat_host::sdl {
namespace {

constexpr int kW = 240, kH = 320;

struct FontSlot {
  int firmware_font;
  int size;    // DejaVu Sans point size
  int height;  // rows of one text line, every glyph within them
  TTF_Font* font;
  TTF_Font* fallback = nullptr;  // symbols and emoji, opened on first need
};

// font 8 (lists, chat lines): 14 rows; font 4 (dialogs): 16 rows. Screens
// set lines one font height apart, so the height must hold the lowest
// glyph: DejaVu's underscore at size 11 sits one row below the 13 rows
// TTF_FontHeight gives, and the next line's background would erase it.
FontSlot g_fonts[] = {{8, 11, 14, nullptr}, {4, 13, 16, nullptr}};

// The rows from the top of a line to the bottom of its lowest glyph, over
// the characters the interface draws (ASCII and Cyrillic).
int LineRows(TTF_Font* f) {
  int lowest = TTF_FontDescent(f);
  auto look = [&](Uint32 cp) {
    int minx, maxx, miny, maxy, advance;
    if (TTF_GlyphIsProvided32(f, cp) &&
        TTF_GlyphMetrics32(f, cp, &minx, &maxx, &miny, &maxy, &advance) == 0)
      lowest = std::min(lowest, miny);
  };
  for (Uint32 cp = 0x20; cp < 0x7F; cp++) look(cp);
  for (Uint32 cp = 0x400; cp < 0x460; cp++) look(cp);
  return std::max(TTF_FontHeight(f), TTF_FontAscent(f) - lowest);
}

struct Picture {
  SDL_Surface* surface = nullptr;  // ARGB8888, or null when not loadable
};

// Rendered text lines, most recently used first. A line's key is its font
// slot, its colour and its text. Bounded by kLineCacheMax entries (a line
// is at most 240 x 17 pixels, so about 2 MB at most).
constexpr size_t kLineCacheMax = 128;
struct CachedLine {
  std::u16string key;
  SDL_Surface* surface;  // ARGB8888 with alpha, or null (nothing to draw)
};
std::list<CachedLine> g_lines;
std::unordered_map<std::u16string, std::list<CachedLine>::iterator> g_line_index;

SDL_Surface* g_surface = nullptr;
std::map<std::string, Picture> g_pictures;
std::string g_font_path;
bool g_ttf_inited = false;
// The fallback font for what DejaVu Sans lacks (symbols, emoji): looked for
// once, the first time a character needs it.
bool g_fallback_tried = false;
constexpr Uint32 kReplacement = 0xFFFD;

SDL_Color ToSdl(plat::Color c) {
  int a = c.a >= 100 ? 255 : c.a * 255 / 100;
  return SDL_Color{c.r, c.g, c.b, static_cast<Uint8>(a)};
}

// Fills r (already inside the display) with c: a plain fill when opaque,
// else blended over what is there (dst = src * a + dst * (1 - a)).
void FillClipped(const SDL_Rect& r, SDL_Color c) {
  if (c.a == 0 || r.w <= 0 || r.h <= 0) return;
  if (c.a == 255) {
    SDL_FillRect(g_surface, &r, SDL_MapRGB(g_surface->format, c.r, c.g, c.b));
    return;
  }
  SDL_Rect clip;
  SDL_GetClipRect(g_surface, &clip);
  SDL_Rect area;
  if (!SDL_IntersectRect(&r, &clip, &area)) return;
  const unsigned a = c.a, inv = 255 - c.a;
  const unsigned sr = c.r * a, sg = c.g * a, sb = c.b * a;
  for (int y = area.y; y < area.y + area.h; y++) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(g_surface->pixels) +
                                          y * g_surface->pitch);
    for (int x = area.x; x < area.x + area.w; x++) {
      Uint32 d = row[x];
      unsigned dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
      dr = (sr + dr * inv) / 255;
      dg = (sg + dg * inv) / 255;
      db = (sb + db * inv) / 255;
      row[x] = 0xFF000000u | (dr << 16) | (dg << 8) | db;
    }
  }
}

void FillBox(int x, int y, int w, int h, SDL_Color c) {
  SDL_Rect r{x, y, w, h};
  FillClipped(r, c);
}

void ClearLineCache() {
  for (auto& l : g_lines)
    if (l.surface) SDL_FreeSurface(l.surface);
  g_lines.clear();
  g_line_index.clear();
}

TTF_Font* Fallback(int slot) {
  if (!g_fallback_tried) {
    g_fallback_tried = true;
    std::string path = FindFallbackFile();
    for (auto& f : g_fonts)
      f.fallback = path.empty() ? nullptr : TTF_OpenFont(path.c_str(), f.size);
  }
  return g_fonts[slot].fallback;
}

// The font that draws cp, and the character it draws: the slot's font,
// else the fallback font, else the replacement character in the slot's
// font (one glyph for the whole character, whatever its length).
TTF_Font* FontOf(int slot, Uint32* cp) {
  TTF_Font* main = g_fonts[slot].font;
  if (TTF_GlyphIsProvided32(main, *cp)) return main;
  if (TTF_Font* fb = Fallback(slot); fb && TTF_GlyphIsProvided32(fb, *cp)) return fb;
  *cp = kReplacement;
  return main;
}

void AppendUtf8(std::string& out, Uint32 cp) {
  std::u16string one;
  if (cp > 0xFFFF) {
    one += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    one += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    one += static_cast<char16_t>(cp);
  }
  out += Utf16ToUtf8(one);
}

// One line drawn run by run, each run in the font that has its characters,
// the runs set on one baseline. Null when nothing is drawn.
SDL_Surface* RenderRuns(TTF_Font* main, int slot, const std::u16string& line, SDL_Color c) {
  struct Run {
    TTF_Font* font;
    std::string utf8;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < line.size(); ++i) {
    Uint32 cp = line[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < line.size() && line[i + 1] >= 0xDC00 &&
        line[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (line[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    TTF_Font* f = FontOf(slot, &cp);
    if (runs.empty() || runs.back().font != f) runs.push_back({f, ""});
    AppendUtf8(runs.back().utf8, cp);
  }
  if (runs.size() == 1 && runs[0].font == main)
    return TTF_RenderUTF8_Blended(main, runs[0].utf8.c_str(), c);
  std::vector<SDL_Surface*> parts;
  int w = 0, h = 0;
  const int ascent = TTF_FontAscent(main);
  for (const Run& r : runs) {
    SDL_Surface* p = TTF_RenderUTF8_Blended(r.font, r.utf8.c_str(), c);
    parts.push_back(p);
    if (!p) continue;
    w += p->w;
    h = std::max(h, p->h + std::max(0, ascent - TTF_FontAscent(r.font)));
  }
  SDL_Surface* out =
      w > 0 ? SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888) : nullptr;
  if (out) SDL_FillRect(out, nullptr, SDL_MapRGBA(out->format, 0, 0, 0, 0));
  int x = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    SDL_Surface* p = parts[i];
    if (!p) continue;
    if (out) {
      SDL_SetSurfaceBlendMode(p, SDL_BLENDMODE_NONE);
      SDL_Rect dst{x, std::max(0, ascent - TTF_FontAscent(runs[i].font)), p->w, p->h};
      SDL_BlitSurface(p, nullptr, out, &dst);
    }
    x += p->w;
    SDL_FreeSurface(p);
  }
  return out;
}

// The rendered surface of one line of text (null when SDL_ttf draws
// nothing); from the cache when it was drawn lately.
SDL_Surface* LineSurface(TTF_Font* f, int slot, const std::u16string& line, SDL_Color c) {
  std::u16string key;
  key.reserve(line.size() + 3);
  key += static_cast<char16_t>(slot);
  key += static_cast<char16_t>(c.r << 8 | c.g);
  key += static_cast<char16_t>(c.b << 8 | c.a);
  key += line;
  auto it = g_line_index.find(key);
  if (it != g_line_index.end()) {
    g_lines.splice(g_lines.begin(), g_lines, it->second);
    return it->second->surface;
  }
  SDL_Surface* s = RenderRuns(f, slot, line, c);
  if (s) SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
  g_lines.push_front(CachedLine{key, s});
  g_line_index.emplace(std::move(key), g_lines.begin());
  if (g_lines.size() > kLineCacheMax) {
    CachedLine& old = g_lines.back();
    if (old.surface) SDL_FreeSurface(old.surface);
    g_line_index.erase(old.key);
    g_lines.pop_back();
  }
  return s;
}

int SlotFor(int font) { return FontSlotFor(font); }

TTF_Font* FontFor(int font) { return g_fonts[SlotFor(font)].font; }

// A PNG file, read with libpng (which the font library loads anyway) into
// an ARGB8888 surface; null when it is not one or is damaged.
SDL_Surface* LoadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return nullptr;
  image.format = PNG_FORMAT_BGRA;  // ARGB8888 in memory on a little-endian host
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), 32,
                                                  SDL_PIXELFORMAT_ARGB8888);
  if (!s) {
    png_image_free(&image);
    return nullptr;
  }
  if (!png_image_finish_read(&image, nullptr, s->pixels, s->pitch, nullptr)) {
    SDL_FreeSurface(s);
    return nullptr;
  }
  return s;
}

// Pictures in other formats go through SDL_image, loaded the first time
// one is asked for (its decoders and their libraries cost about 1.5 MB of
// resident memory just by being loaded).
SDL_Surface* LoadOtherPicture(const std::string& path) {
  using LoadFn = SDL_Surface* (*)(const char*);
  static LoadFn load = [] {
    void* lib = dlopen("libSDL2_image-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<LoadFn>(dlsym(lib, "IMG_Load")) : nullptr;
  }();
  return load ? load(path.c_str()) : nullptr;
}

bool IsPngFile(const std::string& path) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char head[8] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head && std::equal(head, head + 8, kSignature);
}

Picture& LoadPicture(const std::string& path) {
  auto it = g_pictures.find(path);
  if (it != g_pictures.end()) return it->second;
  Picture& pic = g_pictures[path];
  if (IsPngFile(path)) {
    pic.surface = LoadPng(path);
    if (pic.surface) SDL_SetSurfaceBlendMode(pic.surface, SDL_BLENDMODE_BLEND);
  } else if (SDL_Surface* raw = LoadOtherPicture(path)) {
    // Indexed PNGs arrive as INDEX8 with a colour key: make them ARGB.
    pic.surface = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    if (pic.surface) SDL_SetSurfaceBlendMode(pic.surface, SDL_BLENDMODE_BLEND);
  }
  return pic;
}

void ClipTo(int x1, int y1, int x2, int y2) {
  SDL_Rect r{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
  SDL_SetClipRect(g_surface, &r);
}

void Unclip() { SDL_SetClipRect(g_surface, nullptr); }

int TextWidth(std::u16string_view s, int font) {
  int w = 0;
  for (char16_t c : s) w += Render_CharWidth(c, font);
  return w;
}

}  // namespace

bool Render_Init() {
  if (g_surface) return true;
  if (!g_ttf_inited) {
    if (TTF_Init() != 0) return false;
    g_ttf_inited = true;
  }
  g_surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!g_surface) return false;
  SDL_FillRect(g_surface, nullptr, SDL_MapRGB(g_surface->format, 255, 255, 255));
  g_font_path = FindFontFile();
  bool ok = !g_font_path.empty();
  for (auto& f : g_fonts) {
    f.font = ok ? TTF_OpenFont(g_font_path.c_str(), f.size) : nullptr;
    if (f.font) f.height = LineRows(f.font);
    else ok = false;
  }
  if (!ok) std::fprintf(stderr, "tavik: DejaVu Sans not found; texts are not drawn\n");
  return ok;
}

void Render_Quit() {
  for (auto& [path, pic] : g_pictures)
    if (pic.surface) SDL_FreeSurface(pic.surface);
  g_pictures.clear();
  ClearLineCache();
  for (auto& f : g_fonts) {
    if (f.font) TTF_CloseFont(f.font);
    if (f.fallback) TTF_CloseFont(f.fallback);
    f.font = nullptr;
    f.fallback = nullptr;
  }
  g_fallback_tried = false;
  if (g_surface) SDL_FreeSurface(g_surface);
  g_surface = nullptr;
  if (g_ttf_inited) TTF_Quit();
  g_ttf_inited = false;
}

SDL_Surface* Render_Surface() { return g_surface; }

void Render_Begin() {
  if (!g_surface) return;
  Unclip();
  SDL_FillRect(g_surface, nullptr, SDL_MapRGB(g_surface->format, 255, 255, 255));
}

void Render_Rect(int x1, int y1, int x2, int y2, plat::Color frame, plat::Color fill) {
  if (!g_surface || x2 < x1 || y2 < y1) return;
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  FillBox(x1, y1, w, h, ToSdl(fill));
  // The frame: top and bottom rows, then the sides between them, so that
  // no pixel is covered twice.
  const SDL_Color fc = ToSdl(frame);
  FillBox(x1, y1, w, 1, fc);
  if (h > 1) FillBox(x1, y2, w, 1, fc);
  if (h > 2) {
    FillBox(x1, y1 + 1, 1, h - 2, fc);
    if (w > 1) FillBox(x2, y1 + 1, 1, h - 2, fc);
  }
}

void Render_Text(const std::u16string& text, int x1, int y1, int x2, int y2, int font,
                 int attrs, plat::Color color, std::optional<plat::Color> bg) {
  if (!g_surface || x2 < x1 || y2 < y1) return;
  if (bg) FillBox(x1, y1, x2 - x1 + 1, y2 - y1 + 1, ToSdl(*bg));
  TTF_Font* f = FontFor(font);
  if (!f || text.empty()) return;
  ClipTo(x1, y1, x2, y2);
  const int width = x2 - x1 + 1;
  const int lh = Render_FontHeight(font);
  const SDL_Color c = ToSdl(color);
  int y = y1;
  for (const std::u16string& line : plat::internal::BreakLines(text, width, [font](char16_t c) { return Render_CharWidth(c, font); })) {
    if (y > y2) break;
    if (!line.empty()) {
      if (SDL_Surface* s = LineSurface(f, SlotFor(font), line, c)) {
        int x = x1;
        int lw = TextWidth(line, font);
        if (attrs & 2) x = x1 + (width - lw) / 2;  // centred
        else if (attrs & 4) x = x2 + 1 - lw;       // right-aligned
        SDL_Rect dst{x, y, s->w, s->h};
        SDL_BlitSurface(s, nullptr, g_surface, &dst);
      }
    }
    y += lh;
  }
  Unclip();
}

void Render_Picture(int x, int y, const std::string& host_path) {
  if (!g_surface) return;
  Picture& pic = LoadPicture(host_path);
  if (!pic.surface) return;
  SDL_Rect dst{x, y, pic.surface->w, pic.surface->h};
  SDL_BlitSurface(pic.surface, nullptr, g_surface, &dst);
}

bool Render_PictureSize(const std::string& host_path, int* w, int* h) {
  Picture& pic = LoadPicture(host_path);
  if (!pic.surface) {
    if (w) *w = 0;
    if (h) *h = 0;
    return false;
  }
  if (w) *w = pic.surface->w;
  if (h) *h = pic.surface->h;
  return true;
}

int Render_FontHeight(int font) { return g_fonts[SlotFor(font)].height; }

int Render_CharWidth(char16_t ch, int font) {
  TTF_Font* f = FontFor(font);
  if (ch >= 0xDC00 && ch <= 0xDFFF) return 0;  // the pair's width sits on its first half
  if (!f) return font == plat::FONT_MEDIUM ? 8 : 7;
  // A pair is measured by one emoji of the fallback font (the characters
  // beyond U+FFFF that a chat carries are mostly emoji, about one size).
  Uint32 cp = ch >= 0xD800 && ch <= 0xDBFF ? 0x1F600 : ch;
  f = FontOf(SlotFor(font), &cp);
  int minx, maxx, miny, maxy, advance = 0;
  if (TTF_GlyphMetrics32(f, cp, &minx, &maxx, &miny, &maxy, &advance) != 0) return 0;
  return advance;
}

bool Render_SavePng(const std::string& file, std::string* why) {
  if (!g_surface) {
    if (why) *why = "no display";
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(g_surface->w);
  image.height = static_cast<png_uint_32>(g_surface->h);
  image.format = PNG_FORMAT_BGRA;
  if (!png_image_write_to_file(&image, file.c_str(), 0, g_surface->pixels, g_surface->pitch,
                               nullptr)) {
    if (why) *why = image.message[0] ? image.message : "cannot write the file";
    return false;
  }
  return true;
}

}  // namespace plat_host::sdl
