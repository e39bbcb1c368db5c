// Pixels of the phone's 240x320 display: an ARGB8888 SDL surface drawn
// with SDL's software renderer (no display needed), DejaVu Sans for the
// firmware fonts, pictures loaded once with SDL2_image and kept as
// ARGB8888. Every drawing call is clipped to the display.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <map>
#include <memory>

#include "platform/host/host_internal.h"
#include "platform/host/host_text.h"

namespace plat_host {
namespace {

// Rectangles in this file are given by inclusive corners, so the whole display runs from 0,0 to
// 239,319.
constexpr int kW = 240, kH = 320;

struct FontSlot {
  int firmware_font;
  int size;  // DejaVu Sans point size
  TTF_Font* font;
};

// font 8 (lists, chat lines): height 13; font 4 (dialogs): height 16.
FontSlot g_fonts[] = {{8, 11, nullptr}, {4, 13, nullptr}};

// Both pointers stay null when the file can't be loaded. The surface is kept beside the texture
// because it supplies the picture's width and height.
struct Picture {
  SDL_Surface* surface = nullptr;  // ARGB8888, or null when not loadable
  SDL_Texture* texture = nullptr;
};

SDL_Surface* g_surface = nullptr;
SDL_Renderer* g_renderer = nullptr;
// Keyed by path and emptied only by Render_Quit. Map entries don't move when others are added, so
// LoadPicture can hand out references.
std::map<std::string, Picture> g_pictures;
std::string g_font_path;
bool g_ttf_inited = false;

// Alpha comes in as a percentage and leaves as 0 to 255: 50 gives 50 * 255 / 100 = 127, and 100 or
// more is fully opaque.
SDL_Color ToSdl(plat::Color c) {
  int a = c.a >= 100 ? 255 : c.a * 255 / 100;
  return SDL_Color{c.r, c.g, c.b, static_cast<Uint8>(a)};
}

void SetColor(plat::Color c) {
  SDL_Color s = ToSdl(c);
  SDL_SetRenderDrawColor(g_renderer, s.r, s.g, s.b, s.a);
}

// Null when the chosen slot's font was not opened, so callers test the result before using it.
TTF_Font* FontFor(int font) {
  for (auto& f : g_fonts)
    if (f.firmware_font == font) return f.font;
  return g_fonts[0].font;  // any other number draws as the list font
}

std::string FindFontFile() {
  const char* fixed = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (FILE* f = std::fopen(fixed, "rb")) {
    std::fclose(f);
    return fixed;
  }
  std::string out;
  // The format prints the path without a newline, so the output serves as a file name untrimmed.
  // Empty output means no font file.
  if (FILE* p = popen("fc-match -f '%{file}' 'DejaVu Sans' 2>/dev/null", "r")) {
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    out.assign(buf, n);
  }
  return out;
}

Picture& LoadPicture(const std::string& path) {
  auto it = g_pictures.find(path);
  if (it != g_pictures.end()) return it->second;
  // The entry is made before loading, so a file that fails is remembered as an empty Picture and
  // not tried again on each draw.
  Picture& pic = g_pictures[path];
  if (SDL_Surface* raw = IMG_Load(path.c_str())) {
    // Indexed PNGs arrive as INDEX8 with a colour key: make them ARGB.
    pic.surface = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    if (pic.surface && g_renderer) {
      pic.texture = SDL_CreateTextureFromSurface(g_renderer, pic.surface);
      if (pic.texture) SDL_SetTextureBlendMode(pic.texture, SDL_BLENDMODE_BLEND);
    }
  }
  return pic;
}

void ClipTo(int x1, int y1, int x2, int y2) {
  // Both corners belong to the area, hence the + 1: x1 = 10 and x2 = 19 make a width of 10.
  SDL_Rect r{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
  SDL_RenderSetClipRect(g_renderer, &r);
}

void Unclip() { SDL_RenderSetClipRect(g_renderer, nullptr); }

int TextWidth(std::u16string_view s, int font) {
  int w = 0;
  for (char16_t c : s) w += Render_CharWidth(c, font);
  return w;
}

// Breaks a text into the lines that fit width: at newlines, and before a
// character that would pass the right edge (after a space when possible).
// O(length of the text).
std::vector<std::u16string> WrapLines(const std::u16string& text, int width, int font) {
  std::vector<std::u16string> lines;
  std::u16string cur;
  int cur_w = 0;
  // Index of the latest space within cur. It is reset whenever cur is cut or emptied, as the old
  // index would no longer fit.
  size_t last_space = std::u16string::npos;
  for (char16_t c : text) {
    if (c == u'\n' || c == u'\r') {
      // Dropping the carriage return makes CR LF a single line break.
      if (c == u'\r') continue;
      lines.push_back(cur);
      cur.clear();
      cur_w = 0;
      last_space = std::u16string::npos;
      continue;
    }
    int cw = Render_CharWidth(c, font);
    // A character wider than the whole width still goes on an empty line, so every line makes
    // progress. The second half of a surrogate pair never starts a line, which keeps the pair
    // together.
    if (cur_w + cw > width && !cur.empty() && !(c >= 0xDC00 && c <= 0xDFFF)) {
      // With 7-pixel characters and width 35, "ab cdef" overflows at e: last_space is 2, "ab"
      // becomes a line, and "cd" is carried over to be joined by e and f.
      if (last_space != std::u16string::npos && c != u' ') {
        std::u16string rest = cur.substr(last_space + 1);
        cur.resize(last_space);
        lines.push_back(cur);
        cur = rest;
      } else {
        lines.push_back(cur);
        cur.clear();
      }
      cur_w = TextWidth(cur, font);
      last_space = std::u16string::npos;
      // A space that overflows is the break itself and would only indent the next line.
      if (c == u' ') continue;
    }
    if (c == u' ') last_space = cur.size();
    cur += c;
    cur_w += cw;
  }
  // The last line is pushed even when empty, so a trailing newline yields an empty final line.
  lines.push_back(cur);
  return lines;
}

}  // namespace

// A missing font gives false, yet the surface and renderer remain, so rectangles and pictures can
// still be drawn.
bool Render_Init() {
  if (g_surface) return true;
  if (!g_ttf_inited) {
    if (TTF_Init() != 0) return false;
    g_ttf_inited = true;
  }
  g_surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!g_surface) return false;
  g_renderer = SDL_CreateSoftwareRenderer(g_surface);
  if (!g_renderer) return false;
  SDL_SetRenderDrawBlendMode(g_renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(g_renderer, 255, 255, 255, 255);
  SDL_RenderClear(g_renderer);
  g_font_path = FindFontFile();
  bool ok = !g_font_path.empty();
  for (auto& f : g_fonts) {
    f.font = ok ? TTF_OpenFont(g_font_path.c_str(), f.size) : nullptr;
    // After one size fails, the later slots are left null without another attempt.
    if (!f.font) ok = false;
  }
  if (!ok) std::fprintf(stderr, "tavik: DejaVu Sans not found; texts are not drawn\n");
  return ok;
}

// The order matters: textures go before the renderer that owns them, the renderer before the
// surface it draws on, and fonts before TTF_Quit. Everything is reset so that Render_Init can
// start afresh.
void Render_Quit() {
  for (auto& [path, pic] : g_pictures) {
    if (pic.texture) SDL_DestroyTexture(pic.texture);
    if (pic.surface) SDL_FreeSurface(pic.surface);
  }
  g_pictures.clear();
  for (auto& f : g_fonts) {
    if (f.font) TTF_CloseFont(f.font);
    f.font = nullptr;
  }
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  g_renderer = nullptr;
  if (g_surface) SDL_FreeSurface(g_surface);
  g_surface = nullptr;
  if (g_ttf_inited) TTF_Quit();
  g_ttf_inited = false;
}

// The surface stays owned here: callers must not free it or keep it past Render_Quit.
SDL_Surface* Render_Surface() { return g_surface; }
std::string Render_FontPath() { return g_font_path; }

void Render_Begin() {
  if (!g_renderer) return;
  Unclip();
  SDL_SetRenderDrawColor(g_renderer, 255, 255, 255, 255);
  SDL_RenderClear(g_renderer);
}

void Render_End() {
  // SDL may queue drawing commands; the flush puts them into the surface before its pixels are
  // read.
  if (g_renderer) SDL_RenderFlush(g_renderer);
}

void Render_Rect(int x1, int y1, int x2, int y2, plat::Color frame, plat::Color fill) {
  if (!g_renderer || x2 < x1 || y2 < y1) return;
  SDL_Rect r{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
  SetColor(fill);
  SDL_RenderFillRect(g_renderer, &r);
  // The one-pixel frame is drawn last, over the edge of the fill; a translucent frame therefore
  // mixes with the fill colour.
  SetColor(frame);
  SDL_RenderDrawRect(g_renderer, &r);
}

void Render_Text(const std::u16string& text, int x1, int y1, int x2, int y2, int font,
                 int attrs, plat::Color color, std::optional<plat::Color> bg) {
  if (!g_renderer || x2 < x1 || y2 < y1) return;
  // The background is filled before the font and text checks, so it appears even for empty text or
  // without a font.
  if (bg) {
    SDL_Rect r{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
    SetColor(*bg);
    SDL_RenderFillRect(g_renderer, &r);
  }
  TTF_Font* f = FontFor(font);
  if (!f || text.empty()) return;
  ClipTo(x1, y1, x2, y2);
  const int width = x2 - x1 + 1;
  const int lh = Render_FontHeight(font);
  int y = y1;
  for (const std::u16string& line : WrapLines(text, width, font)) {
    // Lines starting below the box are skipped; one that only partly fits is drawn and cut by the
    // clip.
    if (y > y2) break;
    if (!line.empty()) {
      std::string utf8 = Utf16ToUtf8(line);
      SDL_Surface* s = TTF_RenderUTF8_Blended(f, utf8.c_str(), ToSdl(color));
      if (s) {
        int x = x1;
        int lw = TextWidth(line, font);
        if (attrs & 2) x = x1 + (width - lw) / 2;  // centred
        else if (attrs & 4) x = x2 + 1 - lw;       // right-aligned
        if (SDL_Texture* t = SDL_CreateTextureFromSurface(g_renderer, s)) {
          SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
          SDL_Rect dst{x, y, s->w, s->h};
          SDL_RenderCopy(g_renderer, t, nullptr, &dst);
          // Carries out a queued copy while its texture still exists.
          SDL_RenderFlush(g_renderer);
          SDL_DestroyTexture(t);
        }
        SDL_FreeSurface(s);
      }
    }
    // Empty lines advance too, which keeps blank lines in the text visible.
    y += lh;
  }
  Unclip();
}

void Render_Picture(int x, int y, const std::string& host_path) {
  if (!g_renderer) return;
  Picture& pic = LoadPicture(host_path);
  if (!pic.texture) return;
  SDL_Rect dst{x, y, pic.surface->w, pic.surface->h};
  SDL_RenderCopy(g_renderer, pic.texture, nullptr, &dst);
}

// Measuring goes through the same cache as drawing, so it loads the picture on first use. Either
// output pointer may be null.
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

int Render_FontHeight(int font) {
  TTF_Font* f = FontFor(font);
  if (f) return TTF_FontHeight(f);
  // Fixed metrics keep layout working when no font could be opened.
  return font == plat::FONT_MEDIUM ? 16 : 13;
}

int Render_CharWidth(char16_t ch, int font) {
  TTF_Font* f = FontFor(font);
  if (ch >= 0xDC00 && ch <= 0xDFFF) return 0;  // the pair's width sits on its first half
  Uint32 cp = ch;
  // The first half alone doesn't tell the character, so the pair is measured as U+FFFD, the
  // replacement character.
  if (ch >= 0xD800 && ch <= 0xDBFF) cp = 0xFFFD;
  if (!f) return font == plat::FONT_MEDIUM ? 8 : 7;
  int minx, maxx, miny, maxy, advance = 0;
  if (TTF_GlyphMetrics32(f, cp, &minx, &maxx, &miny, &maxy, &advance) != 0) return 0;
  return advance;
}

bool Render_SavePng(const std::string& file, std::string* why) {
  if (!g_surface) {
    if (why) *why = "no display";
    return false;
  }
  // Queued drawing must reach the surface first, or the picture saved would lack it.
  if (g_renderer) SDL_RenderFlush(g_renderer);
  if (IMG_SavePNG(g_surface, file.c_str()) != 0) {
    if (why) *why = SDL_GetError();
    return false;
  }
  return true;
}

}  // namespace plat_host
