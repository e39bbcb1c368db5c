// A burst of incoming messages: one pop-up box that counts them, at most
// two sounds from one reading of the file, nothing queued in the worker
// for alerts, the sound device stopped once the sounds are over.
#include "messaging/messaging_fixture.h"

namespace msgtest {
namespace {

// A PCM WAV of the given length: 8000 Hz, 8-bit mono.
std::string Wav(double seconds) {
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const uint32_t n = static_cast<uint32_t>(seconds * 8000);
  std::string d = "RIFF";
  le(d, 36 + n, 4);
  d += "WAVEfmt ";
  le(d, 16, 4);
  le(d, 1, 2);
  le(d, 1, 2);
  le(d, 8000, 4);
  le(d, 8000, 4);
  le(d, 1, 2);
  le(d, 8, 2);
  d += "data";
  le(d, n, 4);
  d.append(n, '\x90');
  return d;
}

class MessageBurst : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    WriteFile(sndPM, Wav(1.0));  // 216 ticks
    DISPLAY_POPUPS = 1;
    for (const char* jid : {"bob@b.example", "carol@c.example", "dave@d.example"}) AddContact(jid);
    sim::ClearBoxes();
  }
  void Chat(const char* from, const char* body) {
    Receive(std::string("<message from='") + from + "' type='chat'><body>" + body + "</body></message>");
  }
};

TEST_F(MessageBurst, SoundsAtMostTwoFromOneReadingAndNoWorkerJob) {
  const char* from[] = {"bob@b.example/x", "carol@c.example/y", "dave@d.example/z"};
  for (int i = 0; i < 300; ++i) Chat(from[i % 3], "m");
  EXPECT_EQ(sim::WorkerQueueLength(), 0u);  // nothing in front of outgoing stanzas
  sim::SoundDevice d = sim::Sound();
  EXPECT_EQ(d.decodes, 1);
  EXPECT_EQ(d.started, 1);
  EXPECT_EQ(d.playing, "message.wav");
  EXPECT_EQ(d.waiting, "message.wav");
  EXPECT_EQ(sim::Played().size(), 300u);  // every one was asked for

  sim::Advance(216);  // the first ends, the waiting one plays
  d = sim::Sound();
  EXPECT_EQ(d.started, 2);
  EXPECT_TRUE(d.running);
  EXPECT_EQ(d.waiting, "");
  sim::Advance(216);
  d = sim::Sound();
  EXPECT_FALSE(d.running);
  EXPECT_EQ(d.started, 2);

  // The next message after the burst plays again, from the kept sound.
  Chat("bob@b.example/x", "later");
  EXPECT_TRUE(sim::Sound().running);
  EXPECT_EQ(sim::Sound().decodes, 1);
}

TEST_F(MessageBurst, SoundsOffAskNothing) {
  Is_Sounds_Enabled = 0;
  for (int i = 0; i < 20; ++i) Chat("bob@b.example/x", "m");
  EXPECT_EQ(sim::WorkerQueueLength(), 0u);
  EXPECT_TRUE(sim::Played().empty());
  EXPECT_EQ(sim::Sound().decodes, 0);
  EXPECT_FALSE(sim::Sound().running);
}

TEST_F(MessageBurst, OnePopupThatCountsWhileItIsUp) {
  const struct {
    const char* from;
    const char* body;
    long advance;  // ticks after the message
    std::vector<std::string> boxes;
  } steps[] = {
      {"bob@b.example/x", "one", 100, {"bob@b.example/x: one"}},
      {"carol@c.example/y", "two", 100, {"Новых сообщений: 2"}},
      {"dave@d.example/z", "three", 0, {"Новых сообщений: 3"}},
      {"bob@b.example/x", "four", 300, {"Новых сообщений: 4"}},  // each one restarts its time
      {"bob@b.example/x", "five", 500, {}},                         // gone after 2 s
      {"carol@c.example/y", "six", 0, {"carol@c.example/y: six"}},  // a fresh one
  };
  for (const auto& s : steps) {
    Chat(s.from, s.body);
    if (s.advance > 0) sim::Advance(s.advance);
    std::vector<std::string> popups;
    for (const std::string& b : sim::OpenBoxesUtf8())
      if (b.find(": ") != std::string::npos) popups.push_back(b);
    EXPECT_EQ(popups, s.boxes) << s.body;
  }
  // Other notices are not taken over by the pop-up.
  plat::ShowMSG(1, "x");
  Chat("dave@d.example/z", "seven");
  EXPECT_EQ(sim::OpenBoxesUtf8(), (std::vector<std::string>{"x", "Новых сообщений: 2"}));
}

}  // namespace
}  // namespace msgtest
