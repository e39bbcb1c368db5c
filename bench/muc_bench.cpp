// Room occupants joining on sim: N occupant presences of one joined room,
// cut by the framer from 1024-byte receives, parsed and processed (notice
// on the room's line, the occupant's entry, its role and real JID).
// Reports the time for all N and per occupant; the time should grow
// linearly with N.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/framing.h"
#include "core/session_state.h"
#include "platform/sim/sim.h"
#include "xml/xml_parser.h"

namespace {

// Each i gives a distinct nick and a distinct real JID, so no two presences name the same
// occupant; BM_RoomJoin's count check relies on this. The stanzas stand bare, with no stream
// header before them.
std::string Occupants(int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    std::string id = std::to_string(i);
    s += "<presence from='big@conf.example/Nick " + id + "' to='me@example.com/Tavik'>"
         "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' "
         "role='participant' jid='user" + id + "@example.com/phone'/></x></presence>";
  }
  return s;
}

// Clears the state of the previous pass before building the new one, so each iteration starts with
// exactly two contacts: the user's own and the room.
void StartRoom() {
  sim::Reset();
  CList_Reset();
  Presence_Reset();
  MUCList_Destroy();
  InitGroupsList();
  My_JID = "me@example.com";
  My_JID_full = "me@example.com/Tavik";
  // BM_RoomJoin sets this back to nullptr once its loop is over.
  Presence_JoinedRooms = MUCList_RoomNicks;
  std::string me = My_JID;
  CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
  std::string room = "big@conf.example";
  CList_AddContact(room, nullptr, SUBSCR_BOTH, 0, 129);
  muctop = std::make_unique<MucEntry>();
  // The part before the slash must equal the room address that Occupants writes into every from
  // attribute.
  muctop->occupant_jid = room + "/me";
}

// One framer serves the whole stream, because a presence may be split between two receives and its
// first half has to be kept until the next Feed.
void Process(const std::string& stream) {
  Framer framer;
  std::vector<std::string> packets;
  for (size_t at = 0; at < stream.size(); at += 1024) {
    // Emptied before Feed, so that the loop below meets only packets cut from this receive and
    // handles none twice.
    packets.clear();
    // The last receive is shorter: 2,500 bytes arrive as 1024, 1024 and 452.
    size_t n = std::min<size_t>(1024, stream.size() - at);
    framer.Feed(stream.data() + at, n, &packets);
    for (const std::string& p : packets) {
      XMLNode* node = XMLDecode(p.data(), p.size());
      if (node && node->name == "presence") Process_Presence_Change(node);
      DestroyTree(node);
    }
  }
}

void BM_RoomJoin(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::string stream = Occupants(n);
  std::chrono::duration<double, std::milli> spent{0};
  for (auto _ : state) {
    state.PauseTiming();
    StartRoom();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    Process(stream);
    spent += std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(NContacts);
    // The 2 stands for the contacts StartRoom adds, so 1,000 occupants must leave 1,002.
    if (NContacts != n + 2) state.SkipWithError("an occupant was not filed");
  }
  state.counters["occupants"] = n;
  // spent is in milliseconds over all iterations: 20 ms for one iteration of 10,000 occupants
  // gives 2 us each.
  state.counters["us_per_occupant"] =
      spent.count() * 1000.0 / (static_cast<double>(state.iterations()) * n);
  CList_Reset();
  MUCList_Destroy();
  Presence_JoinedRooms = nullptr;
}

// An empty vector gives 0, since its end iterator must not be dereferenced.
double MinOf(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

}  // namespace

BENCHMARK(BM_RoomJoin)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Repetitions(3)
    ->ComputeStatistics("min", MinOf)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
