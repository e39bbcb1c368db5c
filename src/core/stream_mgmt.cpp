// Stream management: the counters, the kept stanzas, the protocol's
// elements and resumption. The outgoing side runs in the worker context
// only (the sends, the acks handed over from the interface); the incoming
// count is written in the interface context and read by the worker when it
// answers, so it is atomic, as are the flags both contexts read. Keeping a
// stanza costs one copy of its text until the server acks it.
#include "core/stream_mgmt.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "core/dispatch.h"
#include "core/liveness.h"
#include "core/login.h"
#include "core/send_queue.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/stanza.h"
#include "xml/xml_parser.h"

namespace {

const char kNs[] = "urn:xmpp:sm:3";
constexpr long kDefaultMaxSeconds = 300;  // a server that names no limit
constexpr long kMarginSeconds = 5;        // a resume must reach it in time
// Servers ack only when asked: every this many unacknowledged stanzas the
// client asks, so that the kept ones stay few.
constexpr uint32_t kAskEvery = 5;
// An ack asked for and not given in this time: the server has stopped
// taking our input. Prosody 0.12 feeds a resumed stream into the parser of
// the session's first connection: after a cut in the middle of one of our
// stanzas everything that follows lands inside that half stanza, unread.
// The stream is then retired (see OnResumed).
constexpr long kAckWaitTicks = 30L * plat::TICKS_PER_SECOND;
// A retiring stream is asked for an ack at once after <resumed/>: answered
// within this time it is taken up for good (the wait was the link's),
// else the connection goes and the closing resumption follows at once.
constexpr long kProbeTicks = 5L * plat::TICKS_PER_SECOND;
// The closing resumption's stream is dropped this long after it was sent
// if the server has not closed it.
constexpr long kRetireTicks = 5L * plat::TICKS_PER_SECOND;

// A text sent on the managed stream and the stanzas it holds.
struct Kept {
  std::string text;
  uint32_t stanzas = 0;
};

// Worker context.
std::deque<Kept> kept;
uint32_t out_count = 0;  // stanzas sent since <enable/>
uint32_t acked = 0;      // the server's last h
uint32_t epoch = 0;      // advanced whenever the count starts anew

// Either context.
std::atomic<bool> counting_out{false};  // outgoing stanzas are counted
std::atomic<bool> counting_in{false};   // incoming stanzas are counted
std::atomic<uint32_t> in_count{0};
std::atomic<bool> resumable{false};     // the server keeps the stream for us
std::atomic<bool> resuming{false};      // <resume/> sent, no answer yet
std::atomic<bool> managed{false};       // a count of ours exists (enabled, not given up)
std::atomic<bool> waiting_ack{false};   // an ack was asked for with stanzas outstanding
plat::Timer ack_timer;
// The last stream stopped taking our input: it is taken up once more, and
// unless it answers at once, only to collect what the server holds for it,
// acknowledge that and close it.
std::atomic<bool> retiring{false};
// The stream stayed silent once more: the next resumption only closes it.
// Its <resume/> and </stream:stream> go in one write, so that the server
// reads both with the new connection's parser (Prosody's old one is
// stuck): it acknowledges everything we got, sends what came since, and
// ends the session with nothing left to bounce.
std::atomic<bool> closing_resume{false};
std::atomic<bool> retire_closed{false};  // that close is out
// The stream in use was resumed; a stream error on it means the server
// could not read it (Prosody, a cut inside a tag of ours) and has ended
// the session.
std::atomic<bool> resumed_stream{false};
std::atomic<bool> server_ended{false};
// The server's session ended with ours: the full login follows at once.
std::atomic<bool> quick_reconnect{false};
plat::Timer retire_timer;

// Interface context (set on <enabled/>, read by the worker for <resume/>
// only after a close, when no <enabled/> can come any more).
std::string stream_id;
long max_seconds = kDefaultMaxSeconds;
plat::Timer resume_window;

// No stream is being retired, and the one in use counts as not resumed.
void EndRetirement() {
  retiring = false;
  closing_resume = false;
  retire_closed = false;
  resumed_stream = false;
  server_ended = false;
  plat::TimerStop(&retire_timer);
}

bool IsStanza(std::string_view name) {
  return name == "message" || name == "presence" || name == "iq";
}

// The top-level elements of a text this program wrote (well formed, every
// value escaped): counted by their tags.
uint32_t CountStanzas(std::string_view text) {
  uint32_t n = 0;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    size_t close = text.find('>', i);
    if (close == std::string_view::npos) break;
    if (text[i + 1] == '/') {
      --depth;
    } else if (text[i + 1] != '?' && text[i + 1] != '!') {
      if (depth == 0) ++n;
      if (text[close - 1] != '/') ++depth;
    }
    i = close;
  }
  return n;
}

