// The transport: resolve and connect, receive with inflate, frame into
// packets for the main task, close, and the keep-alive ping.
#include "core/connection.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/dispatch.h"
#include "core/framing.h"
#include "core/session_hooks.h"
#include "core/settings.h"
#include "core/tls_session.h"
#include "xml/ansi_literal.h"
#include "xml/xml_parser.h"

int DNR_ID = 0;
int DNR_TRIES = 3;
int is_gprs_online = 1;
int virt_buffer_len = 0;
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
  if (Jabber_state == JS_ONLINE || Reconnect_Held) return;
  // The user is reading the certificate question: no time limit.
  if (Tls_State == TLS_QUESTION) {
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
  if (sock != -1) {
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
  if (Jabber_state == JS_LOGGED_IN)
    return A1251("Список контактов больше 16 МБ: не помещается в память."
                 "\nЗелёная клавиша: войти снова");
  return held ? A1251("Элемент потока больше 16 МБ: не помещается в память."
                      "\nЗелёная клавиша: войти снова")
              : A1251("Элемент потока больше 16 МБ: не помещается в память.");
}

void PostPacket(std::string data) {
  auto rec = std::make_unique<PacketRecord>();
  rec->length = static_cast<int32_t>(data.size());
  rec->data = std::move(data);
  plat::Message m;
  m.kind = plat::NETWORK_EVENT;
  m.data1 = sock;
  m.payload = std::move(rec);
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

void create_connect() {
  connect_state = CS_NONE;
  plat::TimerStop(&reconnect_tmr);
  ArmLoginTimer();
  // A new connection is a new stream: nothing of an old one is kept.
  framer.Reset();
  stream_failed = false;
  DNR_ID = 0;
  uint32_t ip = 0;
  if (IS_IP) {
    SetProgress("Using IP address...");
    ip = plat::StrToIp(SettingText(JABBER_HOST).c_str());
    SMART_REDRAW();
  } else {
    SetProgress("Send DNR...");
    SMART_REDRAW();
    plat::SocketClearError();
    std::optional<std::vector<uint32_t>> result;
    int rc = plat::AsyncResolve(SettingText(JABBER_HOST).c_str(), &result, &DNR_ID);
    if (IsWouldBlock(rc) && DNR_ID != 0) return;  // ENIP_DNR_DONE follows
    if (rc != 0 && !IsWouldBlock(rc)) {
      char text[32];
      std::snprintf(text, sizeof text, "DNR ERROR %d!", rc);
      SetProgress(text);
      SMART_REDRAW();
      StartRetryTimer();
      return;
    }
    if (!result) {
      --DNR_TRIES;
      Notice("Host not found!");
      // Retried as a refused lookup is, while the link is up.
      StartRetryTimer();
      return;
    }
    if (result->empty()) return;  // the login timer gives it up
    SetProgress("DNR Ok, connecting...");
    SMART_REDRAW();
    DNR_TRIES = 0;
    ip = result->front();
  }
  sock = plat::SocketCreate();
  if (sock == -1) {
    Notice("Can't create socket, GPRS restarted!");
    plat::RestartLink();
    return;
  }
  // Direct TLS is asked before the connect, so that the connected event
  // comes only for the accepted channel.
  if (Tls_StartDirect(sock) && plat::SocketConnect(sock, ip, PortNet(JABBER_PORT)) != -1) {
    connect_state = CS_CONNECTING;
    SMART_REDRAW();
    return;
  }
  plat::SocketClose(sock);
  sock = -1;
  Notice("Can't connect!");
  StartRetryTimer();
}

void get_answer() {
  // A stream that failed is being closed: nothing more of it is read.
  if (stream_failed) return;
  char in[kReadMax];
  int n = plat::SocketRecv(sock, in, kReadMax);
  if (n < 1) return;
  virt_buffer_len += n;
  std::vector<std::string> packets;
  Framer::Fault fault;
  if (Is_Compression_Enabled) {
    std::string plain;
    if (!Inflate(in, n, &plain)) return;
    fault = framer.Feed(plain.data(), plain.size(), &packets);
  } else {
    fault = framer.Feed(in, static_cast<size_t>(n), &packets);
  }
  size_t clean = fault == Framer::Fault::kNone ? packets.size() : framer.CleanPackets();
  // Text at stream level (anything but white space before an element) is
  // a fault of the stream too: the element behind it would be lost.
  size_t posted = 0;
  for (; posted < clean; ++posted) {
    const std::string& p = packets[posted];
    size_t first = p.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && p[first] != '<') break;
    PostPacket(std::move(packets[posted]));
  }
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
    const bool hold = Jabber_state != JS_ONLINE || overflows > 1;
    {
      plat::SchedLock lock;
      logmsg_set(OverflowCause(hold));
      if (hold) Reconnect_Held = 1;
    }
    end_socket();
  }
}

void SendPing(plat::Timer*) {
  plat::TimerStart(&Ping_Timer, kPingTicks, SendPing);
  if (Jabber_state == JS_ONLINE && sendq_l == 0) plat::RunInWorker([] { SendAnswer(" "); });
}

void Process_XML_Packet(PacketRecord* record) {
  std::unique_ptr<PacketRecord> rec(record);
  // While the TLS handshake runs nothing is read from the channel: what
  // was framed meanwhile came in the clear after <proceed/> and is dropped.
  if (Tls_State == TLS_HANDSHAKE || Tls_State == TLS_QUESTION) return;
  XMLNode* tree;
  {
    plat::SchedLock lock;
    tree = XMLDecode(rec->data.data(), static_cast<size_t>(rec->length));
  }
  // The tree holds copies of everything: the packet goes before the
  // handlers run, so that a large one is not held twice meanwhile.
  rec.reset();
  // Every packet of a login in progress is progress.
  if (Jabber_state != JS_ONLINE) ArmLoginTimer();
  if (tree) {
    Process_Decoded_XML(tree);
    DestroyTree(tree);
  }
  SMART_REDRAW();
}

void Connection_ConnectFailed() {
  if (connect_state != CS_CONNECTING) {
    if (connect_state != CS_NONE) plat::RunInWorker(end_socket);
    return;
  }
  // As a connect refused at once: the socket goes, the retry follows in
  // 120 s. Its close-done event finds sock changed and is ignored.
  int s = sock;
  sock = -1;
  connect_state = CS_NONE;
  Tls_OnClose();
  plat::RunInWorker([s] { plat::SocketClose(s); });
  plat::ShowMSG(1, "Can't connect!");
  {
    plat::SchedLock lock;
    logmsg_set("Can't connect!");
  }
  StartRetryTimer();
  SMART_REDRAW();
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
  Is_Compression_Enabled = 0;
  out_bytes_count = 0;
}

void Connection_ResetReceive() {
  virt_buffer_len = 0;
  stream_failed = false;
  framer.Reset();
}

size_t Connection_PendingBytes() { return framer.Pending(); }

void Connection_FailNextInflateInit() { fail_next_init = true; }

void Connection_Reset() {
  Connection_ResetCompression();
  Connection_ResetReceive();
  SendQueue_Reset();
  fail_next_init = false;
  overflows = 0;
  sock = -1;
  connect_state = CS_NONE;
  DNR_ID = 0;
  DNR_TRIES = 3;
  Reconnect_Held = 0;
  is_gprs_online = 1;
  plat::TimerStop(&Ping_Timer);
  plat::TimerStop(&reconnect_tmr);
  plat::TimerStop(&Login_Timer);
  Ping_Timer = plat::Timer{};
  reconnect_tmr = plat::Timer{};
  Login_Timer = plat::Timer{};
}
