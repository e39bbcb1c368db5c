// Shared set-up of the messaging tests: a clean sim and clean modules, a
// connected socket whose written bytes the tests read, the own account, a
// fixed clock, sound files in place, and helpers for stanzas and files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "messaging/chat_window.h"
#include "messaging/history.h"
#include "messaging/message_send.h"
#include "messaging/messages.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "support/drive_files.h"
#include "ui/alerts.h"
#include "xml/xml_parser.h"

namespace msgtest {

struct TreeDeleter {
  void operator()(XMLNode* n) const { DestroyTree(n); }
};
using Tree = std::unique_ptr<XMLNode, TreeDeleter>;

class MessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    App_Reset();
    InitGroupsList();
    My_JID = "me@a.example";
    My_JID_full = "me@a.example/Tavik";
    Session_SetLink(CS_STREAM_OPEN);
    Session_SetLogin(JS_ONLINE);
    Session_SetSock(plat::SocketCreate());
    sim::CompleteConnect(Session().sock);
    sim::DeliverMessages();
    sim::SetDateTime({.year = 2026, .month = 3, .day = 3, .hour = 9, .minute = 5});
    for (const char* p : {static_cast<const char*>(sndPM), static_cast<const char*>(sndConf),
                          static_cast<const char*>(sndMsgSend)})
      WriteFile(p, "RIFF");
  }
  void TearDown() override {
    while (sim::ScreenCount() > 0) plat::CloseTopScreen();
    CList_Destroy();
    KillGroupsList();
    CList_Reset();
    Messaging_Reset();
  }

  // Runs the worker and returns what the client wrote since the last call.
  std::string Written() {
    sim::Pump();
    return sim::ClientWritten(Session().sock);
  }
  void Receive(const std::string& xml) {
    Tree t(XMLDecode(xml.data(), xml.size()));
    ASSERT_TRUE(t) << xml;
    Process_Incoming_Message(t.get());
  }
  Contact* AddContact(const char* jid, uint8_t group = 0) {
    std::string j = jid;
    return CList_AddContact(j, nullptr, SUBSCR_BOTH, 0, group);
  }
  // A room's contact with its own line (ENTRY_ROOM); its notice is let go.
  // A room the user is in: in the list and among the joined rooms, as the
  // nick "me".
  Contact* AddJoinedRoom(const char* jid) {
    auto joined = std::make_unique<MucEntry>();
    joined->occupant_jid = std::string(jid) + "/me";
    joined->next = std::move(muctop);
    muctop = std::move(joined);
    return AddRoom(jid);
  }
  Contact* AddRoom(const char* jid) {
    Contact* c = AddContact(jid, 129);
    sim::Advance(3 * plat::TICKS_PER_SECOND);
    return c;
  }
  static std::vector<std::string> Lines(const Resource* r) {
    std::vector<std::string> v;
    for (LogMessage* m = r->messages(); m; m = m->next.get()) v.push_back(m->text);
    return v;
  }
  static std::vector<std::string> Notices() {
    std::vector<std::string> v;
    for (const auto& b : sim::Boxes())
      if (b.kind == sim::BoxRecord::Notice) v.push_back(b.utf8);
    return v;
  }
  static std::vector<std::string> PlayedNames() {
    std::vector<std::string> v;
    for (const auto& p : sim::Played()) v.push_back(p.name);
    return v;
  }
};

}  // namespace msgtest
