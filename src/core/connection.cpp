// The transport: resolve and connect, receive with inflate, frame into
// packets for the main task, close, and the keep-alive ping.
#include "core/connection.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/dispatch.h"
#include "core/framing.h"
#include "core/liveness.h"
#include "core/login.h"
#include "core/plaintext_consent.h"
#include "core/session_control.h"
#include "core/session_hooks.h"
#include "core/settings.h"
#include "core/srv.h"
#include "core/stream_mgmt.h"
#include "core/tls_session.h"
#include "xml/ansi_literal.h"
#include "xml/xml_parser.h"

std::atomic<int> DNR_ID{0};
std::atomic<int> DNR_TRIES{3};
std::atomic<int> is_gprs_online{1};
std::atomic<int> virt_buffer_len{0};
uint8_t ZLib_Stream_Init = 0;
plat::Timer Ping_Timer;
plat::Timer reconnect_tmr;
plat::Timer Login_Timer;

namespace {

constexpr int kReadMax = 1024;
constexpr long kRetryTicks = 25920;  // 120 s
constexpr long kLoginStepTicks = 12960;  // 60 s without progress in a login

Framer framer;        // the receive buffer (worker context)
z_stream d_stream{};  // the incoming compressed stream
bool inflate_ready = false;     // inflateInit2 succeeded
bool stream_failed = false;     // the stream broke or ended: closing
bool fail_next_init = false;    // tests

// Notices from the worker context are shown under the scheduler lock.
void Notice(const char* text) {
  plat::SchedLock lock;
  plat::ShowMSG(1, text);
}

// Progress and error texts of the connect replace logmsg, at most 255
// characters.
void SetProgress(const char* text) {
  char bounded[256];
  std::snprintf(bounded, sizeof bounded, "%s", text);
  plat::SchedLock lock;
  logmsg_set(bounded);
}

// The low 16 bits of the port, high byte first in memory.
uint16_t PortNet(uint32_t port) {
  const unsigned char bytes[2] = {static_cast<unsigned char>((port >> 8) & 0xFF),
                                  static_cast<unsigned char>(port & 0xFF)};
  uint16_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

void StartRetryTimer() { plat::TimerStart(&reconnect_tmr, kRetryTicks, do_reconnect_cb); }

// A login step that gets no answer: the attempt is given up and the
// reconnect rule follows, so that no step waits for ever. Interface
// context (a timer callback).
void ArmLoginTimer();

void Login_Timeout(plat::Timer*) {
  if (Session().login == JS_ONLINE || Session().reconnect_held) return;
  // The user is reading the certificate or the plaintext question: no
  // time limit.
  if (Session().tls == TLS_QUESTION || Consent_QuestionOpen()) {
    ArmLoginTimer();
    return;
  }
  // A retry is already on its way (after a close or a refused connect).
  if (plat::TimerRunning(&reconnect_tmr)) return;
  {
    plat::SchedLock lock;
    logmsg_set(A1251("Нет ответа сервера"));
  }
  SMART_REDRAW();
  if (Session().sock != -1) {
    // The close-done event schedules the reconnect.
    plat::RunInWorker(end_socket);
  } else {
    // A lookup that never answered: its late answer is not taken, and the
    // lookup is retried as after a refused one.
    DNR_ID = 0;
    StartRetryTimer();
  }
}

void ArmLoginTimer() { plat::TimerStart(&Login_Timer, kLoginStepTicks, Login_Timeout); }

bool IsWouldBlock(int rc) {
  return rc == plat::SOCK_ERR_WOULDBLOCK || rc == plat::SOCK_ERR_WOULDBLOCK2;
}

// Overflows of the receive cap in this run (worker context).
int overflows = 0;

// Why the receive cap was passed, for logmsg: the roster is what a login
// waits for between its last step and the initial presence; anything else
// is one element of the stream. Held: the reconnect waits for the key.
const char* OverflowCause(bool held) {
  if (Session().login == JS_LOGGED_IN)
    return A1251("Список контактов больше 16 МБ: не помещается в память."
                 "\nЗелёная клавиша: войти снова");
  return held ? A1251("Элемент потока больше 16 МБ: не помещается в память."
                      "\nЗелёная клавиша: войти снова")
              : A1251("Элемент потока больше 16 МБ: не помещается в память.");
}

// The batch the next read frames into: one that went without packets is
// kept for it (worker context).
std::unique_ptr<PacketBatch> next_batch;

// The packets framed from one read go to the main task in one message.
void PostPackets(std::unique_ptr<PacketBatch> batch) {
  if (batch->Count() == 0) {
    next_batch = std::move(batch);
    return;
  }
  plat::Message m;
  m.kind = plat::NETWORK_EVENT;
  m.data1 = Session().sock;
  m.payload = std::move(batch);
  plat::PostMessage(std::move(m));
}

// Inflates one read into *out; false when the connection is given up.
bool Inflate(char* in, int n, std::string* out) {
  if (!ZLib_Stream_Init) {
    ZLib_Stream_Init = 1;
    d_stream = z_stream{};
    d_stream.zalloc = zcalloc;
    d_stream.zfree = zcfree;
    d_stream.opaque = nullptr;
    int rc = inflateInit2(&d_stream, 15);
    if (rc != Z_OK) {
      char text[64];
      std::snprintf(text, sizeof text, "inflateInit2 err %d", rc);
      Notice(text);
      // Without an inflate state nothing more of the stream can be read.
      end_socket();
      return false;
    }
    inflate_ready = true;
  }
  if (!inflate_ready) return false;
  d_stream.next_in = reinterpret_cast<Bytef*>(in);
  d_stream.avail_in = static_cast<uInt>(n);
  char space[16384];
  do {
    d_stream.next_out = reinterpret_cast<Bytef*>(space);
    d_stream.avail_out = sizeof space;
    int rc = inflate(&d_stream, Z_SYNC_FLUSH);
    // The server's compressed stream never ends while the session lasts:
    // an end is a fault like the others, and what followed it unreadable.
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_END) {
      char text[32];
      std::snprintf(text, sizeof text, "ZLib Err %d", rc);
      Notice(text);
      end_socket();
      return false;
    }
    out->append(space, sizeof space - d_stream.avail_out);
  } while (d_stream.avail_out == 0);
  return true;
}

}  // namespace

