// Outgoing message stanzas: the chat or conference message, the composing
// notice and its cancellation, and the delivery report. The three numbered
// forms run in the worker context, where m_num is read and advanced.
#pragma once

#include <cstdint>
#include <string>

// The number of the next outgoing stanza ("Tavik_%d"); never reset in a run.
extern int32_t m_num;

// One message handed from the editor to SendMessage. body is the text as
// typed (UTF-8); the stanza writer escapes it.
struct MessageJob {
  uint8_t is_groupchat = 0;  // 1: to a room's own line
  std::string body;
  // Added for peers that announce them: the receipt request and the
  // "active" chat state; the design's form is sent without both.
  bool request_receipt = false;
  bool chat_states = false;
  uint32_t track = 0;  // SentLines token of the own line, 0 for none
};

// Worker context. Sends the message and advances m_num.
void SendMessage(const std::string& to, const MessageJob& job);
// Worker context. With COMPOSING_EVENTS on, the composing notice (and the
// counter advances); otherwise nothing.
void SendComposing(const std::string& to);
// Worker context. With COMPOSING_EVENTS on, cancels the stanza numbered
// m_num - 1 (the notice when nothing went out since); otherwise nothing.
void CancelComposing(const std::string& to);
// The delivery report for message id from `to`: queued for the worker.
// Interface context; takes no number.
void SendDeliveryReport(const char* to, const char* id);
// Worker context. A standalone chat state ("composing", "paused",
// "active") to a peer that announces chat states; takes no number.
void SendChatState(const std::string& to, const char* state);
// The receipt for message id from `to`: queued for the worker. Interface
// context; takes no number.
void SendReceipt(const char* to, const char* id);
// LOG_CHAT for "chat", LOG_GROUPCHAT for "groupchat", else LOG_NORMAL
// (exact, case-sensitive; null gives LOG_NORMAL).
uint8_t Get_Message_Type(const char* type);
