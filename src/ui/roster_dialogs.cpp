// The screens of the user's roster changes. Each dialog keeps the JID it
// acts for as text, never an entry of the list, so a contact removed while
// a dialog is open leaves nothing dangling; the change itself is the
// roster module's, and what is done is told only on the server's answer.
// Interface context; each screen costs the number of groups at most.
#include "ui/roster_dialogs.h"

#include <string>
#include <vector>

#include "contacts/contact_list.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

namespace {

// Add dialog: labels at 0, 2 and 4.
constexpr int kJidField = 1;
constexpr int kNameField = 3;
constexpr int kGroupField = 5;
// Rename and group dialogs: a label and one field.
constexpr int kOneField = 1;
constexpr int kFieldMax = 1023;

std::string g_jid;                  // the contact of the open rename, group or remove screen
int g_pick_dialog = 0;              // the dialog the group list fills
int g_pick_field = 0;
std::vector<std::string> g_groups;  // the group list's items, UTF-8

// A UTF-8 text for a box: converted, or as it is when it cannot be.
std::string Ansi(const char* utf8) {
  if (!utf8) return std::string();
  std::optional<std::string> a = convUTF8_to_ANSI_STR(utf8);
  return a ? *a : std::string(utf8);
}

std::string FieldUtf8(int dlg, int n) {
  return plat::ws_2utf8(plat::GetDialogField(dlg, n), 4 * kFieldMax);
}

plat::DialogField Text(const std::string& utf8) {
  plat::DialogField f;
  f.kind = plat::FIELD_TEXT;
  f.text = plat::AllocWS(kFieldMax);
  plat::utf8_2ws(f.text, utf8, kFieldMax);
  f.maxlen = kFieldMax;
  return f;
}

plat::DialogDesc Desc(const char* header_1251, int (*onkey)(int, const plat::KeyEvent&)) {
  plat::DialogDesc desc;
  desc.onkey = onkey;
  desc.hook = [](int dlg, int cmd) {
    if (cmd == plat::DLG_HOOK_BEFORE_DRAW) plat::SetDialogSoftKey(dlg, {plat::SK_LEFT, "OK", 0});
    if (cmd == plat::DLG_HOOK_FOCUSED) plat::IdleTimerOff();
  };
  desc.softkeys = {{plat::SK_LEFT, "OK", 0}, {plat::SK_RIGHT, A1251("Назад"), 0}};
  desc.header_1251 = header_1251;
  desc.header_rc = plat::patch_header();
  desc.rc = plat::patch_input();
  return desc;
}

// --- The group list: the roster's groups; the chosen one goes into the
// field of the dialog below it.

void groups_itemproc(int menu, int n) {
  plat::WSHDR text = plat::AllocWS(128);
  if (n >= 0 && static_cast<size_t>(n) < g_groups.size()) plat::utf8_2ws(text, g_groups[n], 127);
  plat::SetMenuItem(menu, n, text, plat::Icon{});
}

int groups_onkey(int menu, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return 0;
  if (ev.code != plat::SK_LEFT && ev.code != plat::SK_CENTRE) return 0;
  int n = plat::GetCurMenuItem(menu);
  if (g_pick_dialog && n >= 0 && static_cast<size_t>(n) < g_groups.size()) {
    plat::WSHDR ws = plat::AllocWS(kFieldMax);
    plat::utf8_2ws(ws, g_groups[n], kFieldMax);
    plat::SetDialogField(g_pick_dialog, g_pick_field, ws);
  }
  return 1;
}

void OpenGroupList(int dlg, int field) {
  g_groups.clear();
  for (const Group* g = GR_ROOT ? GR_ROOT->next.get() : nullptr; g; g = g->next.get())
    g_groups.push_back(g->name);
  if (g_groups.empty()) {
    plat::ShowMSG(1, A1251("Групп пока нет"));
    return;
  }
  g_pick_dialog = dlg;
  g_pick_field = field;
  plat::MenuDesc desc;
  desc.onkey = groups_onkey;
  desc.ghook = [](int, int cmd) {
    if (cmd == plat::MENU_HOOK_FOCUSED) plat::IdleTimerOff();
  };
  desc.itemproc = groups_itemproc;
  desc.softkeys = {{plat::SK_LEFT, A1251("Выбор"), 0},
                   {plat::SK_RIGHT, A1251("Назад"), 0},
                   {plat::SK_CENTRE, "", plat::PIC_ACTION}};
  desc.header_1251 = A1251("Группы");
  desc.header_rc = plat::patch_header();
  plat::CreateMenu(desc, static_cast<int>(g_groups.size()));
}

bool Submits(const plat::KeyEvent& ev) {
  return ev.kind == plat::KEY_DOWN && (ev.code == plat::GREEN_BUTTON || ev.code == plat::SK_LEFT);
}

// The centre key on a group field opens the group list.
bool PicksGroup(int dlg, const plat::KeyEvent& ev, int field) {
  if (ev.kind != plat::KEY_DOWN || ev.code != plat::SK_CENTRE) return false;
  if (plat::GetDialogFocus(dlg) != field) return false;
  OpenGroupList(dlg, field);
  return true;
}

int Closing(int dlg) {
  if (g_pick_dialog == dlg) g_pick_dialog = 0;
  return 1;
}

// --- The dialogs

int add_onkey(int dlg, const plat::KeyEvent& ev) {
  if (ev.code == plat::DLG_EXIT_CODE) return Closing(dlg);
  if (PicksGroup(dlg, ev, kGroupField)) return -1;
  if (!Submits(ev)) return 0;
  std::string jid = FieldUtf8(dlg, kJidField);
  if (!Roster_Add(jid, FieldUtf8(dlg, kNameField), FieldUtf8(dlg, kGroupField))) {
    // The dialog stays, with what was typed, for the JID to be mended.
    plat::ErrorBox(1, A1251("Неверный JID! Нужно имя@сервер, без пробелов"));
    return -1;
  }
  return Closing(dlg);
}

int rename_onkey(int dlg, const plat::KeyEvent& ev) {
  if (ev.code == plat::DLG_EXIT_CODE) return Closing(dlg);
  if (!Submits(ev)) return 0;
  Roster_Rename(g_jid, FieldUtf8(dlg, kOneField));
  return Closing(dlg);
}

int move_onkey(int dlg, const plat::KeyEvent& ev) {
  if (ev.code == plat::DLG_EXIT_CODE) return Closing(dlg);
  if (PicksGroup(dlg, ev, kOneField)) return -1;
  if (!Submits(ev)) return 0;
  Roster_Move(g_jid, FieldUtf8(dlg, kOneField));
  return Closing(dlg);
}

void OnRemoveAnswer(int answer) {
  if (answer == 0) Roster_Remove(g_jid);
}

}  // namespace

