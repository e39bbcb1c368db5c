// The controls a test uses to drive the sim backend.
#include <cstdio>
#include <cstdlib>

#include "platform/common/backend.h"
#include "platform/common/internal.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_state.h"

namespace sim {

namespace {
void PostNet(int code, intptr_t who) { plat::PostMessage(plat::NETWORK_EVENT, code, who); }
SockState* Find(int sock) {
  auto it = g.sockets.find(sock);
  return it == g.sockets.end() ? nullptr : &it->second;
}
}  // namespace

// ---- time, timers, messages, worker

uint64_t Now() { return g.now; }

// From tick 100, Advance(50) with timers due at 120 and 170 fires the first at 120 and stops at
// 150. Zero or negative ticks move no time but still fire timers already due. Worker jobs are left
// in their queue.
void Advance(long ticks) {
  uint64_t target = g.now + static_cast<uint64_t>(ticks > 0 ? ticks : 0);
  for (;;) {
    // Asked again in each round, because a timer or message handler may start a timer that falls
    // due within the same span.
    std::optional<uint64_t> due = plat::NextTimerDue();
    if (!due || *due > target) break;
    // An overdue timer fires at the current tick; time must not run backwards.
    if (*due > g.now) g.now = *due;
    plat::FireDueTimers();
    DeliverMessages();
  }
  g.now = target;
}

int RunWorkerOne() {
  if (g.worker.empty()) return 0;
  // The job is moved out and popped before it runs, so it may queue more work or run the next job
  // itself without meeting its own entry.
  std::function<void()> fn = std::move(g.worker.front());
  g.worker.pop_front();
  // Saved and put back rather than set to false: after a nested run the outer job must still count
  // as being in the worker.
  bool outer = g.in_worker;
  g.in_worker = true;
  fn();
  g.in_worker = outer;
  return 1;
}

// Also runs and counts the jobs that the jobs themselves queue. Messages they post are not
// delivered in between; Pump does that.
int RunWorkerUntilIdle() {
  int n = 0;
  while (RunWorkerOne()) ++n;
  return n;
}

size_t WorkerQueueLength() { return g.worker.size(); }

// Repeats until a round delivers nothing, because handlers may post more. The cap turns an endless
// exchange into a message and an abort instead of a hanging test.
int DeliverMessages() {
  constexpr long kMaxRounds = 1000000;
  int total = 0;
  for (long round = 0; round < kMaxRounds; ++round) {
    int n = plat::DeliverPendingMessages();
    if (n == 0) return total;
    total += n;
  }
  std::fprintf(stderr, "sim: DeliverMessages did not settle (a handler keeps posting)\n");
  std::abort();
}

void Pump() {
  constexpr long kMaxRounds = 1000000;
  for (long round = 0; round < kMaxRounds; ++round) {
    int did = DeliverMessages();
    // One job a round, so the messages a job posts are delivered before the next job starts. It
    // ends when a round finds neither messages nor jobs; time does not move.
    did += RunWorkerOne();
    if (did == 0) return;
  }
  std::fprintf(stderr, "sim: Pump did not settle (a message or worker call loop)\n");
  std::abort();
}

bool TaskExists() { return plat::internal::TaskExists(); }
bool TaskClosed() { return plat::MainTaskEnded(); }
std::u16string TaskName() { return g.task_name; }
int LockCount() { return g.lock_count; }
bool LockHeld() { return g.lock_held; }

// ---- sockets

void SetNextSocket(const SockScript& s) { g.next_socket = s; }

void CompleteConnect(int sock) {
  SockState* s = Find(sock);
  if (!s || s->closed) return;
  s->connecting = false;
  // Handshaking demands this flag, so with direct TLS a test must call CompleteConnect before
  // TlsDone, TlsUntrusted or TlsFail, which otherwise do nothing.
  s->connected = true;
  // Direct TLS: the handshake runs now; the test ends it.
  if (!s->connect_owed) PostNet(plat::ENIP_SOCK_CONNECTED, sock);
}

void ConnectFails(int sock, int err) {
  SockState* s = Find(sock);
  if (!s || s->closed) return;
  s->connecting = false;
  // Drops the owed event, so a failed direct TLS connection does not report itself as connected
  // later.
  s->connect_owed = false;
  // Makes later sends on this socket fail.
  s->peer_closed = true;
  // Set before the event is posted, so the handler can fetch it with SocketLastError, provided no
  // other socket call has replaced it by then.
  g.last_error = err;
  PostNet(plat::ENIP_SOCK_ERROR, sock);
}

TlsInfo Tls(int sock) {
  SockState* s = Find(sock);
  return s ? s->tls : TlsInfo{};
}

namespace {
// A handshake may end only once it runs: TLS asked, and connected.
SockState* Handshaking(int sock) {
  SockState* s = Find(sock);
  // An error already set means the handshake was reported as untrusted. From then on TlsDone and
  // TlsFail are ignored, and only SocketTlsAcceptUntrusted brings the channel up.
  if (!s || s->closed || !s->tls_held || !s->connected || s->tls_error != 0) return nullptr;
  return s;
}
}  // namespace

void TlsDone(int sock, const std::string& fingerprint) {
  SockState* s = Handshaking(sock);
  if (!s) return;
  s->fingerprint = fingerprint;
  TlsChannelUp(sock, *s);
}

// Leaves the socket held: no data flows while the client decides, and an owed connected event
// keeps waiting.
void TlsUntrusted(int sock, const std::string& fingerprint, const std::string& detail) {
  SockState* s = Handshaking(sock);
  if (!s) return;
  s->fingerprint = fingerprint;
  s->tls_error = plat::TLS_ERR_UNTRUSTED;
  s->tls_detail = detail;
  PostNet(plat::ENIP_TLS_UNTRUSTED, sock);
}

void TlsFail(int sock, int error, const std::string& detail, const std::string& fingerprint) {
  SockState* s = Handshaking(sock);
  if (!s) return;
  s->tls_held = false;
  // From here reads would block and sends fail as on a broken pipe. The socket stays open until
  // the client closes it.
  s->tls_failed = true;
  s->connect_owed = false;
  s->fingerprint = fingerprint;
  s->tls_error = error;
  s->tls_detail = detail;
  PostNet(plat::ENIP_TLS_FAILED, sock);
}

void TlsBinding(int sock, const std::string& type, const std::string& data) {
  SockState* s = Find(sock);
  // May be set at any time, even before TLS starts; SocketTlsChannelBinding gives it out only
  // while the channel is marked up.
  if (s) s->bindings[type] = data;
}

void ServerSend(int sock, const std::string& bytes) {
  SockState* s = Find(sock);
  if (!s || s->closed) return;
  // Unread bytes join up: sends of 3 and 4 bytes can be read as 7 in one call. While TLS is held,
  // the read after this event would block, and TlsChannelUp posts another.
  s->inbox += bytes;
  PostNet(plat::ENIP_DATA_READ, sock);
}

std::string ClientWritten(int sock, bool take) {
  SockState* s = Find(sock);
  if (!s) return "";
  std::string out = s->written;
  // With take, the next call returns only newer bytes; without it, the same bytes come back again.
  // Both work on a closed socket.
  if (take) s->written.clear();
  return out;
}

void SetSendLimit(int sock, long n) {
  // Any negative value becomes -1, unlimited; 0 blocks every send with data. No event is posted,
  // so use BufferFree to wake a waiting client.
  if (SockState* s = Find(sock)) s->limit = n < 0 ? -1 : n;
}

void BufferFree(int sock) {
  SockState* s = Find(sock);
  if (!s || s->closed) return;
  s->limit = -1;
  PostNet(plat::ENIP_BUFFER_FREE, sock);
}

void PeerClose(int sock) {
  SockState* s = Find(sock);
  if (!s || s->closed || s->peer_closed) return;
  // Bytes already in the inbox stay readable. The check above makes a repeated call post nothing.
  s->peer_closed = true;
  PostNet(plat::ENIP_PEER_CLOSED, sock);
}

bool SocketClosed(int sock) {
  SockState* s = Find(sock);
  // An unknown handle gives false, the same as an open socket.
  return s && s->closed;
}

bool SocketShutdownCalled(int sock) {
  SockState* s = Find(sock);
  return s && s->shut;
}

// Stays at -1 until a socket is created, and keeps its value after a failed creation or a close.
int LastSocket() { return g.last_socket; }

uint32_t ConnectedIp(int sock) {
  SockState* s = Find(sock);
  return s ? s->ip : 0;
}

uint16_t ConnectedPortNet(int sock) {
  SockState* s = Find(sock);
  return s ? s->port : 0;
}

void SetSendError(int sock, int err) {
  if (SockState* s = Find(sock)) s->send_error = err;
}

// ---- resolver

void SetResolver(const DnrScript& s) { g.dnr = s; }

// The event carries only the request id, so the client must ask again to get the answer. If
// request 7 for a host is pending, this files the result under that host, posts 7, and the
// repeated AsyncResolve returns 0 with the result.
void CompleteResolve(int req_id, std::optional<std::vector<uint32_t>> result) {
  auto it = g.pending_dnr.find(req_id);
  // An id that is not pending falls back to the host asked last.
  std::string host = it != g.pending_dnr.end() ? it->second : g.last_host;
  if (it != g.pending_dnr.end()) g.pending_dnr.erase(it);
  g.resolved[host] = std::move(result);
  PostNet(plat::ENIP_DNR_DONE, req_id);
}

void SetSrv(const std::string& name, std::optional<std::vector<plat::SrvTarget>> answer) {
  g.srv[name] = std::move(answer);
}
std::vector<std::string> SrvAsked() { return g.srv_asked; }
void SetHostAddress(const std::string& host, uint32_t ip) { g.host_addresses[host] = ip; }

std::string LastResolvedHost() { return g.last_host; }
int ResolveCalls() { return g.resolve_calls; }
bool LinkRestarted() { return g.link_restarted; }
void LinkUp() { PostNet(plat::NET_LINK_UP, 0); }
void LinkDown() { PostNet(plat::NET_LINK_DOWN, 0); }

// ---- files

std::string DriveRoot() { return g.root; }

// ---- clock, phone

void SetDateTime(const plat::DateTime& dt) { g.date = dt; }
void SetPhoneBusy(int busy) { g.busy = busy; }
void SetDriveSpace(long bytes) { plat::internal::SetDriveSpace(bytes); }
int VibraPower() { return g.vibra; }
const std::vector<std::pair<uint64_t, int>>& VibraLog() { return g.vibra_log; }
const std::vector<IpcRecord>& IpcLog() { return g.ipc; }
std::string IdleIcon() { return plat::internal::StatusIdleIcon(); }
void SetIdleScreenShown(bool shown) { g.idle_screen_shown = shown; }
void SetUserAway(bool away) {
  // Repeating the current value posts nothing; only a change makes a message.
  if (g.user_away == away) return;
  g.user_away = away;
  plat::PostMessage(0, 0, 0);
}

// ---- interface

const std::vector<DrawOp>& DisplayList() { return plat::DisplayList(); }

const std::vector<DrawOp>& Render() {
  plat::RenderDisplay();
  return plat::DisplayList();
}

std::vector<std::string> ScreenTexts() { return plat::ScreenTextLines(); }

// Zero and negative widths become 1, so characters keep a positive width.
void SetGlyphWidth(int w) { g.glyph_width = w > 0 ? w : 1; }
int RedrawRequests() { return plat::internal::RedrawRequestCount(); }

void Key(int code, int kind) { plat::DeliverKey(plat::KeyEvent{kind, code}); }

// Sends no release: three repeats make four events, one down and three long presses.
void LongPress(int code, int repeats) {
  Key(code, plat::KEY_DOWN);
  for (int i = 0; i < repeats; ++i) Key(code, plat::LONG_PRESS);
}

void Type(const std::string& utf8) {
  // The byte count is room enough, since a UTF-8 character takes at least as many bytes as it
  // takes UTF-16 units.
  plat::WSHDR ws(utf8.size() + 1);
  plat::utf8_2ws(ws, utf8, utf8.size() + 1);
  plat::TypeText(ws.s);
}

std::string TopKind() { return plat::TopKind(); }
int TopId() { return plat::TopScreenId(); }
int ScreenCount() { return plat::internal::ScreenCount(); }

// The records are built from the shared history as it grows; earlier ones
// stay in place, so a reference taken before another call remains valid.
namespace {
std::vector<BoxRecord> g_box_records;
std::vector<PlayRecord> g_play_records;
}  // namespace

// Clears only the copies. If the shared history still has entries, the next Boxes or Played call
// builds them again.
void ClearRecords() {
  g_box_records.clear();
  g_play_records.clear();
}

const std::vector<BoxRecord>& Boxes() {
  std::vector<BoxRecord>& out = g_box_records;
  const std::vector<plat::internal::BoxShown>& all = plat::internal::BoxHistory();
  // A history shorter than the copies must have been cleared, so the copies are dropped and built
  // again from its start.
  if (all.size() < out.size()) out.clear();
  // Converts only what is new: with 3 records and 5 history entries, it adds those at 2 places,
  // indexes 3 and 4.
  for (size_t i = out.size(); i < all.size(); ++i) {
    const plat::internal::BoxShown& b = all[i];
    BoxRecord r{BoxRecord::Notice, b.flag, b.text_1251, ""};
    if (b.kind == plat::internal::BoxKind::Error) r.kind = BoxRecord::Error;
    if (b.kind == plat::internal::BoxKind::YesNo) r.kind = BoxRecord::YesNo;
    plat::WSHDR ws(b.text_1251.size());
    plat::str_2ws(ws, b.text_1251, b.text_1251.size());
    // A Windows-1251 character needs at most 3 bytes in UTF-8, as the euro sign does; Cyrillic
    // letters need 2.
    r.utf8 = plat::ws_2utf8(ws, b.text_1251.size() * 3 + 1);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> OpenBoxesUtf8() {
  std::vector<std::string> out;
  for (const std::string& t : plat::internal::OpenBoxTexts()) {
    plat::WSHDR ws(t.size());
    plat::str_2ws(ws, t, t.size());
    out.push_back(plat::ws_2utf8(ws, t.size() * 3 + 1));
  }
  return out;
}

bool AnswerYesNo(int answer) { return plat::AnswerTopYesNo(answer); }
void ClearBoxes() {
  plat::internal::ClearBoxHistory();
  // Both must be cleared together. If the history alone were emptied and grew back to the old size
  // before the next Boxes call, the size check would miss it and old records would pass as new.
  g_box_records.clear();
}

int MenuCount() { return plat::internal::MenuCount(); }
std::vector<std::string> MenuItemsUtf8(int menu_id) { return plat::internal::MenuItemsUtf8(menu_id); }
std::vector<plat::Icon> MenuIcons(int menu_id) { return plat::internal::MenuIcons(menu_id); }
std::vector<DialogLine> DialogFieldsUtf8(int dlg_id) {
  // The 4 bytes per UTF-16 unit used below are more than enough: a unit needs at most 3, and a
  // surrogate pair needs 4 for two.
  std::vector<DialogLine> out;
  for (const plat::DialogField& f : plat::internal::DialogFields(dlg_id))
    out.push_back({f.kind, plat::ws_2utf8(f.text, 4 * f.text.s.size() + 4)});
  return out;
}
void SetMenuCursor(int menu_id, int n) { plat::internal::SetMenuCursor(menu_id, n); }

const std::vector<std::string>& OpenedWithProgram() { return plat::internal::OpenedWithProgram(); }

const std::vector<PlayRecord>& Played() {
  std::vector<PlayRecord>& out = g_play_records;
  const std::vector<plat::internal::PlayLog>& all = plat::internal::Plays();
  // Follows the play log as Boxes follows the box history: start over if it shrank, otherwise add
  // only the new entries.
  if (all.size() < out.size()) out.clear();
  for (size_t i = out.size(); i < all.size(); ++i)
    out.push_back({all[i].folder, all[i].name, all[i].volume});
  return out;
}

}  // namespace sim
