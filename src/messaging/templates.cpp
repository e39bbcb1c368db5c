// Commands, message templates and smiles: the editor's selection menu, the
// list of one file's entries, and putting an entry into the editor's text.
// Interface context. A file is read whole at every opening; loading is
// linear in its size.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "messaging/chat_window.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

int Mode = 0;
int tmpl_num = 0;
int Select_Menu_ID = 0;
int Templates_Menu_ID = 0;

namespace {

// The loaded file and its entries (views into it).
std::string g_text;
std::vector<std::string_view> commands_lines;
std::string clm_hdr_text;

constexpr int kSelectItems = 4;  // commands, templates, smiles, close

const char* ModePath() {
  switch (Mode) {
    case 0: return COMMANDS_PATH;
    case 1: return MESSAGES_PATH;
    default: return SMILES_PATH;
  }
}

void UpdateTemplatesMenu_header() {
  switch (Mode) {
    case 0: clm_hdr_text = A1251("Выбор команды..."); break;
    case 1: clm_hdr_text = A1251("Выбор шаблона..."); break;
    default: clm_hdr_text = A1251("Выбор смайла..."); break;
  }
}

std::vector<plat::SoftKey> MenuSoftKeys() {
  return {{plat::SK_LEFT, A1251("Выбор"), 0},
          {plat::SK_RIGHT, A1251("Отмена"), 0},
          {plat::SK_CENTRE, "", plat::PIC_CHECKED}};
}

void sel_menuitemhandler(int menu, int n) {
  static const char* const kItems1251[kSelectItems] = {
      A1251("Команды"), A1251("Шаблоны сообщений"), A1251("Смайлы"), A1251("Закрыть диалог")};
  if (n < 0 || n >= kSelectItems) return;
  plat::WSHDR ws = plat::AllocWS(64);
  plat::wsprintf(ws, "%t", kItems1251[n]);
  plat::SetMenuItem(menu, n, ws, plat::Icon{});
}

void menu_ghook(int, int cmd) {
  if (cmd == plat::MENU_HOOK_FOCUSED) plat::IdleTimerOff();
}

int sel_menu_keyhook(int menu, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN || (ev.code != plat::SK_LEFT && ev.code != plat::SK_CENTRE))
    return 0;
  Mode = plat::GetCurMenuItem(menu);
  if (Mode == 3) {
    // Closing the editor sends the cancellation of its composing notice.
    if (edmessage_id) plat::CloseScreen(edmessage_id);
    return 1;
  }
  DispTemplatesMenu();
  return 1;  // the selection menu closes under the templates menu
}

void tmpl_menuitemhandler(int menu, int n) {
  if (n < 0 || n >= static_cast<int>(commands_lines.size())) return;
  plat::WSHDR ws = plat::AllocWS(commands_lines[static_cast<size_t>(n)].size() + 1);
  ascii2ws(ws, commands_lines[static_cast<size_t>(n)]);
  plat::SetMenuItem(menu, n, ws, plat::Icon{});
}

int tmpl_menu_keyhook(int menu, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return 0;
  if (ev.code == plat::SK_LEFT || ev.code == plat::SK_CENTRE) {
    if (tmpl_num > 0) {
      int n = plat::GetCurMenuItem(menu);
      if (n >= 0 && n < tmpl_num) {
        std::string entry(commands_lines[static_cast<size_t>(n)]);
        SetCmdToEditMessage(entry.c_str());
      }
    }
    FreeTemplates();
    return 1;
  }
  if (ev.code == plat::SK_RIGHT) FreeTemplates();  // the menu closes on it
  return 0;
}

}  // namespace

void DispSelectMenu() {
  plat::MenuDesc desc;
  desc.onkey = sel_menu_keyhook;
  desc.ghook = menu_ghook;
  desc.itemproc = sel_menuitemhandler;
  desc.softkeys = MenuSoftKeys();
  desc.header_1251 = A1251("Выбор...");
  desc.header_rc = plat::patch_header();
  Select_Menu_ID = plat::CreateMenu(desc, kSelectItems);
}

void DispTemplatesMenu() {
  UpdateTemplatesMenu_header();
  tmpl_num = LoadTemplates();
  plat::MenuDesc desc;
  desc.onkey = tmpl_menu_keyhook;
  desc.ghook = menu_ghook;
  desc.itemproc = tmpl_menuitemhandler;
  desc.softkeys = MenuSoftKeys();
  desc.header_1251 = clm_hdr_text;
  desc.header_rc = plat::patch_header();
  Templates_Menu_ID = plat::CreateMenu(desc, tmpl_num);
}

int LoadTemplates() {
  FreeTemplates();
  const char* path = ModePath();
  unsigned err = 0;
  long size = plat::FSize(path, &err);
  if (size < 1) return 0;
  int fd = plat::FOpen(path, plat::A_BIN | plat::A_ReadOnly, plat::P_READ, &err);
  if (fd < 0) return 0;
  g_text.assign(static_cast<size_t>(size), '\0');
  int got = plat::FRead(fd, g_text.data(), static_cast<unsigned>(size), &err);
  plat::FClose(fd, &err);
  g_text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // An entry is a run of bytes of 32 and above; every byte below 32 ends it.
  size_t start = std::string::npos;
  for (size_t i = 0; i <= g_text.size(); ++i) {
    bool inside = i < g_text.size() && static_cast<unsigned char>(g_text[i]) >= 32;
    if (inside && start == std::string::npos) start = i;
    if (!inside && start != std::string::npos) {
      commands_lines.emplace_back(g_text.data() + start, i - start);
      start = std::string::npos;
    }
  }
  tmpl_num = static_cast<int>(commands_lines.size());
  return tmpl_num;
}

void FreeTemplates() {
  commands_lines.clear();
  g_text.clear();
  tmpl_num = 0;
}

void SetCmdToEditMessage(const char* entry_1251) {
  if (!edmessage_id || !entry_1251) return;
  plat::WSHDR field = plat::GetDialogField(edmessage_id, 0);
  const size_t p = static_cast<size_t>(std::max(0, plat::GetDialogCursor(edmessage_id)));
  plat::WSHDR entry = plat::AllocWS(std::strlen(entry_1251) + 1);
  ascii2ws(entry, entry_1251);

  std::u16string text;
  size_t cursor;
  if (Mode == 0) {
    // In front of the text; the cursor stays on the same character.
    text = entry.s + field.s;
    cursor = p + entry.s.size();
  } else {
    text = field.s;
    const size_t at = std::min(p, text.size());
    text.insert(at, entry.s);
    cursor = at + entry.s.size();
  }
  // The editor holds kEditorChars: cut there, never between a surrogate pair.
  if (text.size() > kEditorChars) {
    size_t cut = kEditorChars;
    if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text.resize(cut);
  }
  cursor = std::min(cursor, text.size());
  plat::WSHDR ws = plat::AllocWS(kEditorChars);
  ws.s = std::move(text);
  if (ws_eddata) plat::wstrcpy(*ws_eddata, ws);
  plat::SetDialogField(edmessage_id, 0, ws);
  plat::SetDialogCursor(edmessage_id, static_cast<int>(cursor));
}

void Templates_Reset() {
  FreeTemplates();
  Mode = 0;
  Select_Menu_ID = 0;
  Templates_Menu_ID = 0;
  clm_hdr_text.clear();
}
