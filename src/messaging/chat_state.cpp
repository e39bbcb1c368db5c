// State of the chat window shared with the main task.
#include "messaging/messages.h"

int Message_gui_ID = 0;
