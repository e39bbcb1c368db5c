// The main menu: items, icons and check boxes, the switches, settings,
// About, quitting, and the items that open the other menus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contacts/presence.h"
#include "core/identity.h"
#include "core/session_control.h"
#include "core/settings.h"
#include "ui/alerts.h"
#include "ui/cursor.h"
#include "ui/main_menu.h"
#include "ui/menu_fixture.h"
#include "ui/status_icons.h"
#include "xml/ansi_literal.h"

namespace {

using menutest::MenuTest;

const std::string kPic = "4:\\ZBin\\Tavik\\img\\";

class MainMenu : public MenuTest {};

TEST_F(MainMenu, ItemsIconsAndCheckBoxes) {
  Is_Vibra_Enabled = 1;
  Is_Sounds_Enabled = 0;
  My_Presence = PRES_INVISIBLE;
  MM_Show();
  EXPECT_EQ(sim::TopKind(), "menu");
  EXPECT_EQ(Title(), A1251("Меню"));
  const std::vector<std::string> texts = {"Контакт",     "Статус",      "Конференция",
                                          "Закладки",    "Режим вибры", "Режим звука",
                                          "Настройки",   "Об эльфе...", "Выход"};
  EXPECT_EQ(Items(), texts);
  // Without the project's check-box pictures the firmware's stand in.
  const struct { std::string path; int picture; } want[] = {
      {kPic + "info.png", 0},       {kPic + "unavailable.png", 0},  // own state: invisible
      {kPic + "conference.png", 0}, {kPic + "conference.png", 0},
      {"", plat::PIC_CHECKED},      {"", plat::PIC_UNCHECKED},
      {kPic + "settings.png", 0},   {kPic + "about.png", 0},
      {kPic + "exit.png", 0},
  };
  std::vector<plat::Icon> icons = Icons();
  ASSERT_EQ(icons.size(), 9u);
  for (size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].path, want[i].path) << i;
    EXPECT_EQ(icons[i].picture, want[i].picture) << i;
  }

  // The own-state icon is the one of the opening: a change later keeps it.
  My_Presence = PRES_DND;
  EXPECT_EQ(Icons()[1].path, kPic + "unavailable.png");
}

TEST_F(MainMenu, SwitchesFollowAtOnceWithTheProjectsPictures) {
  uitest::WritePng(kPic + "checked.png", 10, 10);
  uitest::WritePng(kPic + "unchecked.png", 10, 10);
  Is_Vibra_Enabled = 1;
  Is_Sounds_Enabled = 0;
  MM_Show();
  int menu = sim::TopId();
  EXPECT_EQ(Icons()[4].path, kPic + "checked.png");
  EXPECT_EQ(Icons()[5].path, kPic + "unchecked.png");

  Choose(5);  // "Режим звука"
  EXPECT_EQ(Is_Sounds_Enabled, 1);
  EXPECT_EQ(sim::TopId(), menu);  // the menu stays open
  sim::Render();
  std::vector<std::string> drawn;
  for (const plat::DrawOp& op : sim::DisplayList())
    if (op.kind == plat::DrawOp::Picture) drawn.push_back(op.path);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), kPic + "checked.png"), 2);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), kPic + "unchecked.png"), 0);

  Choose(4, plat::ENTER_BUTTON);  // the centre key acts too
  EXPECT_EQ(Is_Vibra_Enabled, 0);
  EXPECT_EQ(Icons()[4].path, kPic + "unchecked.png");
  Choose(4);
  EXPECT_EQ(Is_Vibra_Enabled, 1);
  EXPECT_EQ(sim::TopId(), menu);

  // Other keys do nothing; "Назад" closes the menu.
  Choose(5, '3');
  EXPECT_EQ(Is_Sounds_Enabled, 1);
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(sim::TopKind(), "");
}

TEST_F(MainMenu, AboutShowsThreeLines) {
  MM_Show();
  Choose(7);
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Notice);
  EXPECT_EQ(sim::Boxes()[0].flag, 0);
  EXPECT_EQ(sim::Boxes()[0].utf8, std::string("Tavik\n2.8.8-Z r1436\nCompiled ") + CMP_DATE);
}

TEST_F(MainMenu, ExitQuitsWithoutTheQuestion) {
  MM_Show();
  Choose(8);
  EXPECT_EQ(Quit_Required, 1);
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(MainMenu, SettingsOpenTheLoadedFileAndCloseTheMenu) {
  successed_config_filename = "4:\\ZBin\\etc\\Tavik.bcfg";
  MM_Show();
  Choose(6);
  ASSERT_EQ(sim::OpenedWithProgram().size(), 1u);
  EXPECT_EQ(sim::OpenedWithProgram()[0], "4:\\ZBin\\etc\\Tavik.bcfg");
  EXPECT_EQ(sim::TopKind(), "");
}

TEST_F(MainMenu, ContactAndStatusItemsOpenTheirMenusOverIt) {
  Contact* c = list.AddContact("bob@b.example", "Bob");
  ActiveContact = list.AddResource(c, "res", PRES_ONLINE);
  MM_Show();
  Choose(0);
  EXPECT_EQ(Title(), A1251("Меню контакта"));
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(Title(), A1251("Меню"));
  Choose(1);
  EXPECT_EQ(Title(), A1251("Выбор статуса"));
  EXPECT_EQ(sim::ScreenCount(), 2);

  // Without a line under the cursor the contact menu does not open.
  sim::Key(plat::RIGHT_SOFT);
  ActiveContact = nullptr;
  Choose(0);
  EXPECT_EQ(Title(), A1251("Меню"));
  // "Конференция" and "Закладки" call the conference and bookmark modules
  // (Disp_MUC_Enter_Dialog, Get_Bookmarks_List); their screens are checked
  // with those modules.
}

}  // namespace
