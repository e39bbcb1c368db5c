// Framing cost.
//
// Stream_*: the bytes of a 5,000-contact login (stream header, features,
// roster result, 5,000 presences) and one roster result of 50,000 items
// (5.6 MB), delivered in receives of 1 KB and 64 KB, through:
//   Memchr    a memchr scan for '<' over the same receives: the limit;
//   Framer    the framer, every packet cut and handed over;
//   Decode    the framer, and XMLDecode + DestroyTree of every packet;
//   Expat     expat's XML_Parse over the same receives, start and end
//             handlers counting the depth as a framer built on it would.
// Run them together (--benchmark_filter=Stream_) to compare figures of
// one run.
//
// LargeStanza, SmallStanzas: the framer against the plain rescanning rule;
// the framer's time per byte must not grow with the size.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/framing.h"
#include "core/reference_framer.h"
#include "xml/xml_parser.h"
#include "login_corpus.h"

namespace {

constexpr size_t kRead = 1024;

// ---------------------------------------------------------------- streams

using bench_corpus::LoginBytes;
using bench_corpus::RosterResult;

const std::string& StreamOf(int64_t which) {
  static const std::string login = LoginBytes(5000);
  static const std::string roster = RosterResult(50000);
  return which == 0 ? login : roster;
}

// Feeds the stream in receives of read bytes to f(data, n).
template <class F>
void Receives(const std::string& stream, size_t read, F&& f) {
  for (size_t at = 0; at < stream.size(); at += read)
    f(stream.data() + at, stream.size() - at < read ? stream.size() - at : read);
}

void Label(benchmark::State& state) {
  const std::string& s = StreamOf(state.range(0));
  state.SetLabel(std::string(state.range(0) == 0 ? "login " : "roster ") +
                 std::to_string(s.size() / 1000) + " KB, reads of " +
                 std::to_string(state.range(1) / 1024) + " KB");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_Stream_Memchr(benchmark::State& state) {
  const std::string& s = StreamOf(state.range(0));
  size_t marks = 0;
  for (auto _ : state) {
    Receives(s, static_cast<size_t>(state.range(1)), [&](const char* p, size_t n) {
      const char* end = p + n;
      while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
        ++marks;
        ++p;
      }
    });
    benchmark::DoNotOptimize(marks);
  }
  Label(state);
}

void BM_Stream_Framer(benchmark::State& state) {
  const std::string& s = StreamOf(state.range(0));
  size_t packets = 0;
  for (auto _ : state) {
    Framer framer;
    std::vector<std::string> out;
    Receives(s, static_cast<size_t>(state.range(1)), [&](const char* p, size_t n) {
      framer.Feed(p, n, &out);
      packets += out.size();
      out.clear();
    });
    benchmark::DoNotOptimize(packets);
  }
  Label(state);
}

void BM_Stream_Decode(benchmark::State& state) {
  const std::string& s = StreamOf(state.range(0));
  size_t nodes = 0;
  for (auto _ : state) {
    Framer framer;
    std::vector<std::string> out;
    Receives(s, static_cast<size_t>(state.range(1)), [&](const char* p, size_t n) {
      framer.Feed(p, n, &out);
      for (const std::string& packet : out) {
        XMLNode* tree = XMLDecode(packet.data(), packet.size());
        nodes += tree != nullptr;
        DestroyTree(tree);
      }
      out.clear();
    });
    benchmark::DoNotOptimize(nodes);
  }
  Label(state);
}

struct ExpatDepth {
  int depth = 0;
  size_t tops = 0;  // elements ended directly under the root
  static void Start(void* ud, const XML_Char*, const XML_Char**) { ++static_cast<ExpatDepth*>(ud)->depth; }
  static void End(void* ud, const XML_Char*) {
    auto* d = static_cast<ExpatDepth*>(ud);
    if (--d->depth == 1) ++d->tops;
  }
};

void BM_Stream_Expat(benchmark::State& state) {
  const std::string& s = StreamOf(state.range(0));
  size_t tops = 0;
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    ExpatDepth d;
    XML_SetUserData(p, &d);
    XML_SetElementHandler(p, &ExpatDepth::Start, &ExpatDepth::End);
    Receives(s, static_cast<size_t>(state.range(1)), [&](const char* data, size_t n) {
      if (XML_Parse(p, data, static_cast<int>(n), 0) != XML_STATUS_OK) state.SkipWithError("expat");
    });
    tops += d.tops;
    XML_ParserFree(p);
    benchmark::DoNotOptimize(tops);
  }
  Label(state);
}

void StreamArgs(benchmark::internal::Benchmark* b) {
  for (int64_t which : {0, 1})
    for (int64_t read : {1 << 10, 64 << 10}) b->Args({which, read});
  b->Unit(benchmark::kMillisecond);
}

// ---------------------------------------------------------------- growth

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
    Receives(stream, kRead, [&](const char* p, size_t n) {
      framer.Feed(p, n, &out);
      packets += out.size();
      out.clear();
    });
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

BENCHMARK(BM_Stream_Memchr)->Apply(StreamArgs);
BENCHMARK(BM_Stream_Framer)->Apply(StreamArgs);
BENCHMARK(BM_Stream_Decode)->Apply(StreamArgs);
BENCHMARK(BM_Stream_Expat)->Apply(StreamArgs);

BENCHMARK(BM_Framer_LargeStanza)->Arg(64 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Framer_SmallStanzas)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
// The rescanning rule grows quadratically with one large stanza, so it is
// measured on smaller sizes only.
BENCHMARK(BM_Reference_LargeStanza)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_SmallStanzas)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
