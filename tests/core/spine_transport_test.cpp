// The transport: the send queue, stored blocks, receive with inflate and
// framing into posted packets, and the bounds of both buffers.
#include <zlib.h>

#include "core/spine_fixture.h"
#include "platform/common/backend.h"
#include "xml/text_codec.h"

namespace {

// Passes everything to the sim and notes the size of every socket write.
class WriteSizes : public plat::Backend {
 public:
  // The wrapped backend is held by reference and not owned, so it must outlive this object. Calls
  // are forwarded unchanged, which lets the sim keep its state while the wrapper is installed.
  explicit WriteSizes(plat::Backend& inner) : in_(inner) {}
  std::vector<int> sizes;

  uint64_t NowTicks() override { return in_.NowTicks(); }
  void WakeMainLoop() override { in_.WakeMainLoop(); }
  void RunInWorker(std::function<void()> fn) override { in_.RunInWorker(std::move(fn)); }
  bool InWorker() override { return in_.InWorker(); }
  void Lock() override { in_.Lock(); }
  void Unlock() override { in_.Unlock(); }
  int SocketCreate() override { return in_.SocketCreate(); }
  int SocketConnect(int s, uint32_t ip, uint16_t p) override { return in_.SocketConnect(s, ip, p); }
  int SocketRecv(int s, void* b, int n) override { return in_.SocketRecv(s, b, n); }
  int SocketSend(int s, const void* b, int n) override {
    // The size offered is noted before the call, so the list holds what the transport asked to
    // write, not what the socket accepted.
    sizes.push_back(n);
    return in_.SocketSend(s, b, n);
  }
  int SocketLastError() override { return in_.SocketLastError(); }
  void SocketClearError() override { in_.SocketClearError(); }
  void SocketShutdown(int s) override { in_.SocketShutdown(s); }
  void SocketClose(int s) override { in_.SocketClose(s); }
  int AsyncResolve(const char* h, std::optional<std::vector<uint32_t>>* r, int* id) override {
    return in_.AsyncResolve(h, r, id);
  }
  void RestartLink() override { in_.RestartLink(); }
  plat::DateTime GetDateTime() override { return in_.GetDateTime(); }
  std::string PhoneInfo(int i) override { return in_.PhoneInfo(i); }
  void SetVibraPower(int p) override { in_.SetVibraPower(p); }
  void SendIpc(const char* r, const char* s, int c) override { in_.SendIpc(r, s, c); }
  int IsPhoneBusy() override { return in_.IsPhoneBusy(); }
  void SetIdleIcon(const std::string& p) override { in_.SetIdleIcon(p); }
  bool IsKeypadUnlocked() override { return in_.IsKeypadUnlocked(); }
  void LockKeypad() override { in_.LockKeypad(); }
  void SetTaskName(const std::u16string& n) override { in_.SetTaskName(n); }
  void BeginFrame() override { in_.BeginFrame(); }
  void EndFrame() override { in_.EndFrame(); }
  void RasterRect(int a, int b, int c, int d, plat::Color f, plat::Color g) override {
    in_.RasterRect(a, b, c, d, f, g);
  }
  void RasterText(const std::u16string& t, int a, int b, int c, int d, int font, int attrs,
                  plat::Color col, std::optional<plat::Color> bg) override {
    in_.RasterText(t, a, b, c, d, font, attrs, col, bg);
  }
  void RasterPicture(int x, int y, const std::string& p) override { in_.RasterPicture(x, y, p); }
  bool PictureSize(const std::string& p, int* w, int* h) override { return in_.PictureSize(p, w, h); }
  int FontHeight(int f) override { return in_.FontHeight(f); }
  int CharWidth(char16_t c, int f) override { return in_.CharWidth(c, f); }
  void PlayFile(const std::string& p, int v) override { in_.PlayFile(p, v); }
  void OpenWithProgram(const std::string& p) override { in_.OpenWithProgram(p); }

