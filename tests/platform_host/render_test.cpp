// Headless drawing: rectangles, text and a picture into the offscreen
// display, written out as a PNG and read back.
#include <cstdio>

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/host_internal.h"

namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};

Rgb PixelAt(SDL_Surface* s, int x, int y) {
  Uint32 px = static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
  Uint8 r, g, b, a;
  SDL_GetRGBA(px, s->format, &r, &g, &b, &a);
  return {r, g, b};
}

class HostRender : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavik_render_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(plat_host::Render_Init()) << "DejaVu Sans is needed";
  }
  void TearDown() override {
    plat_host::Render_Quit();
    fs::remove_all(dir_);
  }
  // An indexed 6x4 PNG, all blue.
  std::string MakePicture() {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 6, 4, 8, SDL_PIXELFORMAT_INDEX8);
    SDL_Color blue{0, 0, 255, 255};
    SDL_SetPaletteColors(s->format->palette, &blue, 0, 1);
    SDL_FillRect(s, nullptr, 0);
    std::string path = (dir_ / "pic.png").string();
    EXPECT_EQ(IMG_SavePNG(s, path.c_str()), 0);
    SDL_FreeSurface(s);
    return path;
  }
  fs::path dir_;
};

TEST_F(HostRender, ShotHoldsRectanglesTextAndPicture) {
  const std::string pic = MakePicture();
  int w = 0, h = 0;
  ASSERT_TRUE(plat_host::Render_PictureSize(pic, &w, &h));
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
  EXPECT_FALSE(plat_host::Render_PictureSize((dir_ / "missing.png").string(), &w, &h));
  EXPECT_EQ(w, 0);

  plat_host::Render_Begin();
  // A green rectangle with a red frame.
  plat_host::Render_Rect(10, 30, 59, 69, plat::Color{255, 0, 0, 100}, plat::Color{0, 255, 0, 100});
  // Black text on a yellow band, cut at the band's right edge.
  plat_host::Render_Text(u"WWWWWWWWWWWWWWWWWWWW", 100, 100, 139, 115, plat::FONT_SMALL, 0,
                         plat::Color{0, 0, 0, 100}, plat::Color{255, 255, 0, 100});
  plat_host::Render_Picture(200, 300, pic);
  // Transparent fill: alpha 0 leaves the background.
  plat_host::Render_Rect(150, 30, 169, 49, plat::Color{0, 0, 0, 0}, plat::Color{0, 0, 0, 0});
  plat_host::Render_End();

  const std::string out = (dir_ / "shot.png").string();
  std::string why;
  ASSERT_TRUE(plat_host::Render_SavePng(out, &why)) << why;
  SDL_Surface* raw = IMG_Load(out.c_str());
  ASSERT_NE(raw, nullptr);
  SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(raw);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 240);
  EXPECT_EQ(s->h, 320);

  auto expect = [&](int x, int y, Rgb c) {
    Rgb p = PixelAt(s, x, y);
    EXPECT_TRUE(p.r == c.r && p.g == c.g && p.b == c.b)
        << "(" << x << "," << y << ") is " << p.r << "," << p.g << "," << p.b;
  };
  expect(35, 50, {0, 255, 0});     // fill
  expect(10, 30, {255, 0, 0});     // frame corners, both included
  expect(59, 69, {255, 0, 0});
  expect(60, 70, {255, 255, 255}); // outside: background
  expect(202, 302, {0, 0, 255});   // the picture
  expect(205, 303, {0, 0, 255});
  expect(206, 304, {255, 255, 255});
  expect(160, 40, {255, 255, 255});
  expect(139, 115, {255, 255, 0}); // band corner
  expect(140, 108, {255, 255, 255});  // the text does not run past its rectangle

  int dark = 0;
  for (int y = 100; y <= 115; y++)
    for (int x = 100; x <= 139; x++) {
      Rgb p = PixelAt(s, x, y);
      if (p.r < 100 && p.g < 100) dark++;
    }
  EXPECT_GT(dark, 40) << "no text drawn";
  for (int y = 100; y <= 115; y++)
    for (int x = 140; x < 200; x++) {
      Rgb p = PixelAt(s, x, y);
      ASSERT_TRUE(p.r == 255 && p.g == 255 && p.b == 255) << "text outside at " << x << "," << y;
    }
  SDL_FreeSurface(s);
}

// The pixels of a rectangle of the display, as packed ARGB values.
std::vector<Uint32> Block(int x1, int y1, int x2, int y2) {
  SDL_Surface* s = plat_host::Render_Surface();
  std::vector<Uint32> out;
  for (int y = y1; y <= y2; y++)
    for (int x = x1; x <= x2; x++) out.push_back(static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x]);
  return out;
}

