// Logging lines into conversations: time stamps, the conference forms, the
// contact made for a new party, and the notices of presence changes.
#include "contacts/conversation_log.h"

#include <cstdio>
#include <cstring>

#include "contacts/contact_list.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/history_text.h"
#include "xml/text_codec.h"

void (*Conversation_History)(const Contact* c, const std::string& header,
                             const std::string& text_1251) = nullptr;
// The record's text: Windows-1251 with every character the code page lacks
// kept as a numeric reference. None for malformed text (its notice is
// shown).
std::optional<std::string> Conversation_RecordText(const char* text) {
  if (!convUTF8_to_ANSI_STR(text)) return std::nullopt;
  return History_EncodeText(text);
}

// The header of a history record: who wrote, hour, minute, day, month.
std::string Conversation_HistoryHeader(const char* jid, uint8_t type, const plat::DateTime& dt) {
  char when[32];
  std::snprintf(when, sizeof when, ": %02d:%02d %02d-%02d\r\n", dt.hour,
                dt.minute, dt.day, dt.month);
  std::string h = type == LOG_OWN ? My_JID : std::string(jid);
  h += when;
  return h;
}

Contact* Conversation_ContactFor(const char* jid) {
  if (!jid) return nullptr;
  if (Contact* c = CList_FindContactByJID(jid)) {
    CList_TouchStranger(c);
    return c;
  }
  const char* slash = std::strchr(jid, '/');
  std::string bare = slash ? std::string(jid, slash) : std::string(jid);
  if (clist_view_hooks.party_added) clist_view_hooks.party_added(bare.c_str());
  std::string name = bare;
  str2lower(name);
  Contact* c = CList_AddContact(bare, name.c_str(), SUBSCR_NONE, 0, 0);
  CList_AddResourceWithPresence(jid, PRES_UNAVAILABLE, nullptr);
  // Strangers are capped: the least recently active one may give way.
  CList_AdmitStranger(c);
  return c;
}

// "/me " at the start of a chat or normal text reads "* name text": the
// contact's name (its JID's local part without one), or the user's own.
static std::string MeName(const char* jid, uint8_t type, const Contact* c) {
  std::string j = type == LOG_OWN ? My_JID : std::string(jid);
  if (type != LOG_OWN && c && !c->display_name.empty() && !(c->display_name == c->bare_jid))
    return c->display_name.str();
  j = j.substr(0, j.find('/'));
  size_t at = j.find('@');
  return at == std::string::npos ? j : j.substr(0, at);
}

void CList_AddMessage(const char* jid, uint8_t type, const char* text) {
  CList_AddMessageWith(jid, type, text, LogOptions{});
}

LogMessage* CList_AddMessageWith(const char* jid, uint8_t type, const char* text,
                                 const LogOptions& o) {
  if (!jid) return nullptr;
  if (!text) text = "";
  plat::DateTime dt = o.when ? *o.when : plat::GetDateTime();

  Contact* c = CList_FindContactByJID(jid);
  if (!c) return nullptr;

  Resource* r = nullptr;
  if (IsRoom(*c) && (type == LOG_GROUPCHAT || type == LOG_SUBJECT))
    r = c->resources.get();
  else
    r = CList_FindResourceOf(c, jid);
  if (!r) r = c->resources.get();
  if (!r) return nullptr;

  // A status notice never starts a conversation (a room's line aside).
  if (type == LOG_STATUS && !r->messages() && r->kind != ENTRY_ROOM) return nullptr;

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
  } else if ((type == LOG_CHAT || type == LOG_NORMAL || type == LOG_OWN) &&
             std::strncmp(text, "/me ", 4) == 0) {
    m->text += "* " + MeName(jid, type, c) + (text + 3);
  } else {
    m->text += text;
  }

  LogMessage* added = m.get();
  {
    plat::SchedLock lock;
    if (type != LOG_OWN && type != LOG_STATUS) CList_SetUnread(r, r->unread + 1);
    // O(1): the tail is kept; a log filled without it is walked once.
    EntryExtra& log = r->Extra();
    LogMessage* last = log.messages_tail;
    if (!log.messages) last = nullptr;
    else if (!last)
      for (last = log.messages.get(); last->next; last = last->next.get()) {}
    if (last) last->next = std::move(m);
    else log.messages = std::move(m);
    log.messages_tail = added;
    log.message_count++;
    // The oldest lines give way (the history file has them), but not in a
    // conversation that a window shows: its lines are numbered there. It is
    // cut to size at its first line after the window let go.
    if (log.message_count > CLIST_LINES_MAX && !(CList_EntryHeld && CList_EntryHeld(r))) {
      while (log.message_count > CLIST_LINES_MAX) {
        std::unique_ptr<LogMessage> first = std::move(log.messages);
        log.messages = std::move(first->next);
        log.message_count--;
        log.dropped++;
      }
      if (r->unread > static_cast<int32_t>(log.message_count))
        CList_SetUnread(r, static_cast<int32_t>(log.message_count));
    }
  }

  // History, from the text as received (not the composed line).
  bool room = r->kind == ENTRY_ROOM;
  if (Conversation_History && ((WRITE_HISTORY && !room) || (WRITE_MUC_HISTORY && room))) {
    if (auto record = Conversation_RecordText(text))
      Conversation_History(c, Conversation_HistoryHeader(jid, type, dt), *record);
  }
  return added;
}

