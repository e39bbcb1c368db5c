// Normal runs write nothing of SDL's or its libraries' on stderr: opening
// sound on a machine with or without a sound card, and SDL's own warnings.
#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/host_internal.h"

namespace {

namespace fs = std::filesystem;

// What the process writes to file descriptor 2 while fn runs.
std::string StderrOf(const std::function<void()>& fn) {
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  if (!tmp) return "<no temporary file>";
  const int saved = dup(2);
  dup2(fileno(tmp), 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// A short 8-bit WAV (SDL_LoadWAV reads it; the content does not matter).
std::string WriteWav(const fs::path& dir) {
  const std::string path = (dir / "beep.wav").string();
  std::string d = "RIFF";
  auto put32 = [&d](uint32_t v) {
    for (int i = 0; i < 4; i++) d += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&d](uint16_t v) {
    d += static_cast<char>(v & 0xFF);
    d += static_cast<char>(v >> 8);
  };
  const int n = 800;
  put32(36 + n);
  d += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(8000);
  put16(1);
  put16(8);
  d += "data";
  put32(n);
  for (int i = 0; i < n; i++) d += static_cast<char>(i % 16 < 8 ? 0x40 : 0xC0);
  std::ofstream(path, std::ios::binary) << d;
  return path;
}

void PlayOnce(const std::string& wav) {
  plat_host::Sound_Init();
  plat_host::Sound_Play(wav, 3);
  // Until the device has taken the whole sound (the dummy driver takes it
  // at once).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (plat_host::Sound_Queued() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  plat_host::Sound_Quit();
}

TEST(HostQuietStderr, SoundOpensWithoutAWordOnStderr) {
  const fs::path dir = fs::temp_directory_path() / ("tavik_quiet_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string wav = WriteWav(dir);
  plat_host::QuietSdlLogs();

  // The machine's own sound: whatever driver opens (or the dummy fallback
  // when none does), its libraries say nothing.
  unsetenv("SDL_AUDIODRIVER");
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  EXPECT_EQ(StderrOf([&] { PlayOnce(wav); }), "");

  // The disk driver announces itself through SDL's log: dropped.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").string().c_str(), 1);
  EXPECT_EQ(StderrOf([&] { PlayOnce(wav); }), "");
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  fs::remove_all(dir);
}

}  // namespace
