// Shared set-up of the menu tests: the ui fixture's clean state, a connected
// socket whose written bytes the test reads, and readers of the top menu.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connection.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "ui/ui_fixture.h"

namespace menutest {

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ResetAll();
    My_JID_full = "alice@a.example/Tavik";
    Session_SetSock(plat::SocketCreate());
    plat::SocketConnect(Session().sock, plat::StrToIp("127.0.0.1"), 0x6614);
  }
  // What the client wrote once the worker has run.
  std::string Sent() {
    sim::RunWorkerUntilIdle();
    return sim::ClientWritten(Session().sock);
  }
  std::vector<std::string> Items() { return sim::MenuItemsUtf8(sim::TopId()); }
  std::vector<plat::Icon> Icons() { return sim::MenuIcons(sim::TopId()); }
  // Puts the cursor of the top menu on item n and presses key.
  void Choose(int n, int key = plat::LEFT_SOFT) {
    sim::SetMenuCursor(sim::TopId(), n);
    sim::Key(key);
  }
  std::string Title() { return plat::TopScreenTitle(); }

  uitest::ListBuilder list;
};

}  // namespace menutest
