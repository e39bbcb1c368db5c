// The pop-up of incoming messages: one box at a time, whatever the burst.
// O(open boxes) a message.
#include "messaging/message_popup.h"

#include <cstdio>

#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

namespace {
char g_source;     // the address that names the pop-up's box
int g_count = 0;   // messages since the box opened
}  // namespace

void Message_Popup(const std::string& from, const char* text_utf8) {
  if (plat::OwnedMSGUp(&g_source)) {
    char text[64];
    std::snprintf(text, sizeof text, A1251("Новых сообщений: %d"), ++g_count);
    plat::ShowOwnedMSG(&g_source, 1, text);
    return;
  }
  g_count = 1;
  std::string popup = from + ": " + (text_utf8 ? text_utf8 : "");
  if (auto ansi = convUTF8_to_ANSI_STR(popup.c_str())) plat::ShowOwnedMSG(&g_source, 1, ansi->c_str());
}

void MessagePopup_Reset() { g_count = 0; }
