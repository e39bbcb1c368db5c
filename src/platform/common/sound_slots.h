// The sound device's two places: the sound playing and the one waiting.
// A sound asked for while one plays takes the waiting place, replacing the
// one there, so a burst of requests keeps at most two sounds whatever its
// length. Both backends keep their device in one of these; the caller
// holds whatever lock guards it. O(1) a step.
#pragma once

#include <optional>
#include <utility>

namespace plat::internal {

template <class Sound>
struct SoundSlots {
  std::optional<Sound> playing;
  std::optional<Sound> waiting;

  // True when the sound plays at once (nothing was playing).
  bool Offer(Sound s) {
    if (!playing) {
      playing = std::move(s);
      return true;
    }
    waiting = std::move(s);
    return false;
  }
  // The playing sound has ended: the waiting one plays. False when nothing
  // is left to play.
  bool Next() {
    playing = std::move(waiting);
    waiting.reset();
    return playing.has_value();
  }
  bool Idle() const { return !playing; }
  void Clear() {
    playing.reset();
    waiting.reset();
  }
};

}  // namespace plat::internal