bool Conversation_Holds(const char* jid, const LogMessage* line) {
  Contact* c = jid ? CList_FindContactByJID(jid) : nullptr;
  if (!c || !line) return false;
  for (Resource* r = c->resources.get(); r; r = r->next.get())
    for (LogMessage* m = r->messages(); m; m = m->next.get())
      if (m == line) return true;
  return false;
}

void Conversation_Correct(const char* jid, LogMessage* line, const char* text) {
  if (!jid || !line || !text) return;
  Contact* c = CList_FindContactByJID(jid);
  if (!c) return;
  const std::string& old = line->text;
  // The stamp "[hh:mm] " and, in a room, "nick: " stay.
  size_t keep = old.size() >= 8 && old[0] == '[' && old[6] == ']' ? 8 : 0;
  if (line->type == LOG_GROUPCHAT && line->author) {
    std::string who = *line->author + ": ";
    if (old.compare(keep, who.size(), who) == 0) keep += who.size();
  }
  std::string fresh = old.substr(0, keep) + text + " (испр.)";
  {
    plat::SchedLock lock;
    line->text = std::move(fresh);
  }
  bool room = line->type == LOG_GROUPCHAT;
  if (Conversation_History && ((WRITE_HISTORY && !room) || (WRITE_MUC_HISTORY && room))) {
    std::string marked = std::string("[исправлено] ") + text;
    if (auto record = Conversation_RecordText(marked.c_str()))
      Conversation_History(c, Conversation_HistoryHeader(jid, line->type, plat::GetDateTime()),
                           *record);
  }
}

void Conversation_Clear(Resource* r) {
  if (!r) return;
  std::unique_ptr<LogMessage> old;
  {
    plat::SchedLock lock;
    if (EntryExtra* x = r->extra()) {
      old = std::move(x->messages);
      x->messages_tail = nullptr;
      x->message_count = 0;
      x->dropped = 0;
      r->TrimExtra();
    }
    CList_SetUnread(r, 0);
  }
  KillMsgList(std::move(old));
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

void CList_LogStatusChange(Resource* r, uint8_t presence, const char* text) {
  if (!r) return;
  // Knowing r, the dropped status line is settled here without the lookups.
  if (presence < PRES_SUBSCRIBE &&
      (!text || (!r->messages() && r->kind != ENTRY_ROOM)))
    return;
  CList_AddSystemMessage(r->jid().c_str(), presence, text);
}

void CList_Ch_Status(Resource* r, uint8_t presence, const char* status_text) {
  if (!r) return;
  const char* text = CList_SetStatus(r, presence, status_text);
  CList_AddSystemMessage(r->jid().c_str(), presence, text);
}

void CList_MakeAllResourcesOFFLINE(Contact* c) {
  if (!c) return;
  for (Resource* r = c->resources.get(); r; r = r->next.get())
    CList_Ch_Status(r, PRES_UNAVAILABLE, nullptr);
}

Resource* CList_SetPresenceAndLog(const char* jid, uint8_t presence, const char* status_text) {
  Resource* r = CList_AddResourceWithPresence(jid, presence, status_text);
  if (r) CList_LogStatusChange(r, presence, r->status_text ? r->status_text->c_str() : nullptr);
  return r;
}
