// Dead-link detection on virtual time: a server quiet for 75 s is asked for
// an answer (an XMPP ping, or an ack request with stream management) and a
// server that stays quiet 30 s more loses the connection, with the 10 s
// reconnect after it; any byte from the server puts the question off.
#include <string>

#include "core/liveness.h"
#include "core/spine_fixture.h"
#include "xml/ansi_literal.h"

namespace {

constexpr long kSecond = plat::TICKS_PER_SECOND;
const std::string kPing =
    "<iq type='get' id='Tavik_ping' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>";

class Liveness : public SpineTest {
 protected:
  // Connected and online, with the checks started as the initial presence
  // starts them.
  int Online() {
    int s = StartConnected();
    plat::TimerStop(&Login_Timer);
    Session_SetLogin(JS_ONLINE);
    Liveness_Start();
    return s;
  }
  static void Wait(long seconds) {
    sim::Advance(seconds * kSecond);
    sim::Pump();
  }
};

TEST_F(Liveness, QuietServerIsAskedThenClosedAndReconnected) {
  int s = Online();
  Wait(74);
  EXPECT_EQ(sim::ClientWritten(s), "");
  Wait(1);
  EXPECT_EQ(sim::ClientWritten(s), kPing);
  Wait(29);
  EXPECT_FALSE(sim::SocketClosed(s));
  Wait(1);
  EXPECT_TRUE(sim::SocketClosed(s));
  EXPECT_STREQ(logmsg, A1251("Нет ответа сервера"));
  // The design's reconnect follows the close.
  Wait(10);
  EXPECT_NE(sim::LastSocket(), s);
}

TEST_F(Liveness, AnyByteFromTheServerPutsTheQuestionOff) {
  const struct {
    const char* what;
    long byte_at;        // the second after going online the server sends a byte
    long ping_expected;  // seconds after going online the ping went (0: none)
    bool closed;         // closed within 150 s
  } cases[] = {
      {"a byte before the question", 60, 135, false},
      {"the answer to the question", 100, 75, false},
      {"a byte too late", 110, 75, true},
      {"a byte at the last moment", 104, 75, false},
  };
  for (const auto& c : cases) {
    SetUp();
    int s = Online();
    long ping_at = 0;
    bool closed_early = false;
    for (long t = 1; t <= 150; ++t) {
      Wait(1);
      if (!ping_at && sim::ClientWritten(s, false) == kPing) ping_at = t;
      sim::ClientWritten(s);
      if (sim::SocketClosed(s)) {
        closed_early = true;
        break;
      }
      if (t == c.byte_at) {
        sim::ServerSend(s, " ");
        sim::Pump();
      }
    }
    EXPECT_EQ(ping_at, c.ping_expected) << c.what;
    EXPECT_EQ(closed_early, c.closed) << c.what;
  }
}

TEST_F(Liveness, AServerWithoutPingAnswersWithAnErrorAndThatIsLife) {
  int s = Online();
  Wait(75);
  ASSERT_EQ(sim::ClientWritten(s), kPing);
  sim::ClearBoxes();
  sim::ServerSend(s, "<iq type='error' id='Tavik_ping' from='localhost'><ping xmlns='urn:xmpp:ping'/>"
                     "<error type='cancel' code='501'><service-unavailable "
                     "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  sim::Pump();
  Wait(60);
  EXPECT_FALSE(sim::SocketClosed(s));
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(Liveness, NothingIsAskedWhileNotOnline) {
  int s = StartConnected();
  plat::TimerStop(&Login_Timer);
  Liveness_Start();
  Wait(200);
  EXPECT_EQ(sim::ClientWritten(s), "");
  EXPECT_FALSE(sim::SocketClosed(s));
}

}  // namespace
