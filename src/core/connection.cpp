// The transport: resolve and connect, receive with inflate, frame into
// packets for the main task, close, and the keep-alive ping.
#include "core/connection.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/framing.h"
#include "core/login.h"
#include "core/main_task.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "xml/xml_parser.h"

int sock = -1;
int connect_state = CS_NONE;
int DNR_ID = 0;
int virt_buffer_len = 0;
uint8_t ZLib_Stream_Init = 0;
uint8_t Is_Compression_Enabled = 0;

namespace {

constexpr int kReadMax = 1024;
constexpr long kRetryTicks = 25920;  // 120 s
constexpr long kPingTicks = 38880;   // 180 s

Framer framer;        // the receive buffer (worker context)
z_stream d_stream{};  // the incoming compressed stream
bool inflate_ready = false;     // inflateInit2 succeeded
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

bool IsWouldBlock(int rc) {
  return rc == plat::SOCK_ERR_WOULDBLOCK || rc == plat::SOCK_ERR_WOULDBLOCK2;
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
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) {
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
  DNR_ID = 0;
  uint32_t ip = 0;
  if (IS_IP) {
    SetProgress("Using IP address...");
    ip = plat::StrToIp(JABBER_HOST);
    SMART_REDRAW();
  } else {
    SetProgress("Send DNR...");
    SMART_REDRAW();
    plat::SocketClearError();
    std::optional<std::vector<uint32_t>> result;
    int rc = plat::AsyncResolve(JABBER_HOST, &result, &DNR_ID);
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
      return;
    }
    if (result->empty()) return;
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
  if (plat::SocketConnect(sock, ip, PortNet(JABBER_PORT)) != -1) {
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
  char in[kReadMax];
  int n = plat::SocketRecv(sock, in, kReadMax);
  if (n < 1) return;
  virt_buffer_len += n;
  std::vector<std::string> packets;
  if (Is_Compression_Enabled) {
    std::string plain;
    if (!Inflate(in, n, &plain)) return;
    framer.Feed(plain.data(), plain.size(), &packets);
  } else {
    framer.Feed(in, static_cast<size_t>(n), &packets);
  }
  for (auto& p : packets) PostPacket(std::move(p));
  if (framer.Pending() > kStreamLimit) {
    // No element of the stream ends within the limit: give it up.
    framer.Reset();
    Notice("Receive buffer overflow!");
    end_socket();
  }
}

void end_socket() {
  if (sock == -1) return;
  plat::SocketShutdown(sock);
  plat::SocketClose(sock);
}

void SendPing(plat::Timer*) {
  plat::TimerStart(&Ping_Timer, kPingTicks, SendPing);
  if (Jabber_state == JS_ONLINE && sendq_l == 0) plat::RunInWorker([] { SendAnswer(" "); });
}

void Process_XML_Packet(PacketRecord* record) {
  std::unique_ptr<PacketRecord> rec(record);
  XMLNode* tree;
  {
    plat::SchedLock lock;
    tree = XMLDecode(rec->data.data(), static_cast<size_t>(rec->length));
  }
  if (tree) {
    Process_Decoded_XML(tree);
    DestroyTree(tree);
  }
  rec.reset();
  SMART_REDRAW();
}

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
  framer.Reset();
}

size_t Connection_PendingBytes() { return framer.Pending(); }

void Connection_FailNextInflateInit() { fail_next_init = true; }

void Connection_Reset() {
  Connection_ResetCompression();
  Connection_ResetReceive();
  SendQueue_Reset();
  fail_next_init = false;
  sock = -1;
  connect_state = CS_NONE;
  DNR_ID = 0;
}