uint32_t AttrNumber(const XMLNode* node, const char* name, bool* ok) {
  const char* v = XML_Attr(node, name);
  *ok = false;
  if (!v || !*v) return 0;
  char* end = nullptr;
  unsigned long h = std::strtoul(v, &end, 10);
  if (*end || h > 0xFFFFFFFFul) return 0;
  *ok = true;
  return static_cast<uint32_t>(h);
}

void AckOverdue(plat::Timer*);

// Worker context. The server has handled h of our stanzas.
void TakeAck(uint32_t h) {
  uint32_t fresh = h - acked;
  uint32_t outstanding = out_count - acked;
  // An h beyond what was sent is the server's fault: nothing more than
  // what was sent can be acknowledged.
  if (fresh > outstanding) fresh = outstanding;
  const uint32_t fresh_total = fresh;
  acked += fresh;
  while (!kept.empty() && fresh >= kept.front().stanzas) {
    fresh -= kept.front().stanzas;
    kept.pop_front();
  }
  // A text with more stanzas than were acknowledged stays whole, and goes
  // again whole after a resumption.
  if (fresh && !kept.empty()) kept.front().stanzas -= fresh;
  if (acked == out_count) {
    waiting_ack = false;
    if (!retiring) plat::TimerStop(&ack_timer);
  } else if (fresh_total && waiting_ack) {
    plat::TimerStart(&ack_timer, kAckWaitTicks, AckOverdue);  // acks still come
  }
  if (session_hooks.sent_progress) session_hooks.sent_progress();
}

void ForgetOutgoing() {
  kept.clear();
  out_count = 0;
  acked = 0;
  ++epoch;
}

void Nonza(const std::string& text) { SendNonza(text.c_str()); }

void ResumeWindowOver(plat::Timer*) { resumable = false; }

// Interface context: no ack came for what was asked.
void AckOverdue(plat::Timer*) {
  if (retiring) {
    // The server did not close the closing resumption's stream: it goes
    // anyway.
    if (retire_closed) plat::RunInWorker(end_socket);
    return;
  }
  if (!waiting_ack || Session().login != JS_ONLINE) return;
  waiting_ack = false;
  // Where the server keeps the stream, it is resumed once more and asked
  // at once (OnResumed): a server that still does not read it hands over
  // what it holds, and the stream is closed with that acknowledged; the
  // full login follows, and what the server did not acknowledge of ours
  // goes again after it.
  retiring = resumable.load();
  logmsg_set_locked(A1251("Нет ответа сервера"));
  SMART_REDRAW();
  plat::RunInWorker(end_socket);
}

// Interface context: the retiring stream did not answer either.
void RetireTimeUp(plat::Timer*) {
  if (!retiring || closing_resume) return;
  closing_resume = true;
  plat::RunInWorker(end_socket);
}

bool OnEnabled(XMLNode* node) {
  in_count = 0;
  counting_in = true;
  const char* resume = XML_Attr(node, "resume");
  const char* id = XML_Attr(node, "id");
  bool ok = false;
  uint32_t max = AttrNumber(node, "max", &ok);
  max_seconds = ok && max > kMarginSeconds * 2 ? static_cast<long>(max) : kDefaultMaxSeconds;
  if (id && *id && resume && (std::strcmp(resume, "true") == 0 || std::strcmp(resume, "1") == 0)) {
    resumable = false;
    stream_id = id;
    resumable = true;
  } else {
    resumable = false;
    stream_id.clear();
  }
  return false;
}

