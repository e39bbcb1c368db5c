// The login of a large account on sim: one roster result of N items and N
// presences, cut by the framer from 1024-byte receives, parsed and
// processed by the contact list. Reports the time per stanza and the
// process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// The whole login: roster and presences.
void BM_Login(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::string stream = RosterResult(n) + Presences(n);
  for (auto _ : state) {
    StartList();
    Process(stream);
    benchmark::DoNotOptimize(NContacts);
  }
  CList_Reset();
  state.counters["stanzas"] = n + 1;
  state.counters["peak_rss_MB"] = PeakRssKb() / 1024.0;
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
      static_cast<double>(n) * state.iterations() / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  CList_Reset();
}

}  // namespace

BENCHMARK(BM_Login)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresencePerStanza)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);
