// The login of a large account on sim: one roster result of N items and N
// presences, cut by the framer from 1024-byte receives, parsed and
// processed by the contact list. Reports the time per contact (median and
// minimum over repetitions; "us_per_contact" is one login's time divided
// by N), the process's peak resident memory and the live heap the list
// keeps per contact.
//
// The heap figures come from counting operator new/delete of this binary:
// "heap_B_per_contact" is the usable size of the blocks still alive
// divided by N, "heap_chunk_B_per_contact" the same from the allocator's
// own count (mallinfo2: block headers and rounding included).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "contacts/roster.h"
#include "core/framing.h"
#include "core/session_state.h"
#include "platform/sim/sim.h"
#include "xml/xml_parser.h"

namespace {
std::atomic<long long> g_live_bytes{0};

void* CountedAlloc(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_live_bytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}

void CountedFree(void* p) {
  if (!p) return;
  g_live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

constexpr int kGroups = 12;  // every 13th contact has no group

std::string RosterResult(int n) {
  std::string s =
      "<iq type='result' id='Tavik_rost_req' to='me@example.com/Tavik'>"
      "<query xmlns='jabber:iq:roster'>";
  for (int i = 0; i < n; i++) {
    std::string id = std::to_string(i);
    s += "<item jid='user" + id + "@example.com' name='User " + id +
         "' subscription='both'>";
    if (i % (kGroups + 1) != kGroups)
      s += "<group>Group " + std::to_string(i % (kGroups + 1)) + "</group>";
    s += "</item>";
  }
  s += "</query></iq>";
  return s;
}

std::string Presences(int n) {
  static const char* const shows[] = {"", "away", "dnd", "xa", "chat"};
  std::string s;
  for (int i = 0; i < n; i++) {
    std::string id = std::to_string(i);
    s += "<presence from='user" + id + "@example.com/phone' to='me@example.com/Tavik'>";
    if (*shows[i % 5]) s += std::string("<show>") + shows[i % 5] + "</show>";
    s += "<status>status of " + id + "</status><priority>5</priority>"
         "<c xmlns='http://jabber.org/protocol/caps' node='x' ver='1'/></presence>";
  }
  return s;
}

void StartList() {
  sim::Reset();
  CList_Reset();
  Presence_Reset();
  InitGroupsList();
  My_JID = "me@example.com";
  My_JID_full = "me@example.com/Tavik";
  std::string me = My_JID;
  CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
}

// Frames stream in receives of 1024 bytes and processes every packet.
void Process(const std::string& stream) {
  Framer framer;
  std::vector<std::string> packets;
  for (size_t at = 0; at < stream.size(); at += 1024) {
    packets.clear();
    size_t n = std::min<size_t>(1024, stream.size() - at);
    framer.Feed(stream.data() + at, n, &packets);
    for (const std::string& p : packets) {
      XMLNode* node = XMLDecode(p.data(), p.size());
      if (node && node->name == "iq") {
        XMLNode* q = XML_Get_Child_Node_By_Name(node, "query");
        if (q) FillRoster(q->subnode.get());
      } else if (node && node->name == "presence") {
        Process_Presence_Change(node);
      }
      DestroyTree(node);
    }
  }
}

long PeakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct HeapUse {
  long long usable;
  long long chunks;
};

HeapUse HeapNow() {
  malloc_trim(0);
  return {g_live_bytes.load(), static_cast<long long>(mallinfo2().uordblks)};
}

// One login outside the timing: the heap the list keeps per contact once
// every presence is in.
void MeasureHeap(benchmark::State& state, const std::string& stream, int n) {
  sim::Reset();
  CList_Reset();
  Presence_Reset();
  HeapUse before = HeapNow();
  StartList();
  Process(stream);
  HeapUse online = HeapNow();
  CList_Reset();
  state.counters["heap_B_per_contact"] =
      static_cast<double>(online.usable - before.usable) / n;
  state.counters["heap_chunk_B_per_contact"] =
      static_cast<double>(online.chunks - before.chunks) / n;
}

// The whole login: roster and presences.
void BM_Login(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::string roster = RosterResult(n);
  std::string presences = Presences(n);
  std::string stream = roster + presences;
  std::chrono::duration<double, std::micro> spent{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    StartList();
    Process(stream);
    benchmark::DoNotOptimize(NContacts);
    spent += std::chrono::steady_clock::now() - t0;
  }
  CList_Reset();
  state.counters["contacts"] = n;
  state.counters["us_per_contact"] =
      spent.count() / (static_cast<double>(state.iterations()) * n);
  state.counters["peak_rss_MB"] = PeakRssKb() / 1024.0;
  MeasureHeap(state, stream, n);
}

// The presences alone, on a list that holds the roster already.
void BM_PresencePerStanza(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::string roster = RosterResult(n);
  std::string presences = Presences(n);
  for (auto _ : state) {
    state.PauseTiming();
    StartList();
    Process(roster);
    state.ResumeTiming();
    Process(presences);
    benchmark::DoNotOptimize(NContacts);
  }
  state.counters["per_stanza_us"] = benchmark::Counter(
      static_cast<double>(n) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // (shown with an "s" suffix: the figure is in microseconds)
  CList_Reset();
}

double MinOf(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

}  // namespace

BENCHMARK(BM_Login)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Repetitions(5)
    ->ComputeStatistics("min", MinOf)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresencePerStanza)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Repetitions(3)
    ->ComputeStatistics("min", MinOf)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
