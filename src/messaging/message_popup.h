// The pop-up of incoming messages: one box at a time. Interface context.
#pragma once

#include <string>

// Shows "from: text" (UTF-8 in, the notice in Windows-1251), or, while the
// pop-up of an earlier message is still up, replaces its text with the
// number of messages that came since it opened ("Новых сообщений: %d").
void Message_Popup(const std::string& from, const char* text_utf8);
void MessagePopup_Reset();  // tests
