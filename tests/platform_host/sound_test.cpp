// Sound through SDL's disk driver, which writes what was played to a file.
#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/host_internal.h"

namespace {

namespace fs = std::filesystem;

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

// A 0.1 s square wave, 22050 Hz mono 16-bit.
void WriteWav(const fs::path& p) {
  const int n = 2205;
  std::string d = "RIFF";
  Put32(d, 36 + n * 2);
  d += "WAVEfmt ";
  Put32(d, 16);
  Put16(d, 1);
  Put16(d, 1);
  Put32(d, 22050);
  Put32(d, 22050 * 2);
  Put16(d, 2);
  Put16(d, 16);
  d += "data";
  Put32(d, n * 2);
  for (int i = 0; i < n; i++) Put16(d, static_cast<uint16_t>((i / 20) % 2 ? 8000 : -8000));
  std::ofstream(p, std::ios::binary) << d;
}

// Plays the file at the volume and returns how many non-zero bytes the
// disk driver wrote.
long PlayedBytes(const fs::path& dir, const fs::path& wav, int volume) {
  const fs::path out = dir / ("out" + std::to_string(volume) + ".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.string().c_str(), 1);
  plat_host::Sound_Init();
  EXPECT_EQ(plat_host::Sound_DriverName(), "disk");
  plat_host::Sound_Play(wav.string(), volume);
  // The device takes the queue in its own time: wait until it took all of
  // it and has written a few buffers; closing it writes out what it took.
  auto written = [&] {
    std::error_code ec;
    auto n = fs::file_size(out, ec);
    return ec ? 0 : n;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((plat_host::Sound_Queued() > 0 || written() <= 4000) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(plat_host::Sound_Queued(), 0u);
  plat_host::Sound_Quit();
  std::ifstream f(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_GT(bytes.size(), 4000u) << "the device did not run";
  long nonzero = 0;
  for (char c : bytes)
    if (c != 0) nonzero++;
  return nonzero;
}

TEST(HostSound, PlaysAWavOnceAtItsVolume) {
  const fs::path dir = fs::temp_directory_path() / ("tavik_sound_" + std::to_string(getpid()));
  fs::create_directories(dir);
  WriteWav(dir / "msg.wav");
  EXPECT_GT(PlayedBytes(dir, dir / "msg.wav", 6), 3000);
  EXPECT_EQ(PlayedBytes(dir, dir / "msg.wav", 0), 0);
  // A missing or broken file plays nothing and fails nothing.
  std::ofstream(dir / "bad.wav") << "not a wav";
  EXPECT_EQ(PlayedBytes(dir, dir / "bad.wav", 6), 0);
  EXPECT_EQ(PlayedBytes(dir, dir / "none.wav", 6), 0);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  fs::remove_all(dir);
}

}  // namespace
