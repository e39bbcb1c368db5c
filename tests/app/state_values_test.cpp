// The control channel's cursor and title values: the entry under the main
// screen's cursor and the header of the top screen.
#include <gtest/gtest.h>

#include <string>

#include "app/state_values.h"
#include "app/wiring.h"
#include "contacts/contact_list.h"
#include "platform/sim/sim.h"
#include "ui/main_screen.h"
#include "ui/status_menu.h"

namespace {

std::string Value(const std::string& name) {
  for (const auto& [n, v] : Session_StateValues())
    if (n == name) return v;
  return "(missing)";
}

TEST(StateValues, CursorAndTitle) {
  sim::Reset();
  App_Reset();
  EXPECT_EQ(Value("cursor"), "");
  EXPECT_EQ(Value("title"), "");

  std::string jid = "bob@b.example";
  CList_AddContact(jid, "Bob", SUBSCR_BOTH, 0, 0);
  CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
  MainScreen_Create();
  sim::Render();  // the drawing picks the entry under the cursor
  EXPECT_EQ(Value("cursor"), "bob@b.example/home");
  EXPECT_EQ(Value("title"), "");  // the main screen has no header

  DispStatusChangeMenu();
  EXPECT_EQ(Value("title"), "Выбор статуса");
  sim::Key(plat::ENTER_BUTTON);
  EXPECT_EQ(Value("title"), "Статус");
  plat::ShowMSG(1, "note");  // a notice over it leaves the title
  EXPECT_EQ(Value("title"), "Статус");
}

}  // namespace
