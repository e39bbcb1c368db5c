// The session record: one writer per field, each change traced once, and
// the end of a connection clearing what belongs to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session_state.h"

namespace {

// Checks the setters of the session record through the lines they trace and the values Session()
// returns. The record and the trace hook are global, so the fixture resets the record before and
// after each test. Collect gathers the lines in traced, which is emptied after the first reset so
// that a test sees only its own changes.
std::vector<std::string> traced;
void Collect(const char* line) { traced.emplace_back(line); }

struct SessionRecord : ::testing::Test {
  void SetUp() override {
    SessionState_Reset();
    traced.clear();
    session_trace = Collect;
  }
  void TearDown() override {
    session_trace = nullptr;
    SessionState_Reset();
  }
};

// Seven calls give six lines, because the second JS_SASL_STARTED changes nothing. Comparing whole
// vectors fixes the order as well as the text.
TEST_F(SessionRecord, EveryChangeIsTracedOnceAndRepeatsAreNot) {
  Session_SetLogin(JS_SASL_STARTED);
  Session_SetLogin(JS_SASL_STARTED);
  Session_SetLogin(JS_SASL_RESPONSE_SENT);
  Session_SetLink(CS_CONNECTING);
  Session_SetSock(7);
  Session_SetTls(TLS_ON);
  Session_HoldReconnect(true);
  EXPECT_EQ(traced, (std::vector<std::string>{
                        "login: None -> SaslStarted",
                        "login: SaslStarted -> SaslResponseSent",
                        "link: None -> Connecting",
                        "sock: -1 -> 7",
                        "tls: None -> On",
                        "reconnect_held: 0 -> 1",
                    }));
}

TEST_F(SessionRecord, TheStateNumbersAreTheDesignsNumbers) {
  EXPECT_EQ(StateNumber(JS_NONE), 0);
  EXPECT_EQ(StateNumber(JS_LOGGED_IN), 10);
  EXPECT_EQ(StateNumber(JS_ONLINE), 12);
  EXPECT_EQ(StateNumber(JS_ERROR), 13);
  EXPECT_EQ(StateNumber(CS_STREAM_OPEN), 2);
}

TEST_F(SessionRecord, TheEndOfAConnectionKeepsTheReconnectHold) {
  Session_SetLink(CS_STREAM_OPEN);
  Session_SetLogin(JS_ONLINE);
  Session_SetSock(3);
  Session_HoldReconnect(true);
  Session_ConnectionGone();
  EXPECT_EQ(Session().link, CS_NONE);
  EXPECT_EQ(Session().login, JS_NONE);
  // -1 stands for no socket, as after a reset.
  EXPECT_EQ(Session().sock, -1);
  EXPECT_TRUE(Session().reconnect_held);
}

}  // namespace
