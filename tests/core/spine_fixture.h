// Shared set-up of the spine's scenario tests: every module back to its
// start, the application started on a settings file, a scripted server.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/iq.h"
#include "core/login.h"
#include "app/main_task.h"
#include "app/wiring.h"
#include "core/session_control.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "messaging/messages.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "ui/alerts.h"
#include "ui/main_screen.h"
#include "xml/xml_parser.h"
#include "core/plaintext_consent.h"

class SpineTest : public ::testing::Test {
 protected:
  static constexpr char kSettingsPath[] = "4:\\ZBin\\etc\\Test.bcfg";

  void SetUp() override {
    sim::Reset();
    App_Reset();
    record_ = cfg::Defaults();
    std::strcpy(record_.login, "alice");
    std::strcpy(record_.pass, "secret");
    sim::SetResolver({0, std::vector<uint32_t>{plat::StrToIp("127.0.0.1")}, 0});
  }

  // Writes record_ as the settings file and starts the application on it.
  void Start() {
    unsigned err = 0;
    plat::MkDir("4:\\ZBin\\etc", &err);
    int fd = plat::FOpen(kSettingsPath, plat::A_ReadWrite | plat::A_Create | plat::A_Truncate,
                         plat::P_READ | plat::P_WRITE, &err);
    ASSERT_NE(fd, -1);
    plat::FWrite(fd, &record_, sizeof record_, &err);
    plat::FClose(fd, &err);
    // The user has allowed the server without encryption beforehand.
    Consent_AllowPlain(std::string(record_.server, strnlen(record_.server, sizeof record_.server)));
    tavik_main("tavik", kSettingsPath);
  }

  // Starts, resolves, connects and lets the stream header go out; returns
  // the socket with what the client wrote so far taken.
  int StartConnected() {
    Start();
    sim::Pump();
    int s = sim::LastSocket();
    sim::CompleteConnect(s);
    sim::Pump();
    sim::ClientWritten(s);
    return s;
  }

  static size_t Notices(const std::string& text_1251) {
    size_t n = 0;
    for (const auto& b : sim::Boxes()) n += b.text_1251 == text_1251;
    return n;
  }

  cfg::Record record_{};
};
