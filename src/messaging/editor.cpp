// The message editor: an input dialog with one text field over the chat
// window (or the main screen). Opening sends a composing notice; the green
// key sends the text; any other way of closing cancels the notice.
// Interface context; the stanzas go out from the worker context.
#include <cstring>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/settings.h"
#include "messaging/chat_window.h"
#include "messaging/message_send.h"
#include "messaging/messages.h"
#include "messaging/outbox.h"
#include "messaging/sent_lines.h"
#include "platform/platform.h"
#include "queries/caps.h"
#include "ui/alerts.h"
#include "xml/ansi_literal.h"

int edmessage_id = 0;
std::optional<plat::WSHDR> ws_eddata;
int Terminate = 0;
uint8_t Mess_was_sent = 0;

namespace {

const char kNsChatStates[] = "http://jabber.org/protocol/chatstates";
// Decided when the editor opens, so that its closing speaks the same way:
// a peer that announces chat states gets them in place of the composing
// events. Never a room.
bool g_chat_states = false;

bool PeerHas(const Resource* r, const char* feature) {
  return r->kind != ENTRY_ROOM && Caps_PeerHas(r->jid().c_str(), feature);
}

void CopyField(int dlg) {
  if (ws_eddata) plat::wstrcpy(*ws_eddata, plat::GetDialogField(dlg, 0));
}

// The hook's sending step, once the green key closed the editor.
void SendText() {
  Terminate = 0;
  Resource* r = Resource_Ex;
  if (!ws_eddata || !r) return;
  if (ws_eddata->s.empty()) {
    plat::ErrorBox(1, A1251("Нельзя послать пустое сообщение"));
    return;
  }
  // The whole text: a character of three UTF-8 bytes is never cut.
  std::string text = plat::ws_2utf8(*ws_eddata, ws_eddata->s.size() * 3 + 1);
  const bool room = r->kind == ENTRY_ROOM;
  if (!room && Outbox_Wanted()) {
    // Kept until the stream takes it; shown as waiting meanwhile.
    Outbox_Submit(r, std::move(text), g_chat_states, PeerHas(r, "urn:xmpp:receipts"));
    plat::RedrawTop();
    Mess_was_sent = 1;
    return;
  }
  uint32_t track = 0;
  if (!room) {
    CList_AddMessage(r->jid().c_str(), LOG_OWN, text.c_str());
    if (const EntryExtra* e = r->extra(); e && e->messages_tail)
      track = SentLines_Track(r->jid(), e->messages_tail);
  }
  if (room && text.compare(0, 5, "/part") == 0) {
    // The room of the open conversation, which is where the text was typed.
    if (Contact* c = CList_ContactOfEntry(r)) {
      Leave_Conference(c->bare_jid.c_str());
      CList_MakeAllResourcesOFFLINE(c);
    }
    Mess_was_sent = 1;
    return;
  }
  MessageJob job;
  job.is_groupchat = room ? 1 : 0;
  job.body = std::move(text);
  job.track = track;
  job.chat_states = !room && g_chat_states;
  job.request_receipt = PeerHas(r, "urn:xmpp:receipts");
  plat::RunInWorker([to = r->jid(), job = std::move(job)] { SendMessage(to, job); });
  plat::RedrawTop();
  Mess_was_sent = 1;
}

}  // namespace

void Init_Message(Resource* r, const char* init_text) {
  if (!r) return;
  Resource_Ex = r;
  g_chat_states = PeerHas(r, kNsChatStates);
  if (g_chat_states)
    plat::RunInWorker([to = r->jid()] { SendChatState(to, "composing"); });
  else
    plat::RunInWorker([to = r->jid()] { SendComposing(to); });

  plat::DialogDesc desc;
  desc.onkey = inp_onkey;
  desc.hook = inp_ghook;
  desc.onreturn = inp_locret;
  desc.softkeys = {{plat::SK_LEFT, A1251("Выбор"), 0}, {plat::SK_RIGHT, A1251("Назад"), 0}};
  desc.rc = plat::patch_input();
  desc.font = plat::FONT_MEDIUM;
  desc.header_rc = plat::patch_header();
  desc.header_1251 = A1251("Новое...");

  ws_eddata = plat::AllocWS(kEditorChars);
  if (init_text) plat::utf8_2ws(*ws_eddata, init_text, kEditorChars);
  Terminate = 0;
  Mess_was_sent = 0;

  plat::DialogField field;
  field.kind = plat::FIELD_TEXT;
  field.flags = plat::FIELD_FLAGS;
  field.text = *ws_eddata;
  field.maxlen = static_cast<int>(kEditorChars);
  edmessage_id = plat::CreateInputDialog(desc, {field});
}

int inp_onkey(int dlg, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return 0;
  if (ev.code == plat::GREEN_BUTTON) {
    // The field is read here: once closed, the dialog has no field left.
    CopyField(dlg);
    Terminate = 1;
    Play(sndMsgSend);
    return 1;
  }
  if (ev.code == plat::SK_LEFT) {
    DispSelectMenu();
    return 0;
  }
  return 0;
}

void inp_ghook(int dlg, int cmd) {
  if (cmd == plat::DLG_HOOK_BEFORE_DRAW) {
    CopyField(dlg);
    plat::SetDialogSoftKey(dlg, {plat::SK_LEFT, A1251("Меню"), 0});
  }
  if (cmd == plat::DLG_HOOK_FOCUSED) plat::IdleTimerOff();
  if (Terminate) SendText();
  if (cmd == plat::DLG_HOOK_DESTROYED) {
    const bool typed = ws_eddata && !ws_eddata->s.empty();
    ws_eddata.reset();
    if (!Mess_was_sent && Resource_Ex) {
      if (g_chat_states)
        plat::RunInWorker([to = Resource_Ex->jid(), typed] {
          SendChatState(to, typed ? "paused" : "active");
        });
      else
        plat::RunInWorker([to = Resource_Ex->jid()] { CancelComposing(to); });
    }
    Mess_was_sent = 0;
    if (edmessage_id == dlg) edmessage_id = 0;
  }
}

void inp_locret(int) {}

void Editor_Reset() {
  g_chat_states = false;
  edmessage_id = 0;
  ws_eddata.reset();
  Terminate = 0;
  Mess_was_sent = 0;
}