void TakeUpForGood(uint32_t h, bool ok);

bool OnRequest(XMLNode*) {
  // Nothing follows our </stream:stream>.
  if (!counting_in || retire_closed) return false;
  uint32_t h = in_count;
  plat::RunInWorker([h] {
    Nonza(StanzaText("<a xmlns='%s' h='%s'/>", {kNs, std::to_string(h)}));
  });
  return false;
}

bool OnAnswer(XMLNode* node) {
  bool ok = false;
  uint32_t h = AttrNumber(node, "h", &ok);
  if (retiring && counting_in && !retire_closed) {
    // The retiring stream answers: the server reads it after all.
    retiring = false;
    plat::TimerStop(&retire_timer);
    TakeUpForGood(h, ok);
    return false;
  }
  if (ok) plat::RunInWorker([h] { TakeAck(h); });
  return false;
}

// Interface context: a resumed stream becomes the session's stream.
void TakeUpForGood(uint32_t h, bool ok) {
  Session_SetLogin(JS_ONLINE);
  Liveness_Start();
  logmsg_set_locked(A1251("Сеанс восстановлен"));
  resumed_stream = true;
  plat::RunInWorker([h, ok] {
    if (ok) TakeAck(h);
    // Exactly what the server has not handled goes again, in order, with
    // the numbers it already had.
    for (const Kept& k : kept) SendNonza(k.text.c_str());
    counting_out = true;
    // Asked at once, and answered within the limit even with nothing
    // outstanding: a resumed stream the server does not read shows soon.
    SM_RequestAck();
    if (!waiting_ack.exchange(true)) plat::TimerStart(&ack_timer, kAckWaitTicks, AckOverdue);
    if (session_hooks.online) session_hooks.online();
  });
  SMART_REDRAW();
}

bool OnResumed(XMLNode* node) {
  if (!resuming) return false;
  resuming = false;
  plat::TimerStop(&resume_window);
  bool ok = false;
  uint32_t h = AttrNumber(node, "h", &ok);
  counting_in = true;
  if (closing_resume) {
    // What came since the last connection follows; the server's close
    // ends the connection.
    if (ok) plat::RunInWorker([h] { TakeAck(h); });
    return false;
  }
  if (retiring) {
    // What the server held comes next and is handled and counted as ever;
    // nothing of ours goes on this stream but the question: an answer
    // takes the stream up for good, none within the limit closes it.
    plat::RunInWorker([h, ok] {
      if (ok) TakeAck(h);
      Nonza(StanzaText("<r xmlns='%s'/>", {kNs}));
    });
    plat::TimerStart(&retire_timer, kProbeTicks, RetireTimeUp);
    return false;
  }
  TakeUpForGood(h, ok);
  return false;
}

// The old stream is given up: what the server acknowledged (h, when known)
// counts, everything else of it is forgotten.
void GiveUp(bool ok, uint32_t h) {
  managed = false;
  resumable = false;
  counting_in = false;
  EndRetirement();
  stream_id.clear();
  plat::TimerStop(&resume_window);
  plat::RunInWorker([h, ok] {
    if (ok) TakeAck(h);
    counting_out = false;
    ForgetOutgoing();
  });
  if (session_hooks.resume_failed) session_hooks.resume_failed();
}

bool OnFailed(XMLNode* node) {
  bool was_resuming = resuming.exchange(false);
  bool closing = retire_closed.load();
  bool ok = false;
  uint32_t h = AttrNumber(node, "h", &ok);
  GiveUp(ok, h);
  // The old stream is gone: a full login goes on from the binding (on a
  // new connection at once after a closing resumption, whose stream ends).
  if (closing) {
    quick_reconnect = true;
    plat::RunInWorker(end_socket);
  } else if (was_resuming) {
    SASL_Bind_Resource();
  }
  return false;
}

// The send path's tracker: every text sent while counting.
bool Track(std::string_view text) { return SM_OnSend(text); }

}  // namespace