 private:
  plat::Backend& in_;
};

// A task of its own that reads on every data event and keeps the packets,
// so that the transport is seen without the stanza handlers.
std::vector<std::string> g_packets;
// The payload type decides first: a message carrying a PacketBatch is a result of an earlier read
// and is consumed with 0. Other network messages are judged by data0 and passed on with 1. Packets
// are copied into strings, so they stay valid after the message and its batch are gone.
int CaptureOnMessage(plat::Message& m) {
  if (m.kind != plat::NETWORK_EVENT) return 1;
  if (auto* batch = dynamic_cast<PacketBatch*>(m.payload.get())) {
    EXPECT_NE(batch->Count(), 0u) << "a batch without packets";
    EXPECT_EQ(batch->ends.back(), batch->bytes.size()) << "bytes past the last packet";
    EXPECT_EQ(m.data1, Session().sock);
    for (size_t i = 0; i < batch->Count(); ++i) g_packets.emplace_back(batch->Packet(i));
    return 0;
  }
  // Nothing else starts a read here: each data event hands one get_answer to the worker, and its
  // packets return to this handler as a batch.
  if (m.data0 == plat::ENIP_DATA_READ) plat::RunInWorker(get_answer);
  if (m.data0 == plat::ENIP_CLOSE_DONE) Session_SetSock(-1);
  return 1;
}
const plat::TaskDesc kCapture = {nullptr, CaptureOnMessage, nullptr};

class Transport : public SpineTest {
 protected:
  // Start is not called, so the login code sends nothing and the tests see only their own bytes.
  // Each test begins with a connected socket in s_ and an empty g_packets.
  void SetUp() override {
    SpineTest::SetUp();
    g_packets.clear();
    record_.host_type.value = 1;
    std::strcpy(record_.host, "127.0.0.1");
    // With no settings file in play, the record goes straight into Settings, before create_connect
    // is run.
    std::memcpy(&Settings, &record_, sizeof record_);
    plat::CreateMainTask(&kCapture);
    plat::RunInWorker(create_connect);
    // The connect task runs only while the sim is pumped, so the socket number can be read only
    // after this.
    sim::Pump();
    s_ = Session().sock;
    ASSERT_NE(s_, -1);
    sim::CompleteConnect(s_);
    sim::Pump();
  }

  // The text is moved into the closure, so it lives until the worker has run it. After the pump,
  // whatever the socket would take has been written.
  void Send(std::string text) {
    plat::RunInWorker([t = std::move(text)] { SendAnswer(t); });
    sim::Pump();
  }

