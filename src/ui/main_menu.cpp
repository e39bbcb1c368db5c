// The main menu "Меню": nine fixed items, each with a text, an icon and an
// action, built on demand by the item callback; the two alert switches with
// check boxes that follow each switch at once; the About notice; quitting
// without the question. Interface context. Opening builds six picture paths
// and creates the menu; every item is made in constant time.
#include "ui/main_menu.h"

#include <cstdio>
#include <string>

#include "conference/muc.h"
#include "contacts/presence.h"
#include "core/identity.h"
#include "core/session_control.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "queries/bookmarks.h"
#include "ui/alerts.h"
#include "ui/contact_menu.h"
#include "ui/status_icons.h"
#include "ui/status_menu.h"
#include "xml/ansi_literal.h"

namespace {

constexpr int kItems = 9;
constexpr int kVibraItem = 4;
constexpr int kSoundItem = 5;

// The project's pictures of the two check-box states, in the picture
// folder; the firmware's own pictures stand in when they are missing.
constexpr char kCheckedPicture[] = "checked";
constexpr char kUncheckedPicture[] = "unchecked";

std::string mypic, confpic, exitpic, infopic, settpic, aboutpic;
plat::Icon S_ICONS[kItems];
plat::Icon icon_array[2];  // checked, unchecked
int MainMenu_ID = 0;

const char* const kItemTexts[kItems] = {
    A1251("Контакт"),     A1251("Статус"),      A1251("Конференция"),
    A1251("Закладки"),    A1251("Режим вибры"), A1251("Режим звука"),
    A1251("Настройки"),   A1251("Об эльфе..."), A1251("Выход"),
};

void (*const kActions[kItems])() = {
    Disp_Contact_Menu, DispStatusChangeMenu, Disp_MUC_Enter_Dialog,
    Get_Bookmarks_List, ChangeVibraMode,     ChangeSoundMode,
    OpenSettings,       AboutDlg,            Exit_Tavik,
};

plat::Icon CheckBox(const char* name, int firmware_picture) {
  std::string path = Roster_PicturePath(name);
  if (plat::FExists(path.c_str())) return plat::Icon{path, 0};
  return plat::Icon{"", firmware_picture};
}

void menuitemhandler(int menu, int n) {
  if (n < 0 || n >= kItems) return;
  plat::WSHDR text = plat::AllocWS(64);
  plat::wsprintf(text, "%t", kItemTexts[n]);
  plat::Icon icon = S_ICONS[n];
  if (n == kVibraItem) icon = icon_array[Is_Vibra_Enabled ? 0 : 1];
  if (n == kSoundItem) icon = icon_array[Is_Sounds_Enabled ? 0 : 1];
  plat::SetMenuItem(menu, n, text, icon);
}

int mmenu_keyhook(int menu, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return 0;
  if (ev.code == plat::SK_LEFT || ev.code == plat::SK_CENTRE) {
    int n = plat::GetCurMenuItem(menu);
    if (n >= 0 && n < kItems) kActions[n]();
  }
  return 0;
}

void mmenu_ghook(int, int cmd) {
  if (cmd == plat::MENU_HOOK_FOCUSED) plat::IdleTimerOff();
}

}  // namespace

void MM_Show() {
  infopic = Roster_PicturePath("info");
  uint8_t own;
  {
    plat::SchedLock lock;
    own = My_Presence;
  }
  mypic = Roster_getIconByStatus(own);
  confpic = Roster_PicturePath("conference");
  settpic = Roster_PicturePath("settings");
  aboutpic = Roster_PicturePath("about");
  exitpic = Roster_PicturePath("exit");
  const std::string* paths[kItems] = {&infopic, &mypic,   &confpic,  &confpic, nullptr,
                                      nullptr,  &settpic, &aboutpic, &exitpic};
  for (int i = 0; i < kItems; ++i) S_ICONS[i] = paths[i] ? plat::Icon{*paths[i], 0} : plat::Icon{};
  icon_array[0] = CheckBox(kCheckedPicture, plat::PIC_CHECKED);
  icon_array[1] = CheckBox(kUncheckedPicture, plat::PIC_UNCHECKED);

  plat::MenuDesc desc;
  desc.onkey = mmenu_keyhook;
  desc.ghook = mmenu_ghook;
  desc.itemproc = menuitemhandler;
  desc.softkeys = {{plat::SK_LEFT, A1251("Выбор"), 0},
                   {plat::SK_RIGHT, A1251("Назад"), 0},
                   {plat::SK_CENTRE, "", plat::PIC_ACTION}};
  desc.header_1251 = A1251("Меню");
  desc.header_rc = plat::patch_header();
  MainMenu_ID = plat::CreateMenu(desc, kItems);
}

void ChangeVibraMode() {
  Is_Vibra_Enabled = Is_Vibra_Enabled == 0 ? 1 : 0;
  plat::RefreshMenu(MainMenu_ID);
}

void ChangeSoundMode() {
  Is_Sounds_Enabled = Is_Sounds_Enabled == 0 ? 1 : 0;
  plat::RefreshMenu(MainMenu_ID);
}

void OpenSettings() {
  plat::WSHDR path = plat::AllocWS(128);
  plat::str_2ws(path, successed_config_filename, 128);
  plat::OpenWithAssociatedProgram(path);
  plat::CloseTopScreen();
}

void AboutDlg() {
  static const char kFormat[] = "Tavik\n%s r%d\nCompiled %s";
  char text[sizeof kFormat + 21];
  std::snprintf(text, sizeof text, kFormat, VERSION_VERS, VERSION_REV, CMP_DATE);
  plat::ShowMSG(0, text);
}

void Exit_Tavik() { QuitCallbackProc(0); }

void MainMenu_Reset() {
  MainMenu_ID = 0;
  for (plat::Icon& i : S_ICONS) i = plat::Icon{};
  for (plat::Icon& i : icon_array) i = plat::Icon{};
}
