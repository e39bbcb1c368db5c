// The join dialog "Вход в MUC": room, nick and the number of past messages,
// pre-filled from the settings; the green key or the left soft key joins.
// Interface context.
#include <string>
#include <vector>

#include "conference/muc.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

namespace {

// Field indexes: labels at 0, 2 and 4.
constexpr int kRoomField = 1;
constexpr int kNickField = 3;
constexpr int kHistoryField = 5;
constexpr int kPasswordField = 7;  // the invitation's dialog only

bool g_with_password = false;

std::string FieldUtf8(int dlg, int n) {
  return plat::ws_2utf8(plat::GetDialogField(dlg, n), 1024);
}

// Reads the fields and joins. The room's name part must be there: a room
// that begins with "@" is refused with a box.
void JoinFromFields(int dlg) {
  std::string room = FieldUtf8(dlg, kRoomField);
  if (!room.empty() && room[0] == '@') {
    plat::ErrorBox(1, A1251("Имя конфы не заполнено!"));
    return;
  }
  std::string nick = FieldUtf8(dlg, kNickField);
  // Two characters at most, typed freely: an empty field, letters or a
  // minus sign ask for no past messages.
  std::string history = plat::ws_2str(plat::GetDialogField(dlg, kHistoryField), 15);
  long n = ReadTypedNumber(history.c_str());
  if (n < 0) n = 0;
  std::string password = g_with_password ? FieldUtf8(dlg, kPasswordField) : "";
  if (!room.empty() && !nick.empty()) Enter_Conference(room, nick, static_cast<int>(n), password);
}

int med1_onkey(int dlg, const plat::KeyEvent& ev) {
  if (ev.code == plat::GREEN_BUTTON || ev.code == plat::SK_LEFT) {
    JoinFromFields(dlg);
    return 1;
  }
  if (ev.code == plat::DLG_EXIT_CODE) return 1;  // left: nothing is joined
  return 0;
}

void med1_ghook(int dlg, int cmd) {
  if (cmd == plat::DLG_HOOK_BEFORE_DRAW) plat::SetDialogSoftKey(dlg, {plat::SK_LEFT, "OK", 0});
  if (cmd == plat::DLG_HOOK_FOCUSED) plat::IdleTimerOff();
}

plat::DialogField Text(plat::WSHDR text, int maxlen) {
  plat::DialogField f;
  f.kind = plat::FIELD_TEXT;
  f.text = std::move(text);
  f.maxlen = maxlen;
  return f;
}

}  // namespace

void Disp_MUC_Enter_Dialog() { Disp_MUC_Enter_Dialog(SettingText(DEFAULT_MUC), std::string()); }

void Disp_MUC_Enter_Dialog(const std::string& room_jid, const std::string& password) {
  // The design's dialog is the one without an invitation: no password field.
  g_with_password = room_jid != SettingText(DEFAULT_MUC) || !password.empty();
  plat::WSHDR room = plat::AllocWS(128);
  plat::utf8_2ws(room, room_jid, g_with_password ? 128 : 64);

  plat::WSHDR nick = plat::AllocWS(80);
  std::string def_nick = SettingText(DEFAULT_MUC_NICK);
  if (!def_nick.empty())
    plat::utf8_2ws(nick, def_nick, 64);
  else
    plat::wsprintf(nick, "%t", SettingText(USERNAME));

  plat::WSHDR history = plat::AllocWS(2);
  plat::wsprintf(history, "%d", 20);

  plat::DialogDesc desc;
  desc.onkey = med1_onkey;
  desc.hook = med1_ghook;
  desc.softkeys = {{plat::SK_LEFT, "OK", 0}, {plat::SK_RIGHT, A1251("Назад"), 0}};
  desc.header_1251 = A1251("Вход в MUC");
  desc.header_rc = plat::patch_header();
  desc.rc = plat::patch_input();
  std::vector<plat::DialogField> fields = {
      plat::LabelField(A1251("Имя конференции:")), Text(std::move(room), 128),
      plat::LabelField(A1251("Ник:")), Text(std::move(nick), 80),
      plat::LabelField(A1251("Получить сообщений:")), Text(std::move(history), 2)};
  if (g_with_password) {
    plat::WSHDR pw = plat::AllocWS(128);
    plat::utf8_2ws(pw, password, 128);
    fields.push_back(plat::LabelField(A1251("Пароль:")));
    fields.push_back(Text(std::move(pw), 128));
  }
  plat::CreateInputDialog(desc, fields);
}
