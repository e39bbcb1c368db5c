// The layout's measures without the display module (FreeType read by the
// program) against the display module's own (SDL_ttf): the same for every
// character of the Basic Multilingual Plane in both firmware fonts, or the
// screens of a headless run would be laid out differently from a window's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/host_internal.h"
#include "platform/host/host_metrics.h"

namespace {

namespace fs = std::filesystem;

TEST(HostMetrics, WidthsAndHeightsAreTheDisplayModules) {
  plat_host::Metrics_Reset();
  ASSERT_TRUE(plat_host::Render_Init()) << "DejaVu Sans is needed";
  for (int font : {plat::FONT_SMALL, plat::FONT_MEDIUM}) {
    EXPECT_EQ(plat_host::Metrics_FontHeight(font), plat_host::Render_FontHeight(font)) << font;
    int differ = 0;
    for (char32_t cp = 0x20; cp <= 0xFFFF; cp++) {
      const char16_t ch = static_cast<char16_t>(cp);
      const int ours = plat_host::Metrics_CharWidth(ch, font);
      const int theirs = plat_host::Render_CharWidth(ch, font);
      if (ours != theirs && differ++ < 5)
        ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << std::dec << " font " << font << ": " << ours
                      << " vs " << theirs;
    }
    EXPECT_EQ(differ, 0) << "font " << font;
  }
  plat_host::Render_Quit();
  plat_host::Metrics_Reset();
}

TEST(HostMetrics, PictureSizesOfPngsOnly) {
  const fs::path dir = fs::temp_directory_path() / ("tavik_metrics_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string assets = TAVIK_TEST_ASSETS "/drive/4/ZBin/Tavik/img/online.png";
  int w = -1, h = -1;
  bool other = true;
  ASSERT_TRUE(plat_host::Metrics_PictureSize(assets, &w, &h, &other));
  EXPECT_FALSE(other);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  // A PNG cut short has no size, as the display module cannot draw it; a
  // file that is not a PNG is the module's to read; a missing one has none.
  std::ifstream in(assets, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream((dir / "cut.png").string(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream((dir / "pic.bmp").string(), std::ios::binary) << "BM not a png";
  struct Case {
    const char* name;
    bool other;
  } cases[] = {{"cut.png", false}, {"pic.bmp", true}, {"missing.png", false}};
  for (const Case& c : cases) {
    EXPECT_FALSE(plat_host::Metrics_PictureSize((dir / c.name).string(), &w, &h, &other)) << c.name;
    EXPECT_EQ(other, c.other) << c.name;
    EXPECT_EQ(w, 0) << c.name;
  }
  fs::remove_all(dir);
  plat_host::Metrics_Reset();
}

}  // namespace
