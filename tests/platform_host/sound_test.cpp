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

struct Played {
  long bytes = 0;    // written by the disk driver
  long nonzero = 0;  // of them, not silence
};

// Plays the file `times` times in a burst at the volume, waits for the
// device to close and returns what the disk driver wrote.
Played PlayAndWait(const fs::path& dir, const fs::path& wav, int volume, int times = 1) {
  const fs::path out = dir / "out.raw";
  fs::remove(out);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.string().c_str(), 1);
  plat_host::Sound_Init();
  EXPECT_EQ(plat_host::Sound_DriverName(), "disk");
  for (int i = 0; i < times; ++i) {
    plat_host::Sound_Play(wav.string(), volume);
    // The rest of a burst comes once the first sound is taken.
    for (int w = 0; i == 0 && times > 1 && w < 200 && !plat_host::Sound_Stats().open; ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 100 && plat_host::Sound_Stats().open; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(plat_host::Sound_Stats().open) << "the device stays open after the sound";
  plat_host::Sound_Quit();
  std::ifstream f(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Played p;
  p.bytes = static_cast<long>(bytes.size());
  for (char c : bytes)
    if (c != 0) p.nonzero++;
  return p;
}

TEST(HostSound, PlaysAWavOnceAtItsVolume) {
  const fs::path dir = fs::temp_directory_path() / ("tavik_sound_" + std::to_string(getpid()));
  fs::create_directories(dir);
  WriteWav(dir / "msg.wav");
  Played loud = PlayAndWait(dir, dir / "msg.wav", 6);
  EXPECT_GT(loud.bytes, 4000) << "the device did not run";
  EXPECT_GT(loud.nonzero, 3000);
  EXPECT_EQ(PlayAndWait(dir, dir / "msg.wav", 0).nonzero, 0);
  // A missing or broken file plays nothing and fails nothing.
  std::ofstream(dir / "bad.wav") << "not a wav";
  EXPECT_EQ(PlayAndWait(dir, dir / "bad.wav", 6).nonzero, 0);
  EXPECT_EQ(PlayAndWait(dir, dir / "none.wav", 6).nonzero, 0);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  fs::remove_all(dir);
}

// Context switches of every thread of this process so far.
[[maybe_unused]] long ContextSwitches() {  // unused under ThreadSanitizer
  long total = 0;
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(t.path() / "status");
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

// A burst of 50 requests plays two sounds at most (one playing, one
// waiting) from one decoding of the file; once they are over the device is
// closed and nothing wakes the process any more.
TEST(HostSound, BurstPlaysAtMostTwoFromOneDecodingThenSleeps) {
  const fs::path dir = fs::temp_directory_path() / ("tavik_burst_" + std::to_string(getpid()));
  fs::create_directories(dir);
  WriteWav(dir / "msg.wav");
  const long one = PlayAndWait(dir, dir / "msg.wav", 6).nonzero;
  const int decodes = plat_host::Sound_Stats().decodes;
  const long burst = PlayAndWait(dir, dir / "msg.wav", 6, 50).nonzero;
  EXPECT_EQ(plat_host::Sound_Stats().decodes, decodes + 1);  // once per run of the service
  EXPECT_GE(burst, 2 * one - one / 10);
  EXPECT_LE(burst, 2 * one + one / 10);

  // Played again with the service left running: idle afterwards costs no
  // wake-ups.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").string().c_str(), 1);
  plat_host::Sound_Init();
  const int opens = plat_host::Sound_Stats().opens;
  for (int i = 0; i < 3; ++i) plat_host::Sound_Play((dir / "msg.wav").string(), 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 100 && plat_host::Sound_Stats().open; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(plat_host::Sound_Stats().open);
  EXPECT_EQ(plat_host::Sound_Stats().opens, opens + 1);
#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer's own thread wakes the process
  const long before = ContextSwitches();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(ContextSwitches() - before, 3) << "something wakes the idle process";
#endif
  plat_host::Sound_Quit();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  fs::remove_all(dir);
}

}  // namespace
