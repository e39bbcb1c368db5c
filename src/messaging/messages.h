// Messaging: message stanzas, history files, the chat window and the
// message editor. What the layers above call.
#pragma once

#include <string>

struct XMLNode;
struct Resource;
struct Contact;

extern int Message_gui_ID;  // the open chat window, or 0

// The handler of every "message" element (interface context).
void Process_Incoming_Message(XMLNode* msg);
// Fills the "message" element row.
void Messages_Register();
// Opens the message editor for an entry (initial UTF-8 text may be null).
void Init_Message(Resource* r, const char* init_text);
// Opens the chat window for an entry; nothing for null.
void Display_Message_List(Resource* r);
// The contact list's placeholder hook (CList_EntryReplaced): the window and
// the editor follow the entry that replaced the one they use.
void Messaging_EntryReplaced(Resource* gone, Resource* replacement);
// The contact list's removal hook (CList_ContactRemoved): the editor and the
// chat window on an entry of the removed contact close.
void Messaging_ContactRemoved(const Contact* gone);
// The editor and the chat window close and let go of their entry (before
// the list is released at the end of the run).
void Messaging_CloseConversation();
// The contact list's holder hook (CList_EntryHeld): the open window's or
// editor's entry.
bool Messaging_EntryHeld(const Resource* r);
// The history hook of the conversation log (Conversation_History), in the
// interface context: builds the record (separator, header, text) and hands
// its writing to the worker context. header and text stay the caller's.
void Add2History(const Contact* c, const std::string& header, const std::string& text_1251);
// Every global of the module back to its start state (tests).
void Messaging_Reset();
