// The outbox: a singly linked list in submission order, oldest first, with
// a tail pointer. A confirmation walks from the head and stops at the first
// message not confirmed, since the stream delivers in order; finding the
// line of a confirmed message walks its conversation once.
#include "messaging/outbox.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/send_queue.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "core/stream_mgmt.h"
#include "messaging/history.h"
#include "messaging/message_send.h"
#include "messaging/sent_lines.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

const char kOutboxWaitingMark[] = "[ждёт] ";

namespace {

struct Entry {
  std::string to;
  std::string body;
  LogMessage* line = nullptr;  // its waiting line (not owned; checked before use)
  uint32_t track = 0;          // the line's receipt and error tracking
  bool chat_states = false;    // the peer announced chat states
  bool request_receipt = false;  // and receipts
  bool handed = false;         // given to the stream, not confirmed yet
  bool by_ack = false;         // confirmed by the server's ack, else by bytes
  uint64_t mark = 0;           // the stanza number or the byte end
  uint32_t epoch = 0;          // the stanza count's epoch of mark
  std::unique_ptr<Entry> next;
  ~Entry() {
    std::unique_ptr<Entry> n = std::move(next);
    while (n) n = std::move(n->next);
  }
};

// Under outbox_lock, a lock of its own: the contact list's lookups take the
// scheduler lock themselves, and the list is walked while they run. Taken
// before the scheduler lock, never while holding it.
std::mutex outbox_lock;
std::unique_ptr<Entry> head;
Entry* tail = nullptr;
size_t count = 0;
size_t bytes = 0;
std::atomic<bool> line_changed{false};

bool Confirmed(const Entry& e) {
  if (!e.handed) return false;
  if (e.by_ack)
    return e.epoch == SM_Epoch() &&
           static_cast<int32_t>(SM_AckedCount() - static_cast<uint32_t>(e.mark)) >= 0;
  return SendQueue_Written() >= e.mark;
}

Resource* LineOwner(const char* jid) {
  Contact* c = CList_FindContactByJID(jid);
  if (!c) return nullptr;
  Resource* r = CList_FindResourceOf(c, jid);
  return r ? r : c->resources.get();
}

// Under outbox_lock: the waiting line becomes an ordinary own line, and
// the history file gets its record (the text as typed).
void Finish(const Entry& e) {
  Contact* c = CList_FindContactByJID(e.to.c_str());
  if (!c) return;
  {
    plat::SchedLock lock;
    for (Resource* r = c->resources.get(); r; r = r->next.get()) {
      for (LogMessage* m = r->messages(); m; m = m->next.get()) {
        if (m != e.line) continue;
        size_t at = m->text.find(kOutboxWaitingMark);
        if (at != std::string::npos) m->text.erase(at, sizeof kOutboxWaitingMark - 1);
        line_changed = true;
        break;
      }
    }
  }
  // The history files' writer itself: the hook is the interface context's,
  // and this runs in the worker.
  if (WRITE_HISTORY) {
    if (auto record = Conversation_RecordText(e.body.c_str()))
      Add2History(c, Conversation_HistoryHeader(e.to.c_str(), LOG_OWN, plat::GetDateTime()),
                  *record);
  }
}

// Under the lock: a message numbered in a stanza count that has since
// started anew can never be acknowledged: it goes again. True when any does.
bool Reclaim() {
  bool any = false;
  for (Entry* e = head.get(); e; e = e->next.get()) {
    if (e->handed && e->by_ack && e->epoch != SM_Epoch()) {
      e->handed = false;
      any = true;
    }
  }
  return any;
}

// Under the lock: takes the confirmed messages off the front.
bool TakeConfirmed() {
  bool any = false;
  while (head && Confirmed(*head)) {
    Finish(*head);
    bytes -= head->body.size();
    --count;
    std::unique_ptr<Entry> rest = std::move(head->next);
    head = std::move(rest);
    any = true;
  }
  if (!head) tail = nullptr;
  return any;
}

}  // namespace

bool Outbox_Wanted() {
  if (Session().login != JS_ONLINE || SM_Enabled()) return true;
  std::lock_guard<std::mutex> lock(outbox_lock);
  return head != nullptr;
}

