// One conversation growing to 10,000 messages on sim, through the real
// path: each message stanza is parsed, dispatched to the message handler,
// logged into the conversation, and the open chat window wraps the new line
// and draws its page. Reports the time per message once the conversation
// holds N lines (the last 100 of N timed) and the heap bytes per message
// (log line and display lines together).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "app/wiring.h"
#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/dispatch.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "messaging/chat_window.h"
#include "messaging/messages.h"
#include "platform/sim/sim.h"
#include "xml/xml_parser.h"

namespace {

constexpr int kTimed = 100;

Resource* StartConversation() {
  sim::Reset();
  App_Reset();
  InitGroupsList();
  My_JID = "me@example.com";
  My_JID_full = "me@example.com/Tavik";
  DISPLAY_POPUPS = 0;
  DELIVERY_EVENTS = 0;
  WRITE_HISTORY = 0;
  std::string jid = "bob@example.com";
  Contact* c = CList_AddContact(jid, nullptr, SUBSCR_BOTH, 0, 0);
  return c->resources.get();
}

// About two display lines of text each.
std::string Stanza(int i) {
  return "<message from='bob@example.com' type='chat' id='m" + std::to_string(i) +
         "'><body>Message number " + std::to_string(i) +
         " of the benchmark, long enough to wrap &amp; escaped</body></message>";
}

void Receive(int i) {
  std::string s = Stanza(i);
  XMLNode* node = XMLDecode(s.data(), s.size());
  Process_Decoded_XML(node);
  DestroyTree(node);
  sim::RunWorkerUntilIdle();  // the sound requests
  sim::Render();              // the window wraps the line and draws
}

void End() {
  while (sim::ScreenCount() > 0) plat::CloseTopScreen();
  CList_Destroy();
  KillGroupsList();
  App_Reset();
}

// Time per message when the conversation already holds N - 100 lines.
void BM_MessageAtLength(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Resource* r = StartConversation();
    Display_Message_List(r);
    for (int i = 0; i < n - kTimed; ++i) Receive(i);
    state.ResumeTiming();
    for (int i = n - kTimed; i < n; ++i) Receive(i);
    state.PauseTiming();
    benchmark::DoNotOptimize(DispMessList_Count);
    End();
    state.ResumeTiming();
  }
  state.counters["per_message_us"] = benchmark::Counter(
      static_cast<double>(kTimed) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Heap bytes a message keeps: its log line and its display lines.
void BM_MemoryPerMessage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double per_message = 0, lines = 0;
  for (auto _ : state) {
    Resource* r = StartConversation();
    Display_Message_List(r);
    sim::Render();
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < n; ++i) Receive(i);
    const size_t after = mallinfo2().uordblks;
    per_message = static_cast<double>(after - before) / n;
    lines = static_cast<double>(DispMessList_Count) / n;
    End();
  }
  state.counters["bytes_per_message"] = per_message;
  state.counters["display_lines_per_message"] = lines;
}

}  // namespace

BENCHMARK(BM_MessageAtLength)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MemoryPerMessage)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
