// Sound: a WAV file played once at volume 0..6 through SDL audio. Without
// a sound device the dummy driver takes the samples, so playing never fails.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <vector>

#include "platform/host/host_internal.h"

namespace plat_host {
namespace {

SDL_AudioDeviceID g_dev = 0;
SDL_AudioSpec g_have{};
bool g_tried = false;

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

bool OpenDevice() {
  QuietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = 22050;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  g_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &g_have, 0);
  if (g_dev == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(g_dev, 0);
  return true;
}

}  // namespace

void Sound_Init() {
  if (g_tried) return;
  g_tried = true;
  if (OpenDevice()) return;
  // No sound device: quit audio, ask for the dummy driver, try again.
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  if (!OpenDevice()) std::fprintf(stderr, "tavik: no sound: %s\n", SDL_GetError());
}

void Sound_Quit() {
  if (g_dev) SDL_CloseAudioDevice(g_dev);
  g_dev = 0;
  if (g_tried) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_tried = false;
}

std::string Sound_DriverName() {
  const char* d = g_dev ? SDL_GetCurrentAudioDriver() : nullptr;
  return d ? d : "";
}

unsigned Sound_Queued() { return g_dev ? SDL_GetQueuedAudioSize(g_dev) : 0; }

void Sound_Play(const std::string& host_path, int volume) {
  Sound_Init();
  if (!g_dev) return;
  if (volume < 0) volume = 0;
  if (volume > 6) volume = 6;
  SDL_AudioSpec wav_format{};
  Uint8* buf = nullptr;
  Uint32 len = 0;
  if (!SDL_LoadWAV(host_path.c_str(), &wav_format, &buf, &len)) return;  // not a WAV: silence
  SDL_AudioCVT cvt;
  int r = SDL_BuildAudioCVT(&cvt, wav_format.format, wav_format.channels, wav_format.freq,
                            g_have.format,
                            g_have.channels, g_have.freq);
  std::vector<Uint8> pcm;
  if (r >= 0) {
    pcm.resize(static_cast<size_t>(len) * (cvt.len_mult > 0 ? cvt.len_mult : 1));
    SDL_memcpy(pcm.data(), buf, len);
    cvt.buf = pcm.data();
    cvt.len = static_cast<int>(len);
    if (r == 0 || SDL_ConvertAudio(&cvt) == 0) pcm.resize(r == 0 ? len : cvt.len_cvt);
    else pcm.clear();
  }
  SDL_FreeWAV(buf);
  if (pcm.empty()) return;
  std::vector<Uint8> mixed(pcm.size(), 0);
  if (g_have.format == AUDIO_U8) std::fill(mixed.begin(), mixed.end(), 0x80);
  SDL_MixAudioFormat(mixed.data(), pcm.data(), g_have.format, static_cast<Uint32>(pcm.size()),
                     volume * SDL_MIX_MAXVOLUME / 6);
  SDL_QueueAudio(g_dev, mixed.data(), static_cast<Uint32>(mixed.size()));
}

}  // namespace plat_host