void* zcalloc(void*, unsigned items, unsigned size) {
  if (fail_next_init) {
    fail_next_init = false;
    return nullptr;
  }
  return plat::MemAlloc(static_cast<size_t>(items) * size);
}

void zcfree(void*, void* block) { plat::MemFree(block); }

namespace {

// The attempt goes on with its next target, or ends: the retry follows.
void NextTargetOrRetry() {
  if (Srv_Advance()) {
    DNR_TRIES = 3;
    Connection_Continue();
    return;
  }
  StartRetryTimer();
}

}  // namespace

void create_connect() {
  Srv_Clear();
  Connection_Continue();
}

void Connection_Continue() {
  Session_SetLink(CS_NONE);
  plat::TimerStop(&reconnect_tmr);
  ArmLoginTimer();
  // A new connection is a new stream: nothing of an old one is kept.
  framer.Reset();
  stream_failed = false;
  DNR_ID = 0;
  int srv_id = 0;
  if (!Srv_Prepare(&srv_id)) {
    DNR_ID = srv_id;  // ENIP_DNR_DONE follows
    SetProgress("Send SRV...");
    SMART_REDRAW();
    return;
  }
  const ConnectTarget* target = Srv_Current();
  if (!target) {
    StartRetryTimer();
    return;
  }
  uint32_t ip = 0;
  if (IS_IP) {
    SetProgress("Using IP address...");
    ip = plat::StrToIp(target->host.c_str());
    SMART_REDRAW();
  } else {
    SetProgress("Send DNR...");
    SMART_REDRAW();
    plat::SocketClearError();
    std::optional<std::vector<uint32_t>> result;
    int id = 0;
    int rc = plat::AsyncResolve(target->host.c_str(), &result, &id);
    DNR_ID = id;
    if (IsWouldBlock(rc) && DNR_ID != 0) return;  // ENIP_DNR_DONE follows
    if (rc != 0 && !IsWouldBlock(rc)) {
      char text[32];
      std::snprintf(text, sizeof text, "DNR ERROR %d!", rc);
      SetProgress(text);
      SMART_REDRAW();
      NextTargetOrRetry();
      return;
    }
    if (!result) {
      --DNR_TRIES;
      Notice("Host not found!");
      // Retried as a refused lookup is, while the link is up.
      NextTargetOrRetry();
      return;
    }
    if (result->empty()) return;  // the login timer gives it up
    SetProgress("DNR Ok, connecting...");
    SMART_REDRAW();
    DNR_TRIES = 0;
    ip = result->front();
  }
  int s = plat::SocketCreate();
  Session_SetSock(s);
  if (s == -1) {
    Notice("Can't create socket, GPRS restarted!");
    plat::RestartLink();
    return;
  }
  const TlsDirect how = target->tls == ConnectTarget::Tls::Direct  ? TlsDirect::Always
                        : target->tls == ConnectTarget::Tls::Never ? TlsDirect::Never
                                                                   : TlsDirect::ByPort;
  // Direct TLS is asked before the connect, so that the connected event
  // comes only for the accepted channel.
  if (Tls_StartDirect(s, how) && plat::SocketConnect(s, ip, PortNet(target->port)) != -1) {
    Session_SetLink(CS_CONNECTING);
    SMART_REDRAW();
    return;
  }
  plat::SocketClose(s);
  Session_SetSock(-1);
  Notice("Can't connect!");
  NextTargetOrRetry();
}

