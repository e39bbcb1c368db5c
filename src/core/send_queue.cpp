// The send queue, the one way bytes go out: texts are counted, wrapped in
// deflate stored blocks while compression is on, queued and written at most
// 1024 bytes at a time until the socket would block; the buffer-free event
// resumes the writing.
//
// The queue keeps a read offset instead of moving its rest to the front
// after every write; the written front is dropped only when it is at least
// half the buffer, so queueing and writing cost linear time.
#include <string>

#include "core/send_queue.h"

#include "core/session_hooks.h"
#include "core/session_state.h"
#include "platform/platform.h"

std::atomic<int> sendq_l{0};
std::atomic<int> out_bytes_count{0};

namespace {

constexpr int kChunk = 1024;
constexpr size_t kStoredMax = 65535;  // the most one stored block can hold
constexpr size_t kQueueLimit = kStreamLimit;

std::string sendq;     // queued bytes from sendq_head on
size_t sendq_head = 0;
bool sendq_live = false;  // a queue exists (the firmware's non-null pointer)
bool sendq_overflowed = false;  // reported once; the close is under way
uint64_t accepted_total = 0;    // bytes ever appended to the queue
uint64_t written_total = 0;     // bytes ever written to the socket

void SyncLength() { sendq_l = static_cast<int>(sendq.size() - sendq_head); }

void DropWritten(size_t k) {
  sendq_head += k;
  if (sendq_head == sendq.size()) {
    sendq.clear();
    sendq_head = 0;
  } else if (sendq_head >= sendq.size() / 2) {
    sendq.erase(0, sendq_head);
    sendq_head = 0;
  }
  SyncLength();
}

void Notice(const char* text) {
  plat::SchedLock lock;
  plat::ShowMSG(1, text);
}

}  // namespace

bool SendQueueHasData() { return sendq_live; }

void ClearSendQ() {
  // What was never written is forgotten: the accepted count comes back to
  // the written one, so no text dropped here ever looks written.
  accepted_total = written_total;
  std::string().swap(sendq);
  sendq_head = 0;
  sendq_live = false;
  sendq_overflowed = false;
  sendq_l = 0;
}

void bsend(int length, const char* data) {
  if (Session().link < CS_CONNECTING) return;
  if (data) {
    if (sendq_overflowed) return;
    if (sendq.size() - sendq_head + static_cast<size_t>(length) > kQueueLimit) {
      // The server has stopped reading: give the connection up.
      sendq_overflowed = true;
      Notice("Send queue overflow!");
      end_socket();
      return;
    }
    bool pending = sendq_live;
    sendq.append(data, static_cast<size_t>(length));
    accepted_total += static_cast<uint64_t>(length);
    sendq_live = true;
    SyncLength();
    if (pending) return;  // a buffer-free event will resume the writing
  }
  while (sendq_l > 0) {
    int chunk = sendq_l < kChunk ? sendq_l.load() : kChunk;
    int k = plat::SocketSend(Session().sock, sendq.data() + sendq_head, chunk);
    if (k < 0) {
      int err = plat::SocketLastError();
      if (err == plat::SOCK_ERR_WOULDBLOCK || err == plat::SOCK_ERR_WOULDBLOCK2) break;
      Notice("Send error!");
      end_socket();
      return;  // the queue goes when the close completes
    }
    DropWritten(static_cast<size_t>(k));
    written_total += static_cast<uint64_t>(k);
    if (k < chunk) break;
  }
  if (sendq_l == 0) ClearSendQ();
  // Whoever waits for bytes to leave may look again.
  if (session_hooks.sent_progress) session_hooks.sent_progress();
}

bool (*SendQueue_Tracker)(std::string_view text) = nullptr;

uint64_t SendQueue_Accepted() { return accepted_total; }
uint64_t SendQueue_Written() { return written_total; }

void SendAnswer(const char* text) {
  const uint64_t before = accepted_total;
  SendNonza(text);
  // Only a text the queue took counts as sent: one refused while the
  // connection goes stays its sender's to send again (the outbox does).
  if (SendQueue_Tracker && accepted_total != before) SendQueue_Tracker(text);
}

void SendNonza(const char* text) {
  std::string_view rest(text);
  if (!Session().compressed) {
    out_bytes_count += static_cast<int>(rest.size());
    bsend(static_cast<int>(rest.size()), rest.data());
    return;
  }
  // One stored block per 65535 bytes: not final, type 0, then LEN and its
  // one's complement, low byte first.
  do {
    size_t len = rest.size() < kStoredMax ? rest.size() : kStoredMax;
    const char header[5] = {0, static_cast<char>(len & 0xFF), static_cast<char>(len >> 8),
                            static_cast<char>(~len & 0xFF), static_cast<char>((~len >> 8) & 0xFF)};
    out_bytes_count += static_cast<int>(len) + 5;
    bsend(5, header);
    bsend(static_cast<int>(len), rest.data());
    rest.remove_prefix(len);
  } while (!rest.empty());
}

void SendAnswer(const std::string& text) { SendAnswer(text.c_str()); }

void _sendandfree(std::string text) { SendAnswer(text.c_str()); }

void SendQueue_Reset() {
  ClearSendQ();
  accepted_total = 0;
  written_total = 0;
  SendQueue_Tracker = nullptr;
  out_bytes_count = 0;
}
