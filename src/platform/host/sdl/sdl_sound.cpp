// Sound: a WAV file played once at volume 0..6 through SDL audio. Without
// a sound device the dummy driver takes the samples, so playing never fails.
//
// Sound_Play only hands the request to the sound thread (O(1), any thread):
// a newer request replaces one not yet taken. The sound thread opens the
// device on first use, decodes each file once into the device's format and
// keeps it (a few files at most), and puts the sound in the device's two
// places: one playing, one waiting (a burst of messages keeps at most two
// sounds). The device's callback mixes the playing sound at its volume.
// When nothing is left the device is paused, and closed after kLinger, so
// an idle program has no audio thread waking it; the sound thread itself
// sleeps without a timeout then.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/common/sound_slots.h"
#include "platform/host/sdl/sdl_internal.h"

namespace plat_host::sdl {
namespace {

constexpr auto kLinger = std::chrono::milliseconds(500);  // paused, before closing
constexpr size_t kCachedFiles = 4;

struct Request {
  std::string path;
  int volume;
};

struct Pcm {
  std::string path;
  SDL_AudioSpec format{};    // the device format it was converted to
  std::vector<Uint8> bytes;  // empty: not a WAV
};

struct Clip {
  std::shared_ptr<const Pcm> pcm;
  size_t pos = 0;
  int volume = 0;
};

// Shared with Sound_Play, under g_mutex.
std::mutex g_mutex;
std::condition_variable g_wake;
std::optional<Request> g_request;
bool g_stop = false;
std::thread g_thread;

// The driver, chosen once (Sound_Init).
bool g_tried = false;
bool g_audio_up = false;

// The sound thread's own; the slots also under the device's audio lock.
std::atomic<SDL_AudioDeviceID> g_dev{0};  // the sound thread opens and closes it
SDL_AudioSpec g_have{};
bool g_paused = true;
std::vector<std::shared_ptr<const Pcm>> g_cache;  // most recent last
plat::internal::SoundSlots<Clip> g_slots;
std::atomic<bool> g_drained{true};
std::atomic<int> g_decodes{0};
std::atomic<int> g_opens{0};
std::atomic<bool> g_device_open{false};

extern "C" void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// libasound, which SDL's ALSA driver loads, writes its configuration errors
// straight to stderr ("ALSA lib ... cannot find card '0'") on a machine
// without a sound card. Its error handler is process-wide: a silent one is
// set before SDL opens the library (the same loaded copy). What matters is
// reported by us: "no sound" when no driver opens.
void QuietAlsa() {
  static bool done = false;
  if (done) return;
  done = true;
  void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);  // kept loaded
  if (!lib) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler")))
    set(SilentAlsaError);
}

// The device's thread: the playing sound, then the waiting one, mixed into
// silence. Runs under the audio lock.
void Fill(void*, Uint8* stream, int len) {
  SDL_memset(stream, g_have.silence, static_cast<size_t>(len));
  size_t at = 0;
  const size_t want = static_cast<size_t>(len);
  while (at < want && g_slots.playing) {
    Clip& c = *g_slots.playing;
    size_t n = std::min(want - at, c.pcm->bytes.size() - c.pos);
    SDL_MixAudioFormat(stream + at, c.pcm->bytes.data() + c.pos, g_have.format,
                       static_cast<Uint32>(n), c.volume * SDL_MIX_MAXVOLUME / 6);
    at += n;
    c.pos += n;
    if (c.pos >= c.pcm->bytes.size()) g_slots.Next();
  }
  if (!g_slots.playing && !g_drained.exchange(true)) g_wake.notify_one();
}

bool OpenDevice() {
  SDL_AudioSpec want{};
  want.freq = 22050;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = Fill;
  g_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &g_have, 0);
  if (g_dev == 0) return false;
  g_opens++;
  g_device_open = true;
  g_paused = true;  // a device opens paused
  return true;
}

void CloseDevice() {
  if (!g_dev) return;
  SDL_CloseAudioDevice(g_dev);  // ends the device's thread
  g_dev = 0;
  g_device_open = false;
  g_paused = true;
  g_slots.Clear();
  g_drained = true;
}

bool SameFormat(const SDL_AudioSpec& a, const SDL_AudioSpec& b) {
  return a.freq == b.freq && a.format == b.format && a.channels == b.channels;
}

