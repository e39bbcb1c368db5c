// Outgoing message stanzas. The numbered forms run in the worker context
// (m_num is touched there only, so the numbers of a run are consecutive in
// the order the jobs run); every value goes through the stanza writer.
#include "messaging/message_send.h"

#include <cstring>

#include "contacts/contact_list.h"
#include "core/send_queue.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "messaging/sent_lines.h"
#include "platform/platform.h"
#include "xml/stanza.h"

int32_t m_num = 0;

namespace {

std::string Num(int32_t n) { return "Tavik_" + std::to_string(n); }

}  // namespace

void SendMessage(const std::string& to, const MessageJob& job) {
  std::string id = Num(m_num);
  std::string added;
  if (job.chat_states) added += "<active xmlns='http://jabber.org/protocol/chatstates'/>";
  if (job.request_receipt) added += "<request xmlns='urn:xmpp:receipts'/>";
  if (job.track) SentLines_SetId(job.track, id);
  if (job.is_groupchat) SentLines_RoomMessage(to, id);
  SendAnswer(StanzaText(
      "<message to='%s' id='%s' type='%s'><body>%s</body><x xmlns='jabber:x:event'></x>%s</message>",
      {to, id, job.is_groupchat ? "groupchat" : "chat", job.body, Raw(added)}));
  m_num++;
}

void SendChatState(const std::string& to, const char* state) {
  SendAnswer(StanzaText(
      "<message to='%s' type='chat'><%s xmlns='http://jabber.org/protocol/chatstates'/></message>",
      {to, Raw(state)}));
}

void SendReceipt(const char* to, const char* id) {
  std::string text = StanzaText(
      "<message to='%s'><received xmlns='urn:xmpp:receipts' id='%s'/></message>", {to, id});
  plat::RunInWorker([t = std::move(text)]() mutable { _sendandfree(std::move(t)); });
}

// Composing notices are for an online session only: never queued, and
// never written into a login under way.
void SendComposing(const std::string& to) {
  if (!COMPOSING_EVENTS || Session().login != JS_ONLINE) return;
  std::string id = Num(m_num);
  SendAnswer(StanzaText(
      "<message to='%s' id='%s'><x xmlns='jabber:x:event'><composing/><id>%s</id></x></message>",
      {to, id, id}));
  m_num++;
}

void CancelComposing(const std::string& to) {
  if (!COMPOSING_EVENTS || Session().login != JS_ONLINE) return;
  std::string id = Num(m_num - 1);
  SendAnswer(StanzaText(
      "<message to='%s' id='%s'><x xmlns='jabber:x:event'><id>%s</id></x></message>",
      {to, id, id}));
  m_num++;
}

void SendDeliveryReport(const char* to, const char* id) {
  // The whole text, both values escaped: nothing is cut.
  std::string text = StanzaText(
      "<message to='%s'><x xmlns='jabber:x:event'><id>%s</id><delivered/></x></message>",
      {to, id});
  plat::RunInWorker([t = std::move(text)]() mutable { _sendandfree(std::move(t)); });
}

uint8_t Get_Message_Type(const char* type) {
  if (!type) return LOG_NORMAL;
  if (std::strcmp(type, "chat") == 0) return LOG_CHAT;
  if (std::strcmp(type, "groupchat") == 0) return LOG_GROUPCHAT;
  return LOG_NORMAL;
}