void Disp_Add_Contact_Dialog(const std::string& group) {
  std::vector<plat::DialogField> fields;
  fields.push_back(plat::LabelField("JID:"));
  fields.push_back(Text(""));
  fields.push_back(plat::LabelField(A1251("Имя:")));
  fields.push_back(Text(""));
  fields.push_back(plat::LabelField(A1251("Группа (джойстик: выбор):")));
  fields.push_back(Text(group));
  plat::CreateInputDialog(Desc(A1251("Новый контакт"), add_onkey), std::move(fields));
}

void Disp_Rename_Dialog(const std::string& jid, const std::string& name) {
  g_jid = jid;
  std::vector<plat::DialogField> fields;
  fields.push_back(plat::LabelField(A1251("Имя:")));
  fields.push_back(Text(name));
  plat::CreateInputDialog(Desc(A1251("Переименовать"), rename_onkey), std::move(fields));
}

void Disp_Move_Dialog(const std::string& jid, const std::string& group) {
  g_jid = jid;
  std::vector<plat::DialogField> fields;
  fields.push_back(plat::LabelField(A1251("Группа (джойстик: выбор):")));
  fields.push_back(Text(group));
  plat::CreateInputDialog(Desc(A1251("Сменить группу"), move_onkey), std::move(fields));
}

void Ask_Remove_Contact(const std::string& jid) {
  g_jid = jid;
  std::string q = A1251("Удалить контакт ");
  q += Ansi(jid.c_str());
  q += "?";
  plat::YesNoBox(q.c_str(), OnRemoveAnswer);
}

void RosterUi_ShowRequest(const char* jid, const char* nick) {
  std::string text = A1251("Запрос авторизации от ");
  text += Ansi(jid);
  if (nick && *nick) {
    text += " (";
    text += Ansi(nick);
    text += ")";
  }
  plat::ErrorBox(1, text.c_str());
}

void RosterUi_ShowAnswer(RosterOp op, const char* jid, const char* condition) {
  if (condition) {
    std::string text = A1251("Ошибка ростера: ");
    text += Ansi(condition);
    text += "\n";
    text += Ansi(jid);
    plat::ErrorBox(1, text.c_str());
    return;
  }
  switch (op) {
    case RosterOp::Add: plat::ShowMSG(1, A1251("Контакт добавлен, запрос авторизации отправлен")); break;
    case RosterOp::Rename: plat::ShowMSG(1, A1251("Контакт переименован")); break;
    case RosterOp::Move: plat::ShowMSG(1, A1251("Контакт перенесён")); break;
    case RosterOp::Remove: plat::ShowMSG(1, A1251("Контакт удалён")); break;
  }
}

void RosterDialogs_Reset() {
  g_jid.clear();
  g_pick_dialog = 0;
  g_pick_field = 0;
  g_groups.clear();
}