bool Outbox_Submit(Resource* r, std::string text, bool chat_states, bool request_receipt) {
  if (!r) return false;
  bool full;
  {
    std::lock_guard<std::mutex> lock(outbox_lock);
    full = count >= kOutboxMaxMessages || bytes + text.size() > kOutboxMaxBytes;
  }
  if (full) {
    plat::ErrorBox(1, A1251("Очередь неотправленных сообщений полна,\nсообщение не сохранено"));
    return false;
  }
  std::string jid = r->jid();
  // The waiting line goes into the conversation now, into the history file
  // only once sent.
  auto history = Conversation_History;
  Conversation_History = nullptr;
  CList_AddMessage(jid.c_str(), LOG_OWN, (kOutboxWaitingMark + text).c_str());
  Conversation_History = history;
  LogMessage* line = nullptr;
  if (Resource* owner = LineOwner(jid.c_str())) {
    plat::SchedLock lock;
    EntryExtra* x = owner->extra();
    line = x ? x->messages_tail : nullptr;
  }
  uint32_t track = line ? SentLines_Track(jid, line) : 0;
  {
    std::lock_guard<std::mutex> lock(outbox_lock);
    auto e = std::make_unique<Entry>();
    e->to = jid;
    e->body = std::move(text);
    e->line = line;
    e->track = track;
    e->chat_states = chat_states;
    e->request_receipt = request_receipt;
    bytes += e->body.size();
    ++count;
    Entry* raw = e.get();
    if (tail) tail->next = std::move(e);
    else head = std::move(e);
    tail = raw;
  }
  plat::RunInWorker(Outbox_Flush);
  return true;
}

void Outbox_Flush() {
  if (Session().login != JS_ONLINE) return;
  bool asked = false;
  for (;;) {
    std::string to;
    MessageJob job;
    {
      std::lock_guard<std::mutex> lock(outbox_lock);
      Entry* e = head.get();
      while (e && e->handed) e = e->next.get();
      if (!e) break;
      to = e->to;
      job.body = e->body;
      job.track = e->track;
      job.chat_states = e->chat_states;
      job.request_receipt = e->request_receipt;
    }
    uint64_t before = SendQueue_Accepted();
    SendMessage(to, job);
    // The send path refused it (the connection is gone): it waits on.
    if (SendQueue_Accepted() == before) break;
    std::lock_guard<std::mutex> lock(outbox_lock);
    Entry* e = head.get();
    while (e && e->handed) e = e->next.get();
    if (!e) break;
    e->handed = true;
    e->by_ack = SM_Enabled();
    e->mark = e->by_ack ? SM_OutCount() : SendQueue_Accepted();
    e->epoch = SM_Epoch();
    asked = asked || e->by_ack;
  }
  if (asked) SM_RequestAck();
  Outbox_Progress();
}

void Outbox_Progress() {
  bool any, again;
  {
    std::lock_guard<std::mutex> lock(outbox_lock);
    if (!head) return;
    again = Reclaim();
    any = TakeConfirmed();
  }
  if (again) plat::RunInWorker(Outbox_Flush);
  if (any) SMART_REDRAW();
}

void Outbox_ConnectionLost() {
  plat::RunInWorker([] {
    Outbox_Progress();
    // What a resumption will send again stays given; the rest goes again
    // after the next login.
    bool keep = SM_CanResume();
    std::lock_guard<std::mutex> lock(outbox_lock);
    for (Entry* e = head.get(); e; e = e->next.get())
      if (!(e->by_ack && keep)) e->handed = false;
  });
}

void Outbox_ResumeFailed() {
  {
    std::lock_guard<std::mutex> lock(outbox_lock);
    TakeConfirmed();
    for (Entry* e = head.get(); e; e = e->next.get())
      if (e->by_ack) e->handed = false;
  }
  SMART_REDRAW();
}

bool Outbox_TakeLineChange() { return line_changed.exchange(false); }

size_t Outbox_Count() {
  std::lock_guard<std::mutex> lock(outbox_lock);
  return count;
}

void Outbox_Reset() {
  head.reset();
  tail = nullptr;
  count = 0;
  bytes = 0;
  line_changed = false;
}