void get_answer() {
  // A stream that failed is being closed: nothing more of it is read.
  if (stream_failed) return;
  char in[kReadMax];
  int n = plat::SocketRecv(Session().sock, in, kReadMax);
  if (n < 1) return;
  virt_buffer_len += n;
  Liveness_OnBytes();
  std::unique_ptr<PacketBatch> batch =
      next_batch ? std::move(next_batch) : std::make_unique<PacketBatch>();
  Framer::Fault fault;
  if (Session().compressed) {
    std::string plain;
    if (!Inflate(in, n, &plain)) return;
    fault = framer.Feed(plain.data(), plain.size(), batch.get());
  } else {
    fault = framer.Feed(in, static_cast<size_t>(n), batch.get());
  }
  size_t clean = fault == Framer::Fault::kNone ? batch->Count() : framer.CleanPackets();
  // Text at stream level (anything but white space before an element) is
  // a fault of the stream too: the element behind it would be lost.
  size_t posted = 0;
  for (; posted < clean; ++posted) {
    const std::string_view p = batch->Packet(posted);
    size_t first = p.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && p[first] != '<') break;
  }
  batch->KeepFirst(posted);
  PostPackets(std::move(batch));
  if (posted < clean && fault == Framer::Fault::kNone) fault = Framer::Fault::kStrayEndTag;
  if (fault != Framer::Fault::kNone) {
    // The server ended the stream, or broke it: the connection is closed
    // and the reconnect rule follows, as after any close.
    stream_failed = true;
    {
      plat::SchedLock lock;
      logmsg_set(fault == Framer::Fault::kStreamClosed ? A1251("Сервер закрыл поток")
                                                        : A1251("Ошибка XML-потока"));
    }
    end_socket();
    return;
  }
  if (framer.Footprint() > kStreamLimit) {
    // No element of the stream ends within the limit: give it up. What the
    // framer keeps of its own counts too. When a new connection would only
    // download it again, the reconnect waits for the user, as after a
    // conflict: an overflow during the login (a roster that big comes at
    // every login), and any second one of the run (an element the server
    // sends again at each login, such as a stored message). A single one
    // while online reconnects as after any broken stream.
    framer.Reset();
    stream_failed = true;
    Notice("Receive buffer overflow!");
    ++overflows;
    const bool hold = Session().login != JS_ONLINE || overflows > 1;
    {
      plat::SchedLock lock;
      logmsg_set(OverflowCause(hold));
      if (hold) Session_HoldReconnect(true);
    }
    end_socket();
  }
}

void SendPing(plat::Timer*) {
  plat::TimerStart(&Ping_Timer, kPingTicks, SendPing);
  if (Session().login == JS_ONLINE && sendq_l == 0) plat::RunInWorker([] { SendAnswer(" "); });
}

