// Logging lines into conversations: time stamps, the conference forms, the
// contact made for an unknown sender, and the notices of presence changes.
#include <cstdio>
#include <cstring>

#include "contacts/contact_list.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "xml/text_codec.h"

// The header of a history record: who wrote, hour, minute, day, month.
[[maybe_unused]] static std::string HistoryHeader(const char* jid,
                                                  uint8_t type,
                                                  const plat::DateTime& dt) {
  char when[32];
  std::snprintf(when, sizeof when, ": %02d:%02d %02d-%02d\r\n", dt.hour,
                dt.minute, dt.day, dt.month);
  std::string h = type == LOG_OWN ? My_JID : std::string(jid);
  h += when;
  return h;
}

// A contact for a party that is not in the list yet, found again by jid.
static Contact* MakeContactFor(const char* jid) {
  const char* slash = std::strchr(jid, '/');
  std::string bare = slash ? std::string(jid, slash) : std::string(jid);
  if (auto ansi = convUTF8_to_ANSI_STR(bare.c_str()))
    plat::ShowMSG(1, ansi->c_str());
  std::string name = bare;
  str2lower(name);
  Contact* c = CList_AddContact(bare, name.c_str(), SUBSCR_NONE, 0, 0);
  CList_AddResourceWithPresence(jid, PRES_UNAVAILABLE, nullptr);
  return c;
}

void CList_AddMessage(const char* jid, uint8_t type, const char* text) {
  if (!jid) return;
  if (!text) text = "";
  plat::DateTime dt = plat::GetDateTime();

  Contact* c = CList_FindContactByJID(jid);
  if (!c) c = MakeContactFor(jid);

  Resource* r = nullptr;
  if ((c->group_id & 0x80) && (type == LOG_GROUPCHAT || type == LOG_SUBJECT))
    r = c->resources.get();
  else
    r = CList_FindResourceOf(c, jid);
  if (!r) r = c->resources.get();
  if (!r) return;

  // A status notice never starts a conversation (a room's line aside).
  if (type == LOG_STATUS && !r->messages && r->kind != ENTRY_ROOM) return;

  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d] ", dt.hour, dt.minute);
  const char* nick = Get_Resource_Name_By_FullJID(jid);
  if (!nick) nick = "";

  auto m = std::make_unique<LogMessage>();
  m->type = type;
  m->text = stamp;
  if (type == LOG_GROUPCHAT) {
    m->author = nick;
    if (std::strncmp(text, "/me ", 4) == 0) {
      m->text += '*';
      m->text += nick;
      m->text += text + 3;
    } else {
      m->text += nick;
      m->text += ": ";
      m->text += text;
    }
  } else if (type == LOG_SUBJECT) {
    m->author = nick;
    m->text += nick;
    m->text += " has set the subject: ";
    m->text += text;
  } else {
    m->text += text;
  }

  {
    plat::SchedLock lock;
    if (type != LOG_OWN && type != LOG_STATUS) r->unread++;
    std::unique_ptr<LogMessage>* tail = &r->messages;
    while (*tail) tail = &(*tail)->next;
    *tail = std::move(m);
    r->message_count++;
  }

  // The history file is written here, from text as received, once the
  // history module exists: the header is HistoryHeader(jid, type, dt).
}

void CList_AddSystemMessage(const char* jid, uint8_t presence,
                            const char* text) {
  if (presence < PRES_SUBSCRIBE) {
    if (text) CList_AddMessage(jid, LOG_STATUS, text);
  } else if (presence == PRES_SUBSCRIBED) {
    CList_AddMessage(jid, LOG_SYSTEM, "Authorization was granted");
  } else if (presence == PRES_UNSUBSCRIBED) {
    CList_AddMessage(jid, LOG_SYSTEM, "Authorization was removed!");
  }
}
