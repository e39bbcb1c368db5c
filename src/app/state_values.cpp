/*
 * Builds a snapshot of the session as text pairs: the connection and login states, the protection
 * in use, the own presence, the contact and unread counts, and what the screen shows. The log text
 * is read and converted to UTF-8 under the scheduler lock; its line breaks are escaped after the
 * release, and the remaining values are then read one by one.
 */
#include "app/state_values.h"

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/plaintext_consent.h"
#include "core/sasl.h"
#include "core/session_state.h"
#include "core/stream_mgmt.h"
#include "core/tls_session.h"
#include "messaging/outbox.h"
#include "platform/platform.h"
#include "ui/main_screen.h"
#include "xml/text_codec.h"

std::vector<std::pair<std::string, std::string>> Session_StateValues() {
  std::string log;
  {
    plat::SchedLock lock;
    log = ANSI2UTF8(logmsg, LOGMSG_SIZE);
  }
  std::string shown;
  // A line break becomes a backslash and an n, which keeps the log on one line: "a", a break and
  // "b" come out as a\nb.
  for (char c : log) {
    if (c == '\n')
      shown += "\\n";
    else
      shown += c;
  }
  // The entry under the main screen's cursor (at its last drawing), and the
  // header of the top screen, so that scripts can address lines and screens.
  std::string cursor = ActiveContact ? ActiveContact->jid() : std::string();
  std::string title_1251 = plat::TopScreenTitle();
  std::string title = ANSI2UTF8(title_1251, 2 * title_1251.size() + 1);
  return {
      {"connect_state", std::to_string(StateNumber(Session().link))},
      {"Jabber_state", std::to_string(StateNumber(Session().login))},
      {"sock", std::to_string(Session().sock.load())},
      {"encrypted", std::to_string(Session().encrypted ? 1 : 0)},
      {"plaintext", std::to_string(Session().plaintext ? 1 : 0)},
      {"mechanism", SASL_MechanismName()},
      {"channel_binding", SASL_ChannelBindingType()},
      {"My_Presence", std::to_string(My_Presence.load())},
      {"NContacts", std::to_string(NContacts)},
      {"unread", std::to_string(CList_GetUnreadMessages())},
      {"logmsg", shown},
      {"cursor", cursor},
      {"title", title},
      {"outbox", std::to_string(Outbox_Count())},
      {"stream_mgmt", std::to_string(SM_Enabled() ? 1 : 0)},
  };
}