namespace {

// While the TLS handshake runs nothing is read from the channel: what was
// framed meanwhile came in the clear after <proceed/> and is dropped.
bool DropsPackets() { return Session().tls == TLS_HANDSHAKE || Session().tls == TLS_QUESTION; }

// A batch's bytes this large are released, once its packets are handled,
// in the worker context: giving their pages back to the system (a large
// block has a mapping of its own) costs the interface context a quarter of
// a millisecond for a roster of 5,000 items. (They are the texts of the
// batch's trees, so they stay until its last packet is handled.)
constexpr size_t kReleaseInWorkerFrom = 256 * 1024;

void ReleaseBytes(std::string& bytes) {
  if (bytes.capacity() < kReleaseInWorkerFrom) {
    std::string().swap(bytes);
    return;
  }
  auto held = std::make_shared<std::string>(std::move(bytes));
  bytes = std::string();
  plat::RunInWorker([held] {});  // the last holder goes with the call
}

// A decoded packet's handlers, then the tree goes.
void RunHandlers(XMLNode* tree) {
  if (!tree) return;
  Process_Decoded_XML(tree);
  // Counted once handled: a stanza that a cut interrupted before this
  // point comes again after a resumption, and only then counts.
  SM_CountIncoming(tree);
  DestroyTree(tree);
}

// A decoded packet alone.
void HandleTree(XMLNode* tree) {
  // Every packet of a login in progress is progress.
  if (Session().login != JS_ONLINE) ArmLoginTimer();
  RunHandlers(tree);
  SMART_REDRAW();
}

// The packets of one read in stream order, each decoded and handled before
// the next is decoded (a tree's arena is reused by the next one). The batch
// comes in one tick: the login's progress timer is armed once (at the
// first packet handled while the login is in progress), and the redraw is
// asked for once, after the packets.
void Process_XML_Batch(PacketBatch* batch, int sock) {
  bool armed = false;
  bool handled = false;
  for (size_t i = 0; i < batch->Count(); ++i) {
    // A handler may start the handshake or drop the connection: what
    // follows in the batch is then dropped as it would have been alone.
    if (DropsPackets() || sock != Session().sock) break;
    XMLNode* tree;
    {
      // The tree keeps its texts in the batch's bytes, which stay until
      // the batch goes: no copy of the packet is made.
      plat::SchedLock lock;
      tree = XMLDecodeInPlace(batch->PacketData(i), batch->Packet(i).size());
    }
    if (!armed && Session().login != JS_ONLINE) {
      ArmLoginTimer();
      armed = true;
    }
    RunHandlers(tree);
    handled = true;
  }
  if (handled) SMART_REDRAW();
}

}  // namespace

void Process_XML_Packet(PacketRecord* record) {
  std::unique_ptr<PacketRecord> rec(record);
  if (DropsPackets()) return;
  XMLNode* tree;
  {
    // The tree keeps its texts in the record's data, released after it.
    plat::SchedLock lock;
    const size_t length = std::min(rec->data.size(), static_cast<size_t>(std::max(rec->length, 0)));
    tree = XMLDecodeInPlace(rec->data.data(), length);
  }
  HandleTree(tree);
}

void Connection_ConnectFailed() {
  if (Session().link != CS_CONNECTING) {
    if (Session().link != CS_NONE) plat::RunInWorker(end_socket);
    return;
  }
  // As a connect refused at once: the socket goes, the retry follows in
  // 120 s. Its close-done event finds Session().sock changed and is ignored.
  int s = Session().sock;
  Session_SetSock(-1);
  Session_SetLink(CS_NONE);
  Tls_OnClose();
  plat::RunInWorker([s] { plat::SocketClose(s); });
  plat::ShowMSG(1, "Can't connect!");
  {
    plat::SchedLock lock;
    logmsg_set("Can't connect!");
  }
  plat::RunInWorker(NextTargetOrRetry);
  SMART_REDRAW();
}