// The file in the device's format at full volume, decoded on first use and
// kept; a file that is not a WAV is kept as silence, so a burst does not
// read it again.
std::shared_ptr<const Pcm> Decoded(const std::string& path) {
  for (size_t i = 0; i < g_cache.size(); ++i) {
    if (g_cache[i]->path != path || !SameFormat(g_cache[i]->format, g_have)) continue;
    std::shared_ptr<const Pcm> hit = g_cache[i];
    g_cache.erase(g_cache.begin() + static_cast<long>(i));
    g_cache.push_back(hit);
    return hit;
  }
  g_decodes++;
  auto pcm = std::make_shared<Pcm>();
  pcm->path = path;
  pcm->format = g_have;
  SDL_AudioSpec wav_format{};
  Uint8* buf = nullptr;
  Uint32 len = 0;
  if (SDL_LoadWAV(path.c_str(), &wav_format, &buf, &len)) {
    SDL_AudioCVT cvt;
    int r = SDL_BuildAudioCVT(&cvt, wav_format.format, wav_format.channels, wav_format.freq,
                              g_have.format, g_have.channels, g_have.freq);
    if (r >= 0) {
      pcm->bytes.resize(static_cast<size_t>(len) * (cvt.len_mult > 0 ? cvt.len_mult : 1));
      SDL_memcpy(pcm->bytes.data(), buf, len);
      cvt.buf = pcm->bytes.data();
      cvt.len = static_cast<int>(len);
      if (r == 0 || SDL_ConvertAudio(&cvt) == 0) pcm->bytes.resize(r == 0 ? len : cvt.len_cvt);
      else pcm->bytes.clear();
      pcm->bytes.shrink_to_fit();
    }
    SDL_FreeWAV(buf);
  }
  if (g_cache.size() >= kCachedFiles) g_cache.erase(g_cache.begin());
  g_cache.push_back(pcm);
  return pcm;
}

void Start(const Request& req) {
  if (!g_dev && !OpenDevice()) return;
  std::shared_ptr<const Pcm> pcm = Decoded(req.path);
  if (pcm->bytes.empty()) return;
  SDL_LockAudioDevice(g_dev);
  g_slots.Offer(Clip{pcm, 0, std::clamp(req.volume, 0, 6)});
  g_drained = false;
  SDL_UnlockAudioDevice(g_dev);
  if (g_paused) {
    SDL_PauseAudioDevice(g_dev, 0);
    g_paused = false;
  }
}

void SoundThread() {
  std::unique_lock<std::mutex> lock(g_mutex);
  for (;;) {
    auto asked = [] { return g_stop || g_request.has_value(); };
    if (g_dev && !g_paused) {
      // Playing: until the callback reports the end (the timeout is a
      // safety net against a lost notice).
      g_wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return asked() || g_drained; });
    } else if (g_dev) {
      // Paused: a while for the next sound, then the device is closed.
      if (!g_wake.wait_for(lock, kLinger, asked)) {
        lock.unlock();
        CloseDevice();
        lock.lock();
      }
    } else {
      g_wake.wait(lock, asked);
    }
    if (g_stop) break;
    std::optional<Request> req = std::move(g_request);
    g_request.reset();
    lock.unlock();
    if (req) Start(*req);
    else if (g_dev && !g_paused && g_drained) {
      SDL_PauseAudioDevice(g_dev, 1);
      g_paused = true;
    }
    lock.lock();
  }
  lock.unlock();
  CloseDevice();
}

// Picks the driver: the system's, else the dummy one.
bool InitAudio() {
  QuietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{}, have{};
  want.freq = 22050;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = Fill;
  SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (probe == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_CloseAudioDevice(probe);
  return true;
}

}  // namespace

void Sound_Init() {
  if (g_tried) return;
  g_tried = true;
  g_audio_up = InitAudio();
  if (!g_audio_up) {
    // No sound device: quit audio, ask for the dummy driver, try again.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    g_audio_up = InitAudio();
    if (!g_audio_up) std::fprintf(stderr, "tavik: no sound: %s\n", SDL_GetError());
  }
  if (!g_audio_up) return;
  g_stop = false;
  g_thread = std::thread(SoundThread);
}

void Sound_Quit() {
  if (g_thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_stop = true;
    }
    g_wake.notify_one();
    g_thread.join();
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_request.reset();
    g_stop = false;
  }
  g_cache.clear();
  if (g_audio_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_audio_up = false;
  g_tried = false;
}

std::string Sound_DriverName() {
  const char* d = g_audio_up ? SDL_GetCurrentAudioDriver() : nullptr;
  return d ? d : "";
}

unsigned Sound_Queued() { return g_dev ? SDL_GetQueuedAudioSize(g_dev) : 0; }

void Sound_Play(const std::string& host_path, int volume) {
  {
    // Sound_Init runs once, on the first sound; afterwards this is a
    // request handed over and nothing more.
    static std::mutex init_mutex;
    std::lock_guard<std::mutex> init(init_mutex);
    Sound_Init();
  }
  if (!g_audio_up) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_request = Request{host_path, volume};
  }
  g_wake.notify_one();
}

SoundStats Sound_Stats() {
  SoundStats s;
  s.decodes = g_decodes;
  s.opens = g_opens;
  s.open = g_device_open;
  return s;
}

}  // namespace plat_host::sdl
