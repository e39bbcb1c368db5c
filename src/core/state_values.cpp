/*
 * Gives a snapshot of the session's state as pairs of name and text, with the status text
 * converted to UTF-8 and kept on one line.
 */
#include "core/state_values.h"

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "ui/main_screen.h"
#include "xml/text_codec.h"

std::vector<std::pair<std::string, std::string>> Session_StateValues() {
  std::string log;
  {
    // Held only while the text is converted, since the worker writes logmsg under this lock.
    plat::SchedLock lock;
    log = ANSI2UTF8(logmsg, LOGMSG_SIZE);
  }
  std::string shown;
  for (char c : log) {
    if (c == '\n')
      shown += "\\n";
    else
      shown += c;
  }
  return {
      {"connect_state", std::to_string(connect_state)},
      {"Jabber_state", std::to_string(Jabber_state)},
      {"sock", std::to_string(sock)},
      {"My_Presence", std::to_string(My_Presence)},
      {"NContacts", std::to_string(NContacts)},
      {"unread", std::to_string(CList_GetUnreadMessages())},
      {"logmsg", shown},
  };
}
