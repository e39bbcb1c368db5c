// Incoming message stanzas. Messages are not handled yet: until the
// messaging module is built they are dropped unread.
#include "messaging/messages.h"

void Process_Incoming_Message(XMLNode*) {}