void SM_Register() {
  Dispatch_OnElement("enabled", OnEnabled);
  Dispatch_OnElement("r", OnRequest);
  Dispatch_OnElement("a", OnAnswer);
  Dispatch_OnElement("resumed", OnResumed);
  Dispatch_OnElement("failed", OnFailed);
  SendQueue_Tracker = Track;
}

void SM_SendEnable() {
  ForgetOutgoing();
  managed = true;
  counting_out = true;
  Nonza(StanzaText("<enable xmlns='%s' resume='true'/>", {kNs}));
}

void SM_SendResume() {
  resuming = true;
  Nonza(StanzaText("<resume xmlns='%s' h='%s' previd='%s'/>",
                   {kNs, std::to_string(in_count.load()), stream_id}));
  if (closing_resume && !retire_closed.exchange(true)) {
    SendNonza("</stream:stream>");
    plat::TimerStart(&ack_timer, kRetireTicks, AckOverdue);
  }
}

void SM_RequestAck() {
  Nonza(StanzaText("<r xmlns='%s'/>", {kNs}));
  if (out_count != acked && !waiting_ack.exchange(true))
    plat::TimerStart(&ack_timer, kAckWaitTicks, AckOverdue);
}

void SM_Abandon() {
  if (SM_CanResume() || managed) GiveUp(false, 0);
}

bool SM_Enabled() { return counting_out; }
// resumable is set only after stream_id, and cleared before it changes, so
// either context may ask without touching the text.
bool SM_CanResume() { return resumable; }
bool SM_Resuming() { return resuming; }
bool SM_Retiring() { return retiring; }
bool SM_TakeQuickReconnect() { return quick_reconnect.exchange(false); }

void SM_OnStreamError() {
  // Every server drops the resumption of a stream it ends with an error.
  if (!managed) return;
  resumable = false;
  if (resumed_stream) server_ended = true;
}

bool SM_OnSend(std::string_view text) {
  if (!counting_out) return false;
  uint32_t n = CountStanzas(text);
  if (n == 0) return false;
  uint32_t before = out_count - acked;
  out_count += n;
  kept.push_back(Kept{std::string(text), n});
  if ((out_count - acked) / kAskEvery != before / kAskEvery) SM_RequestAck();
  return true;
}

uint32_t SM_OutCount() { return out_count; }
uint32_t SM_Epoch() { return epoch; }
uint32_t SM_AckedCount() { return acked; }

void SM_CountIncoming(const XMLNode* tree) {
  if (!counting_in) return;
  for (const XMLNode* n = tree; n; n = n->next.get())
    if (IsStanza(n->name)) ++in_count;
}

void SM_OnConnectionGone() {
  counting_in = false;
  resuming = false;
  waiting_ack = false;
  plat::TimerStop(&ack_timer);
  // Nothing more goes on this stream; the kept stanzas wait for a resume.
  plat::RunInWorker([] { counting_out = false; });
  if (retire_closed || server_ended) {
    // The server's session is over (retired by us, or ended by the server
    // at the first words of a resumed stream): what it did not acknowledge
    // of ours goes after a full login, which follows at once, so that
    // messages to us find a session again soon.
    GiveUp(false, 0);
    quick_reconnect = true;
    return;
  }
  // A stream that stayed silent after its probe: the closing resumption.
  if (closing_resume) quick_reconnect = true;
  resumed_stream = false;
  if (SM_CanResume()) {
    plat::TimerStart(&resume_window, (max_seconds - kMarginSeconds) * plat::TICKS_PER_SECOND,
                     ResumeWindowOver);
  }
}

void SM_Reset() {
  ForgetOutgoing();
  counting_out = false;
  counting_in = false;
  in_count = 0;
  resumable = false;
  resuming = false;
  managed = false;
  waiting_ack = false;
  plat::TimerStop(&ack_timer);
  ack_timer = plat::Timer{};
  EndRetirement();
  quick_reconnect = false;
  retire_timer = plat::Timer{};
  epoch = 0;
  stream_id.clear();
  max_seconds = kDefaultMaxSeconds;
  plat::TimerStop(&resume_window);
  resume_window = plat::Timer{};
}

uint32_t SM_InCount() { return in_count; }
size_t SM_Unacked() { return kept.size(); }
