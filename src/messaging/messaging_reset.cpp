// The module's reset for tests: every messaging global to its start state.
#include "messaging/chat_states.h"
#include "messaging/chat_window.h"
#include "messaging/history.h"
#include "messaging/message_popup.h"
#include "messaging/invitations.h"
#include "messaging/message_forms.h"
#include "messaging/message_send.h"
#include "messaging/messages.h"
#include "messaging/outbox.h"
#include "messaging/sent_lines.h"

void Messaging_Reset() {
  m_num = 0;
  ChatWindow_Reset();
  Editor_Reset();
  Templates_Reset();
  MessagePopup_Reset();
  History_Reset();
  SentLines_Reset();
  ChatStates_Reset();
  MessageForms_Reset();
  Invitations_Reset();
  Outbox_Reset();
}
