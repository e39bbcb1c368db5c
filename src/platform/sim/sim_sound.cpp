// The sim's sound device over virtual time: a WAV is read once (its length
// from the header), a sound plays for that length, one more may wait, and
// the device stops when nothing is left, as the host's does.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/common/internal.h"
#include "platform/common/sound_slots.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_state.h"

namespace sim {

namespace {

struct Clip {
  std::string name;  // the file's name, for the tests
  long ticks;
};

std::map<std::string, long> g_decoded;  // host path -> length in ticks (0: not a WAV)
plat::internal::SoundSlots<Clip> g_slots;
plat::Timer g_end;
int g_decodes = 0;
int g_started = 0;

uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The length of a PCM WAV file in ticks; 0 when it is not one.
long WavTicks(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return 0;
  uint32_t rate = 0, data = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t len = Le(b, at + 4, 4);
    if (b.compare(at, 4, "fmt ") == 0 && len >= 16 && at + 8 + 16 <= b.size()) rate = Le(b, at + 16, 4);
    if (b.compare(at, 4, "data") == 0) data = len;
    at += 8 + static_cast<size_t>(len) + (len & 1);
  }
  if (rate == 0 || data == 0) return 0;
  long ticks = static_cast<long>(uint64_t{data} * plat::TICKS_PER_SECOND / rate);
  return ticks > 0 ? ticks : 1;
}

void Ended(plat::Timer*) {
  if (g_slots.Next()) {
    ++g_started;
    plat::TimerStart(&g_end, g_slots.playing->ticks, Ended);
  }
}

std::string NameOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void SoundPlay(const std::string& host_path) {
  auto it = g_decoded.find(host_path);
  if (it == g_decoded.end()) {
    ++g_decodes;
    it = g_decoded.emplace(host_path, WavTicks(host_path)).first;
  }
  if (it->second == 0) return;  // not a WAV: silence
  if (g_slots.Offer(Clip{NameOf(host_path), it->second})) {
    ++g_started;
    plat::TimerStart(&g_end, it->second, Ended);
  }
}

void SoundReset() {
  plat::TimerStop(&g_end);
  g_end = plat::Timer{};
  g_slots.Clear();
  g_decoded.clear();
  g_decodes = 0;
  g_started = 0;
}

SoundDevice Sound() {
  SoundDevice d;
  if (g_slots.playing) d.playing = g_slots.playing->name;
  if (g_slots.waiting) d.waiting = g_slots.waiting->name;
  d.running = !g_slots.Idle();
  d.decodes = g_decodes;
  d.started = g_started;
  return d;
}

}  // namespace sim
