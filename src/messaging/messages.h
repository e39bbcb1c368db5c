// Message stanzas in and out, and the chat window's entry points used by
// the main screen.
#pragma once

struct XMLNode;
struct Resource;

extern int Message_gui_ID;  // the open chat window, or 0

void Process_Incoming_Message(XMLNode* msg);
// Opens the message editor for an entry (initial text may be null).
void Init_Message(Resource* r, const char* init_text);
// Opens the chat window for an entry.
void Display_Message_List(Resource* r);
