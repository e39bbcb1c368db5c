// Framing cost: one large stanza and a stream of small stanzas, delivered
// in 1024-byte reads, through the framer and through the plain rescanning
// rule. The framer's time per byte must not grow with the size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/framing.h"
#include "core/reference_framer.h"

namespace {

constexpr size_t kRead = 1024;

// One roster result of at least size bytes.
std::string LargeStanza(size_t size) {
  std::string s = "<iq type='result' id='Tavik_rost_req'><query xmlns='jabber:iq:roster'>";
  for (int i = 0; s.size() + 20 < size; ++i)
    s += "<item jid='user" + std::to_string(i) + "@localhost' name='User " + std::to_string(i) +
         "' subscription='both'><group>Friends</group></item>";
  return s + "</query></iq>";
}

// Chat messages adding up to at least size bytes.
std::string SmallStanzas(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i)
    s += "<message from='a@localhost/r' to='b@localhost/Tavik' type='chat' id='m" +
         std::to_string(i) + "'><body>hello number " + std::to_string(i) + "</body></message>";
  return s;
}

template <class F>
void Run(benchmark::State& state, const std::string& stream) {
  size_t packets = 0;
  for (auto _ : state) {
    F framer;
    std::vector<std::string> out;
    for (size_t at = 0; at < stream.size(); at += kRead) {
      size_t n = stream.size() - at < kRead ? stream.size() - at : kRead;
      framer.Feed(stream.data() + at, n, &out);
      packets += out.size();
      out.clear();
    }
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(state.iterations() * stream.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Framer_LargeStanza(benchmark::State& state) {
  Run<Framer>(state, LargeStanza(static_cast<size_t>(state.range(0))));
}
void BM_Framer_SmallStanzas(benchmark::State& state) {
  Run<Framer>(state, SmallStanzas(static_cast<size_t>(state.range(0))));
}
void BM_Reference_LargeStanza(benchmark::State& state) {
  Run<ReferenceFramer>(state, LargeStanza(static_cast<size_t>(state.range(0))));
}
void BM_Reference_SmallStanzas(benchmark::State& state) {
  Run<ReferenceFramer>(state, SmallStanzas(static_cast<size_t>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_Framer_LargeStanza)->Arg(64 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Framer_SmallStanzas)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
// The rescanning rule grows quadratically with one large stanza, so it is
// measured on smaller sizes only.
BENCHMARK(BM_Reference_LargeStanza)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_SmallStanzas)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
