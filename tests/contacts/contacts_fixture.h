// Shared set-up of the contact list tests: a clean sim and model, parsed
// stanzas that release themselves, and views of the list for assertions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "core/dispatch.h"
#include "queries/info.h"
#include "conference/muc.h"
#include "contacts/conversation_log.h"
#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/send_queue.h"
#include "core/session_state.h"
#include "platform/sim/sim.h"
#include "xml/xml_parser.h"

struct TreeDeleter {
  void operator()(XMLNode* n) const { DestroyTree(n); }
};
using Tree = std::unique_ptr<XMLNode, TreeDeleter>;

inline Tree Parse(const std::string& xml) {
  return Tree(XMLDecode(xml.data(), xml.size()));
}

class ContactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    App_Reset();
    sim::SetDateTime(plat::DateTime{});  // 00:00
    InitGroupsList();
    My_JID = "me@a.example";
    My_JID_full = "me@a.example/Tavik";
    Session_SetLogin(JS_NONE);
  }
  void TearDown() override {
    // The kept counts match a walk of whatever the test left.
    EXPECT_TRUE(CList_CountsConsistent());
    CList_Destroy();
    EXPECT_EQ(CList_ExtraBlocks(), 0u);  // each went with its entry
    KillGroupsList();
    MUCList_Destroy();
    CList_Reset();
  }

  // The user's own entry at the head, as the first login makes it.
  void AddMe() {
    std::string me = My_JID;
    CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
  }
  Contact* Add(const char* jid, uint8_t group = 0) {
    std::string j = jid;
    return CList_AddContact(j, nullptr, SUBSCR_BOTH, 0, group);
  }
  void Presence(const std::string& xml) {
    Tree t = Parse(xml);
    ASSERT_TRUE(t);
    Process_Presence_Change(t.get());
  }

  // Display names of the contacts in list order.
  static std::vector<std::string> Names() {
    std::vector<std::string> v;
    for (Contact* c = cltop.get(); c; c = c->next.get())
      v.push_back(c->display_name);
    return v;
  }
  // Resource records in the list, counted by walking it.
  static int CountEntries() {
    int n = 0;
    for (Contact* c = cltop.get(); c; c = c->next.get()) {
      int k = 0;
      for (Resource* r = c->resources.get(); r; r = r->next.get()) k++;
      EXPECT_EQ(k, c->res_count) << c->bare_jid;
      n += k;
    }
    return n;
  }
  static std::vector<std::string> Lines(const Resource* r) {
    std::vector<std::string> v;
    uint32_t n = 0;
    for (LogMessage* m = r->messages(); m; m = m->next.get(), n++)
      v.push_back(m->text);
    EXPECT_EQ(n, r->message_count());
    return v;
  }
  static std::vector<std::string> BoxTexts(sim::BoxRecord::Kind kind) {
    std::vector<std::string> v;
    for (const auto& b : sim::Boxes())
      if (b.kind == kind) v.push_back(b.utf8);
    return v;
  }
};

// A contact list test with an open stream whose written bytes the test
// reads back.
class OpenStreamTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    Session_SetSock(plat::SocketCreate());
    plat::SocketConnect(Session().sock, plat::StrToIp("127.0.0.1"), 0x6614);
    sim::CompleteConnect(Session().sock);
    Session_SetLink(CS_STREAM_OPEN);
    sim::ClearBoxes();
  }
  void TearDown() override {
    ClearSendQ();
    ContactsTest::TearDown();
  }
  // What the client wrote once the worker has run.
  static std::string Sent() {
    sim::RunWorkerUntilIdle();
    return sim::ClientWritten(Session().sock);
  }
};