  int s_ = -1;
};

// Z_SYNC_FLUSH pushes out all input so far and ends on a byte boundary, so the piece can be
// inflated before the next one exists. The caller keeps z, and later calls continue the same
// stream. The buffer is sized for short texts: 100 bytes of input get 264 bytes of room, and the
// unused tail is cut off.
std::string Deflate(z_stream& z, const std::string& in) {
  std::string out(in.size() * 2 + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  return out;
}

// Takes a stream that has no final block, so Z_OK is expected and Z_STREAM_END would fail the
// check. The room of four times the input plus 64 suits stored blocks, which do not shrink the
// text; strongly compressed input could overrun it and leave avail_in above 0.
std::string Inflate(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  std::string out(in.size() * 4 + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_SYNC_FLUSH);
  EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << rc;
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

TEST_F(Transport, WritesInPiecesOf1024) {
  plat::Backend& sim_backend = plat::CurrentBackend();
  WriteSizes rec(sim_backend);
  plat::SetBackend(&rec);
  std::string text(3000, 'a');
  Send(text);
  // The recorder is a local object, so the sim must be put back before the test returns and leaves
  // a dangling backend.
  plat::SetBackend(&sim_backend);
  // 3000 bytes make two full pieces of 1024 and a rest of 952.
  EXPECT_EQ(rec.sizes, (std::vector<int>{1024, 1024, 952}));
  EXPECT_EQ(sim::ClientWritten(s_), text);
  EXPECT_EQ(sendq_l, 0);
  EXPECT_FALSE(SendQueueHasData());
  EXPECT_EQ(out_bytes_count, 3000);
}

TEST_F(Transport, WouldBlockKeepsTheRestUntilBufferFree) {
  std::string text;
  // A running alphabet instead of one letter, so that a piece sent twice or out of place shows up.
  // The text from offset 500 on starts with 'g', since 500 is 19 * 26 + 6.
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  // The socket takes 500 bytes and then would block, which leaves 3000 - 500 = 2500 in the queue.
  sim::SetSendLimit(s_, 500);
  Send(text);
  EXPECT_EQ(sim::ClientWritten(s_), text.substr(0, 500));
  EXPECT_EQ(sendq_l, 2500);
  // A text handed over meanwhile is queued behind, not written.
  sim::SetSendLimit(s_, -1);
  Send("<presence/>");
  EXPECT_EQ(sim::ClientWritten(s_), "");
  // The 2500 bytes still waiting plus the 11 of "<presence/>". Writing the new text at once would
  // have put it in front of older bytes.
  EXPECT_EQ(sendq_l, 2511);
  sim::BufferFree(s_);
  // An empty bsend adds nothing and only drains the queue. The capture task ignores the
  // buffer-free event, so the test must make this call itself.
  plat::RunInWorker([] { bsend(0, nullptr); });  // what the handler hands over
  sim::Pump();
  EXPECT_EQ(sim::ClientWritten(s_), text.substr(500) + "<presence/>");
  EXPECT_FALSE(SendQueueHasData());
}

namespace {
// At namespace scope so that the tracker lambda can count its calls without capturing anything.
int tracked = 0;
}  // namespace

TEST_F(Transport, SendFailureClosesAndNothingGoesOutUnconnected) {
  sim::SetSendError(s_, 104);
  Send("<presence/>");
  EXPECT_EQ(Notices("Send error!"), 1u);
  EXPECT_TRUE(sim::SocketClosed(s_));
  // The link is set to unconnected and the queue emptied, so a byte found in the queue later could
  // come only from the second Send.
  Session_SetLink(CS_NONE);
  ClearSendQ();
  // A text the queue refuses is not one sent: stream management must not
  // keep it for a resend while its sender keeps it too.
  auto tracker = SendQueue_Tracker;
  tracked = 0;
  // Returns true on each call and counts it, so even one call for the refused text would leave
  // tracked above 0.
  SendQueue_Tracker = [](std::string_view) { return ++tracked > 0; };
  const uint64_t accepted = SendQueue_Accepted();
  Send("<presence/>");
  // The tracker is global: it is put back before the checks so that later tests do not run with
  // the counting one.
  SendQueue_Tracker = tracker;
  EXPECT_EQ(tracked, 0);
  EXPECT_EQ(SendQueue_Accepted(), accepted);
  EXPECT_EQ(sendq_l, 0);
  EXPECT_FALSE(SendQueueHasData());
}

TEST_F(Transport, StoredBlocksWhileCompressionIsOn) {
  Session_SetCompressed(true);
  const int before = out_bytes_count;
  Send("abc");
  // A stored block: a zero type byte, the length 3 low byte first, then its complement 0xFFFC,
  // then the text, 5 + 3 = 8 bytes. The explicit size is needed because of the zero bytes, and the
  // literal is split because 'a', 'b' and 'c' would otherwise be read as more hex digits of \xFF.
  EXPECT_EQ(sim::ClientWritten(s_), std::string("\x00\x03\x00\xFC\xFF" "abc", 8));
  EXPECT_EQ(out_bytes_count, before + 8);

  // With the zlib header in front, what went out is a zlib stream that
  // inflates to the texts; a text over 65535 bytes takes several blocks.
  std::string big(70000, 'x');
  big[0] = '<';
  // The "abc" block has already been taken from the socket, so wire starts exactly at the zlib
  // header, as Inflate needs.
  plat::RunInWorker(Compression_Send_Header);
  sim::Pump();
  std::string wire = sim::ClientWritten(s_);
  EXPECT_EQ(wire, "\x38\x11");
  Send("<stream:stream>");
  Send(big);
  wire += sim::ClientWritten(s_);
  EXPECT_EQ(Inflate(wire), "<stream:stream>" + big);
  // Skips the 2-byte zlib header, the 5-byte block header and the 15 bytes of "<stream:stream>".
  // There the first block of big starts: length 0xFFFF, complement 0.
  EXPECT_EQ(wire.substr(2 + 5 + 15, 5), std::string("\x00\xFF\xFF\x00\x00", 5));
  // 8 for "abc", 20 for the stream header with its block header, and 70000 plus two block headers
  // of 5. The 2 bytes of the zlib header are not counted.
  EXPECT_EQ(out_bytes_count, before + 8 + 20 + 70000 + 10);
}

TEST_F(Transport, PacketsFromEveryChunkSizeOfACompressedStream) {
  const std::string plain =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' id='2' version='1.0'>"
      "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>"
      "<presence from='room@conference.localhost/a>b'/> <message><body>x</body></message>";
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  // Offset 100 falls inside the "<bind" tag, so the flush boundary splits a tag even when the
  // whole wire comes in one read.
  std::string wire = Deflate(z, plain.substr(0, 100));
  wire += Deflate(z, plain.substr(100));
  deflateEnd(&z);
  // The '>' in the quoted from value must not end its tag. A packet ends right at its last '>', so
  // the space between the stanzas belongs to the front of the message.
  const std::vector<std::string> expected = {
      plain.substr(0, plain.find("<stream:features>")),
      "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>",
      "<presence from='room@conference.localhost/a>b'/>", " <message><body>x</body></message>"};
  for (size_t size = 1; size <= wire.size(); ++size) {
    // Each round replays the same wire from its zlib header, so the inflater and the receive
    // buffer must both start afresh.
    Connection_ResetCompression();
    Connection_ResetReceive();
    Session_SetCompressed(true);
    g_packets.clear();
    for (size_t at = 0; at < wire.size(); at += size) {
      sim::ServerSend(s_, wire.substr(at, size));
      sim::Pump();
    }
    // The declaration comes alone when the header was not complete yet.
    if (g_packets.size() > 1 && g_packets[0] == "<?xml version='1.0'?>") {
      g_packets[1].insert(0, g_packets[0]);
      g_packets.erase(g_packets.begin());
    }
    ASSERT_EQ(g_packets, expected) << "chunks of " << size;
    // Counts the compressed bytes of this round, not the inflated ones.
    EXPECT_EQ(virt_buffer_len, static_cast<int>(wire.size()));
  }
}

TEST_F(Transport, TwoStanzasInOneReadAndOneOverManyReads) {
  sim::ServerSend(s_, "<presence from='a'/><presence from='b'/>");
  sim::Pump();
  EXPECT_EQ(g_packets, (std::vector<std::string>{"<presence from='a'/>", "<presence from='b'/>"}));
  g_packets.clear();
  std::string big = "<iq type='result'><query xmlns='jabber:iq:roster'>";
  // The whole element comes to 8353 bytes, so it takes at least nine reads, and the inner items
  // must not be cut out on the way.
  for (int i = 0; i < 300; ++i) big += "<item jid='u" + std::to_string(i) + "@localhost'/>";
  big += "</query></iq>";
  sim::ServerSend(s_, big);  // the sim hands it out 1024 bytes per read
  sim::Pump();
  EXPECT_EQ(g_packets, std::vector<std::string>{big});
}

TEST_F(Transport, BrokenCompressedInputClosesTheConnection) {
  Session_SetCompressed(true);
  // The bytes 't' and 'h' already fail zlib's header check: 0x7468 is 29800, which leaves 9 when
  // divided by 31 instead of 0. The -3 in the notice is Z_DATA_ERROR.
  sim::ServerSend(s_, "this is not zlib");
  sim::Pump();
  EXPECT_EQ(Notices("ZLib Err -3"), 1u);
  EXPECT_TRUE(sim::SocketClosed(s_));
  EXPECT_TRUE(g_packets.empty());
}

// The server's compressed stream never ends during a session: an end, and
// the bytes after it, close the connection like any compression fault.
TEST_F(Transport, EndOfTheCompressedStreamClosesTheConnection) {
  Session_SetCompressed(true);
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  std::string wire = Deflate(z, "<presence from='a'/>");
  std::string rest(64, '\0');
  z.next_in = nullptr;
  z.avail_in = 0;
  z.next_out = reinterpret_cast<Bytef*>(rest.data());
  z.avail_out = static_cast<uInt>(rest.size());
  // No input is left, so this yields only the final block and the checksum. They are kept apart
  // from wire, so the first stanza is delivered before the end arrives.
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  rest.resize(rest.size() - z.avail_out);
  deflateEnd(&z);
  sim::ServerSend(s_, wire);
  sim::Pump();
  EXPECT_EQ(g_packets, std::vector<std::string>{"<presence from='a'/>"});
  sim::ServerSend(s_, rest + "<presence from='b'/>");
  sim::Pump();
  // The 1 is Z_STREAM_END, which is a success code in zlib but a fault for this connection.
  EXPECT_EQ(Notices("ZLib Err 1"), 1u);
  EXPECT_TRUE(sim::SocketClosed(s_));
  EXPECT_EQ(g_packets.size(), 1u);
}

TEST_F(Transport, FailedInflateInitClosesTheConnection) {
  Session_SetCompressed(true);
  Connection_FailNextInflateInit();
  // A valid zlib header, so the failure can come only from the forced init error; -4 is
  // Z_MEM_ERROR.
  sim::ServerSend(s_, "\x78\x9c");
  sim::Pump();
  EXPECT_EQ(Notices("inflateInit2 err -4"), 1u);
  EXPECT_EQ(ZLib_Stream_Init, 1);
  EXPECT_TRUE(sim::SocketClosed(s_));
}

// The end of the stream without a close, an end tag that closes more than
// is open, or text at stream level: the stream is over, the connection is
// closed (the reconnect rule follows) and nothing after the fault is taken.
TEST_F(Transport, StreamFaultsCloseTheConnection) {
  using namespace std::string_literals;
  // The stray tags and text follow a complete stanza, so they stand at stream level. The last case
  // needs the s suffix: without it the string would end at the first zero byte and the fault would
  // be lost.
  const struct {
    std::string bytes;
    const char* shown;  // logmsg, UTF-8
  } cases[] = {
      {"<presence from='a'/></stream:stream><presence from='b'/>", "Сервер закрыл поток"},
      {"<presence from='a'/></x><presence from='b'/>", "Ошибка XML-потока"},
      {"<presence from='a'/>oops<presence from='b'/>", "Ошибка XML-потока"},
      {"<presence from='a'/>\0 \0<presence from='b'/>"s, "Ошибка XML-потока"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Connection_ResetReceive();
    // The previous case closed its socket, so each case connects anew and drops what the receive
    // side still held.
    plat::RunInWorker(create_connect);
    sim::Pump();
    s_ = Session().sock;
    sim::CompleteConnect(s_);
    sim::Pump();
    g_packets.clear();
    sim::ServerSend(s_, "<?xml version='1.0'?><stream:stream xmlns='jabber:client' id='1'>");
    sim::Pump();
    // Drops the packet of the stream header, so the check below sees only what came from the
    // faulty bytes.
    g_packets.clear();
    sim::ServerSend(s_, c.bytes);
    sim::Pump();
    EXPECT_EQ(g_packets, std::vector<std::string>{"<presence from='a'/>"});
    EXPECT_TRUE(sim::SocketClosed(s_));
    EXPECT_EQ(ANSI2UTF8(logmsg, LOGMSG_SIZE).c_str(), std::string(c.shown));
  }
}

// An element over the cap closes the connection with its cause. The
// reconnect waits for the user when a new login would download it again:
// during the login (the roster), and from the second overflow of a run on.
// The cases run in this order, in one run.
TEST_F(Transport, ReceiveBufferBound) {
  const struct {
    LoginStep state;
    const char* cause;  // logmsg's first line
    bool held;
  } cases[] = {
      {JS_ONLINE, "Элемент потока больше 16 МБ: не помещается в память.", false},
      {JS_ONLINE, "Элемент потока больше 16 МБ: не помещается в память.", true},
      {JS_LOGGED_IN, "Список контактов больше 16 МБ: не помещается в память.", true},
  };
  for (const auto& c : cases) {
    // The first case uses the connection from SetUp; later ones find -1 here, because the loop
    // ends by clearing the socket.
    if (Session().sock == -1) {
      plat::RunInWorker(create_connect);
      sim::Pump();
      s_ = Session().sock;
      ASSERT_NE(s_, -1);
      sim::CompleteConnect(s_);
      sim::Pump();
    }
    sim::ClearBoxes();
    // Lifts the hold left by the case before, so that the value checked below was set by this
    // overflow.
    Session_HoldReconnect(false);
    Session_SetLogin(c.state);
    std::string piece(1024, 'x');
    // Neither element is closed, so no packet can be cut and the bytes pile up in the receive
    // buffer.
    sim::ServerSend(s_, "<message><body>");
    sim::Pump();
    // The bound is inclusive and the opening tags come on top, so the total passes kStreamLimit
    // even in the last round; the loop stops early once the socket is closed.
    for (size_t sent = 0; sent <= kStreamLimit && !sim::SocketClosed(s_); sent += piece.size()) {
      sim::ServerSend(s_, piece);
      sim::Pump();
    }
    EXPECT_EQ(Notices("Receive buffer overflow!"), 1u);
    EXPECT_TRUE(sim::SocketClosed(s_));
    EXPECT_EQ(Connection_PendingBytes(), 0u);
    EXPECT_EQ(Session().reconnect_held, c.held) << c.cause;
    std::string shown = ANSI2UTF8(logmsg, LOGMSG_SIZE);
    EXPECT_EQ(shown.substr(0, shown.find('\n')), c.cause);
    EXPECT_EQ(shown.find("Зелёная клавиша: войти снова") != std::string::npos, c.held) << shown;
    Session_SetSock(-1);
    Connection_ResetReceive();
  }
}

TEST_F(Transport, SendQueueBound) {
  // The socket accepts nothing, so what is sent stays queued.
  sim::SetSendLimit(s_, 0);
  std::string chunk(1 << 20, 'y');
  for (int i = 0; i < 16; ++i) Send(chunk);
  // 16 pieces of 1 MiB fill the queue exactly to its bound, which is still allowed.
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(sendq_l, 16 << 20);
  Send("z");
  // The first "z" is one byte too many and closes the connection. The second checks that the
  // notice is not shown again. Neither is added, so the length stays at 16 MiB.
  Send("z");
  EXPECT_EQ(Notices("Send queue overflow!"), 1u);
  EXPECT_TRUE(sim::SocketClosed(s_));
  EXPECT_EQ(sendq_l, 16 << 20);
}

}  // namespace
