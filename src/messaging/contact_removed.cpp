// The contact list's removal hook (CList_ContactRemoved): the editor and
// the chat window on an entry of the removed contact close before its
// records are freed. Interface context; constant time.
#include "contacts/contact_list.h"
#include "messaging/chat_window.h"
#include "messaging/messages.h"
#include "platform/platform.h"

void Messaging_ContactRemoved(const Contact* gone) {
  if (!gone || !Resource_Ex || Resource_Ex->contact != gone) return;
  Messaging_CloseConversation();
}

void Messaging_CloseConversation() {
  // The editor first: its closing still reads the entry (the cancelled
  // composing notice goes to it).
  if (edmessage_id) plat::CloseScreen(edmessage_id);
  if (Message_gui_ID) {
    plat::CloseScreen(Message_gui_ID);
    Message_gui_ID = 0;
  }
  Resource_Ex = nullptr;
}
