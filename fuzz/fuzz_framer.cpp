// The framer against the plain rule (tests/core/simple_framer.h) on the
// same bytes, cut into receives by the input itself: the packets, what
// waits, the fault and the clean packets must agree after every receive,
// and the framer's records must stay with its bytes. A second framer
// writes each receive's packets end to end (the worker's form): the same
// packets, fault and counts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/framing.h"
#include "core/simple_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes give the receive sizes, 1 to 64 (0: an empty one and 1);
  // the rest is the stream.
  if (size < 1) return 0;
  const size_t nsizes = 1 + data[0] % 8;
  if (size < 1 + nsizes) return 0;
  const uint8_t* sizes = data + 1;
  const char* stream = reinterpret_cast<const char*>(data + 1 + nsizes);
  const size_t len = size - 1 - nsizes;

  Framer f, g;
  SimpleFramer s;
  std::vector<std::string> a, b;
  auto feed = [&](const char* p, size_t n) {
    const size_t before = a.size();
    const Framer::Fault fa = f.Feed(p, n, &a);
    const Framer::Fault fb = s.Feed(p, n, &b);
    if (a != b || f.Pending() != s.Pending() || fa != fb || f.CleanPackets() != s.CleanPackets())
      __builtin_trap();
    PacketRun run;
    const Framer::Fault fg = g.Feed(p, n, &run);
    if (fg != fa || g.CleanPackets() != f.CleanPackets() || g.Pending() != f.Pending() ||
        run.Count() != a.size() - before)
      __builtin_trap();
    for (size_t i = 0; i < run.Count(); ++i)
      if (run.Packet(i) != a[before + i]) __builtin_trap();
    // Records: a few words per tag end, so within a multiple of the bytes
    // waiting (and of the few cut ends not dropped yet).
    if (f.Footprint() < f.Pending() || f.Footprint() > 64 * f.Pending() + (size_t{1} << 20))
      __builtin_trap();
  };
  for (size_t k = 0, at = 0; at < len; ++k) {
    size_t n = sizes[k % nsizes] % 65;
    if (n == 0) {
      feed(stream + at, 0);  // an empty receive, then one byte
      n = 1;
    }
    if (n > len - at) n = len - at;
    feed(stream + at, n);
    at += n;
  }
  std::string joined;
  for (const auto& p : a) joined += p;
  if (joined.size() + f.Pending() != len || joined != std::string(stream, joined.size())) __builtin_trap();
  return 0;
}