// PNGs are read directly, other formats through SDL_image opened on first
// use; a damaged file, whatever its name, is no picture.
TEST_F(HostRender, PicturesOfEveryFormatAndDamagedOnes) {
  SDL_Surface* red = SDL_CreateRGBSurfaceWithFormat(0, 3, 5, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_FillRect(red, nullptr, SDL_MapRGB(red->format, 255, 0, 0));
  const std::string bmp = (dir_ / "pic.bmp").string();
  ASSERT_EQ(SDL_SaveBMP(red, bmp.c_str()), 0);
  const std::string png_named_bmp = (dir_ / "png_inside.bmp").string();
  ASSERT_EQ(IMG_SavePNG(red, png_named_bmp.c_str()), 0);
  SDL_FreeSurface(red);
  const std::string damaged = (dir_ / "damaged.png").string();
  {
    std::FILE* f = std::fopen(damaged.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\x89PNG\r\n\x1a\nnot really", f);
    std::fclose(f);
  }
  const struct {
    std::string path;
    bool ok;
  } cases[] = {{bmp, true}, {png_named_bmp, true}, {damaged, false}, {MakePicture(), true}};
  for (const auto& c : cases) {
    int w = -1, h = -1;
    EXPECT_EQ(plat_host::Render_PictureSize(c.path, &w, &h), c.ok) << c.path;
    if (c.ok && c.path != cases[3].path) {
      EXPECT_EQ(w, 3) << c.path;
      EXPECT_EQ(h, 5) << c.path;
    }
  }
  // The BMP draws in its colour.
  plat_host::Render_Begin();
  plat_host::Render_Picture(50, 60, bmp);
  plat_host::Render_End();
  SDL_Surface* d = plat_host::Render_Surface();
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetRGB(static_cast<Uint32*>(d->pixels)[61 * (d->pitch / 4) + 51], d->format, &r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
}

TEST_F(HostRender, KeptTextLinesDrawTheSameAsNewOnesInTheirOwnColour) {
  const plat::Color red{200, 0, 0, 100}, blue{0, 0, 200, 100};
  auto draw = [](const char16_t* text, int y, plat::Color c) {
    plat_host::Render_Text(text, 10, y, 229, y + 15, plat::FONT_SMALL, 0, c, std::nullopt);
  };
  plat_host::Render_Begin();
  draw(u"Contact one", 40, red);
  const std::vector<Uint32> first = Block(10, 40, 229, 55);
  // The same text in another colour is its own line.
  draw(u"Contact one", 60, blue);
  SDL_Surface* s = plat_host::Render_Surface();
  int reddish = 0, bluish = 0;
  for (int y = 60; y <= 75; y++)
    for (int x = 10; x <= 229; x++) {
      Rgb p = PixelAt(s, x, y);
      if (p.r > 150 && p.b < 100) reddish++;
      if (p.b > 150 && p.r < 100) bluish++;
    }
  EXPECT_EQ(reddish, 0);
  EXPECT_GT(bluish, 20);

  // Drawn again, from the cache, and again after many other lines pushed
  // it out: the same pixels each time.
  plat_host::Render_Begin();
  draw(u"Contact one", 40, red);
  EXPECT_EQ(Block(10, 40, 229, 55), first);
  for (int i = 0; i < 400; i++) {
    std::u16string other = u"Other line ";
    for (char c : std::to_string(i)) other += static_cast<char16_t>(c);
    draw(other.c_str(), 100, red);
  }
  plat_host::Render_Begin();
  draw(u"Contact one", 40, red);
  EXPECT_EQ(Block(10, 40, 229, 55), first);
}

TEST_F(HostRender, TranslucentFillBlendsOpaqueFillCovers) {
  plat_host::Render_Begin();
  // Half-transparent black over white: mid grey; then an opaque fill over it.
  plat_host::Render_Rect(0, 30, 99, 59, plat::Color{0, 0, 0, 50}, plat::Color{0, 0, 0, 50});
  plat_host::Render_Rect(50, 30, 99, 59, plat::Color{0, 0, 255, 100}, plat::Color{0, 0, 255, 100});
  SDL_Surface* s = plat_host::Render_Surface();
  Rgb grey = PixelAt(s, 20, 45);
  EXPECT_NEAR(grey.r, 128, 1);
  EXPECT_EQ(grey.r, grey.g);
  EXPECT_EQ(grey.g, grey.b);
  // The frame goes over the fill: its pixels blended twice (fill, frame),
  // corners no more than the sides.
  for (auto [x, y] : {std::pair{0, 30}, std::pair{0, 45}, std::pair{20, 30}, std::pair{20, 59}}) {
    EXPECT_NEAR(PixelAt(s, x, y).r, 64, 1) << x << "," << y;
  }
  Rgb over = PixelAt(s, 70, 45);
  EXPECT_TRUE(over.r == 0 && over.g == 0 && over.b == 255);
}

// Screens set lines one font height apart, each on its own background: a
// glyph below that height is erased by the next line (the underscore of
// DejaVu at size 11 lies one row below TTF_FontHeight).
TEST_F(HostRender, GlyphsStayWithinTheFontHeight) {
  for (int font : {plat::FONT_SMALL, plat::FONT_MEDIUM}) {
    const int f = plat_host::Render_FontHeight(font);
    plat_host::Render_Begin();
    plat_host::Render_Rect(0, 0, 239, 319, plat::Color{255, 255, 255, 100},
                           plat::Color{255, 255, 255, 100});
    plat_host::Render_Text(u"a_b_gjpqyЙЁЩДщ", 2, 100, 237, 100 + f + 20, font, 0,
                           plat::Color{0, 0, 0, 100}, std::nullopt);
    plat_host::Render_End();
    SDL_Surface* s = plat_host::Render_Surface();
    int lowest = -1;
    for (int y = 100; y < 100 + f + 20; y++)
      for (int x = 2; x <= 237; x++)
        if (PixelAt(s, x, y).r < 200) lowest = y - 100;
    EXPECT_GE(lowest, f - 3) << "font " << font << ": no ink near the bottom";
    EXPECT_LT(lowest, f) << "font " << font << ": a glyph below the line's " << f << " rows";
  }
}

TEST_F(HostRender, FontMetricsOfTheTwoFirmwareFonts) {
  EXPECT_EQ(plat_host::Render_FontHeight(plat::FONT_SMALL), 14);
  EXPECT_EQ(plat_host::Render_FontHeight(plat::FONT_MEDIUM), 16);
  int wi = plat_host::Render_CharWidth(u'i', plat::FONT_SMALL);
  int ww = plat_host::Render_CharWidth(u'W', plat::FONT_SMALL);
  EXPECT_GT(wi, 0);
  EXPECT_GT(ww, wi);
  EXPECT_GT(plat_host::Render_CharWidth(u'W', plat::FONT_MEDIUM), ww);
  EXPECT_GT(plat_host::Render_CharWidth(u'Ж', plat::FONT_SMALL), 0);
  // A surrogate pair counts once.
  EXPECT_EQ(plat_host::Render_CharWidth(u'\xDE00', plat::FONT_SMALL), 0);
}

// The pixels of text drawn alone at the top left, black on white.
std::vector<Uint32> Drawn(const std::u16string& text) {
  plat_host::Render_Begin();
  plat_host::Render_Text(text, 0, 0, 60, 20, plat::FONT_SMALL, 0, plat::Color{0, 0, 0, 100},
                         std::nullopt);
  SDL_Surface* s = plat_host::Render_Surface();
  std::vector<Uint32> px;
  for (int y = 0; y <= 20; y++)
    for (int x = 0; x <= 60; x++) px.push_back(static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x]);
  return px;
}

// A character no font has is one replacement glyph, however many units it
// takes; an emoji the fallback font has draws as itself.
TEST_F(HostRender, MissingCharactersDrawAsOneReplacementGlyph) {
  const std::vector<Uint32> replacement = Drawn(u"\uFFFD");
  EXPECT_EQ(Drawn(u"\U0010FFFD"), replacement);  // unassigned, a surrogate pair
  EXPECT_EQ(Drawn(u"\xD800"), replacement);      // a lone half
  EXPECT_EQ(Drawn(u"a\U0010FFFDb"), Drawn(u"a\uFFFDb"));
  if (!std::filesystem::exists("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"))
    GTEST_SKIP() << "fonts-symbola is not installed";
  const std::vector<Uint32> smile = Drawn(u"\U0001F600");
  EXPECT_NE(smile, replacement);
  EXPECT_NE(smile, Drawn(u" "));
  EXPECT_NE(Drawn(u"\U0001F44D"), replacement);
  EXPECT_GT(plat_host::Render_CharWidth(u'\xD83D', plat::FONT_SMALL), 4);
}

TEST_F(HostRender, ShotToAnUnwritablePlaceFails) {
  std::string why;
  EXPECT_FALSE(plat_host::Render_SavePng((dir_ / "no" / "such" / "dir.png").string(), &why));
  EXPECT_FALSE(why.empty());
}

}  // namespace