namespace {

constexpr long kReconnectTicks = 2160;  // 10 s after a close
constexpr long kQuickReconnectTicks = 1;  // at once: the next tick

// The connection is closed: the transport and the session start again
// from nothing, the layers above are told, and the reconnect rule follows.
void OnCloseDone() {
  plat::RunInWorker(ClearSendQ);
  Connection_EndInflate();
  Session_ConnectionGone();
  Tls_OnClose();
  SM_OnConnectionGone();
  Liveness_Stop();
  if (session_hooks.connection_lost) session_hooks.connection_lost();
  SMART_REDRAW();
  // A refusal that a new try would repeat waits for the reconnect key.
  if (!Session().reconnect_held)
    plat::TimerStart(&reconnect_tmr,
                     SM_TakeQuickReconnect() ? kQuickReconnectTicks : kReconnectTicks,
                     Do_Reconnect_cb);
}

void OnSocketEvent(intptr_t code) {
  switch (code) {
    case plat::ENIP_BUFFER_FREE:
    case plat::ENIP_BUFFER_FREE1:
      if (SendQueueHasData()) {
        plat::RunInWorker([] { bsend(0, nullptr); });
      } else {
        plat::ShowMSG(1, code == plat::ENIP_BUFFER_FREE ? "Illegal ENIP_BUFFER_FREE!"
                                                       : "Illegal ENIP_BUFFER_FREE1!");
        plat::RunInWorker(end_socket);
      }
      return;
    case plat::ENIP_DATA_READ:
      if (Session().link >= CS_CONNECTING)
        plat::RunInWorker(get_answer);
      else
        plat::ShowMSG(1, "Illegal message ENIP_DATA_READ");
      return;
    case plat::ENIP_SOCK_CONNECTED:
      if (Session().link == CS_CONNECTING) {
        plat::RunInWorker([] {
          Srv_Clear();  // the next attempt asks DNS again
          Send_Welcome_Packet();
        });
        SMART_REDRAW();
      } else {
        plat::ShowMSG(1, "Illegal message ENIP_SOCK_CONNECTED!");
      }
      return;
    case plat::ENIP_CLOSE_DONE:
      OnCloseDone();
      return;
    case plat::ENIP_PEER_CLOSED:
      if (Session().link != CS_NONE) plat::RunInWorker(end_socket);
      return;
    case plat::ENIP_SOCK_ERROR:
      Connection_ConnectFailed();
      return;
    case plat::ENIP_TLS_DONE:
    case plat::ENIP_TLS_UNTRUSTED:
    case plat::ENIP_TLS_FAILED:
      Tls_OnSocketEvent(static_cast<int>(code));
      return;
    default:
      return;
  }
}

}  // namespace

void Connection_Start() {
  DNR_TRIES = 3;
  plat::RunInWorker(create_connect);
}

int Connection_OnNetworkMessage(plat::Message& msg) {
  if (msg.payload) {
    // Framed packets; those that come with another socket are dropped.
    if (msg.data1 == Session().sock) {
      if (auto* batch = dynamic_cast<PacketBatch*>(msg.payload.get())) {
        Process_XML_Batch(batch, static_cast<int>(msg.data1));
        ReleaseBytes(batch->bytes);
        msg.payload.reset();
        return 0;
      }
      if (auto* rec = dynamic_cast<PacketRecord*>(msg.payload.get())) {
        msg.payload.release();
        Process_XML_Packet(rec);
        return 0;
      }
    }
    msg.payload.reset();
    return 1;
  }
  switch (msg.data0) {
    case plat::NET_LINK_UP:
      is_gprs_online = 1;
      break;
    case plat::NET_LINK_DOWN:
      is_gprs_online = 0;
      break;
    case plat::ENIP_DNR_DONE:
      if (msg.data1 == DNR_ID && DNR_TRIES != 0) plat::RunInWorker(Connection_Continue);
      break;
    default:
      if (msg.data1 == Session().sock) OnSocketEvent(msg.data0);
      break;
  }
  return 1;
}

void Connection_DropPending() { framer.Reset(); }

void do_reconnect() {
  if (is_gprs_online == 0) return;
  DNR_TRIES = 3;
  plat::RunInWorker(create_connect);
}

void do_reconnect_cb(plat::Timer*) { do_reconnect(); }

void Connection_EndInflate() {
  if (!ZLib_Stream_Init) return;
  if (inflate_ready) inflateEnd(&d_stream);
  inflate_ready = false;
}

void Connection_ResetCompression() {
  Connection_EndInflate();
  d_stream = z_stream{};
  ZLib_Stream_Init = 0;
  Session_SetCompressed(false);
  out_bytes_count = 0;
}

void Connection_ResetReceive() {
  virt_buffer_len = 0;
  stream_failed = false;
  framer.Reset();
  next_batch.reset();
}

size_t Connection_PendingBytes() { return framer.Pending(); }

void Connection_FailNextInflateInit() { fail_next_init = true; }

void Connection_Reset() {
  Srv_Clear();
  Srv_SetPick({});
  Connection_ResetCompression();
  Connection_ResetReceive();
  SendQueue_Reset();
  fail_next_init = false;
  overflows = 0;
  SM_Reset();
  Liveness_Reset();
  Session_SetSock(-1);
  Session_SetLink(CS_NONE);
  DNR_ID = 0;
  DNR_TRIES = 3;
  Session_HoldReconnect(false);
  is_gprs_online = 1;
  plat::TimerStop(&Ping_Timer);
  plat::TimerStop(&reconnect_tmr);
  plat::TimerStop(&Login_Timer);
  Ping_Timer = plat::Timer{};
  reconnect_tmr = plat::Timer{};
  Login_Timer = plat::Timer{};
}
