// Errors answering the user's messages. Only an error that names one of the
// user's recent lines (its id, from the line's addressee) or one of the
// user's recent messages to a room in the list is taken; any other error message is left to the
// ordinary handling, as before.
#include "messaging/message_errors.h"

#include <cstring>

#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/session_hooks.h"
#include "messaging/sent_lines.h"
#include "platform/platform.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

const char kNsStanzas[] = "urn:ietf:params:xml:ns:xmpp-stanzas";

struct Words {
  const char* condition;
  const char* text;
};
constexpr Words kWords[] = {
    {"service-unavailable", "получатель недоступен"},
    {"recipient-unavailable", "получатель недоступен"},
    {"item-not-found", "адрес не найден"},
    {"remote-server-not-found", "сервер получателя не найден"},
    {"remote-server-timeout", "сервер получателя не отвечает"},
    {"forbidden", "запрещено"},
    {"not-allowed", "не разрешено"},
    {"not-acceptable", "не принято"},
    {"not-authorized", "нет прав"},
    {"feature-not-implemented", "не поддерживается"},
    {"policy-violation", "нарушение правил сервера"},
    {"resource-constraint", "сервер перегружен"},
    {"jid-malformed", "неверный адрес"},
    {"bad-request", "неверный запрос"},
    {"internal-server-error", "ошибка сервера"},
    {"gone", "адрес больше не существует"},
    {"registration-required", "нужна регистрация"},
};

// The room whose line the JID names (its bare part), or none.
Contact* RoomOf(const char* from) {
  Contact* c = CList_FindContactByJID(from);
  if (!c) return nullptr;
  for (Resource* r = c->resources.get(); r; r = r->next.get())
    if (r->kind == ENTRY_ROOM) return c;
  return nullptr;
}

void Box(const std::string& utf8) {
  if (auto ansi = convUTF8_to_ANSI_STR(utf8.c_str())) plat::ErrorBox(1, ansi->c_str());
}

}  // namespace

std::string Message_ErrorWords(const XMLNode* error) {
  std::string words;
  const char* text = nullptr;
  for (const XMLNode* c = error ? error->subnode.get() : nullptr; c; c = c->next.get()) {
    if (c->name == "text") {
      text = XML_Text(c);
      continue;
    }
    const char* ns = XML_Attr(c, "xmlns");
    if (!words.empty() || !ns || std::strcmp(ns, kNsStanzas) != 0) continue;
    words = c->name.str();
    for (const Words& w : kWords)
      if (c->name == w.condition) words = w.text;
  }
  if (words.empty()) words = "ошибка";
  if (text && *text) words += std::string(" (") + text + ")";
  return words;
}

bool Message_TakeError(const XMLNode* msg, const char* from_attr) {
  const char* type = XML_Attr(msg, "type");
  if (!from_attr || !type || std::strcmp(type, "error") != 0) return false;
  std::string words = Message_ErrorWords(XML_Get_Child_Node_By_Name(msg, "error"));
  if (SentLines_Mark(from_attr, XML_Attr(msg, "id"), MARK_FAILED, words)) {
    Box("Не доставлено: " + words);
    SMART_REDRAW();
    return true;
  }
  // A room's refusal of one of the user's room messages; the room's
  // answers to the composing notices stay unseen, as before.
  Contact* room = RoomOf(from_attr);
  if (room && SentLines_IsRoomMessage(from_attr, XML_Attr(msg, "id"))) {
    std::string line = "Ошибка: " + words;
    CList_AddMessage(room->bare_jid.c_str(), LOG_SYSTEM, line.c_str());
    Box(line);
    SMART_REDRAW();
    return true;
  }
  return false;
}
