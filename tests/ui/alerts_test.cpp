// Sound playing conditions and the vibration pattern over virtual time.
#include "ui/alerts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "ui/ui_fixture.h"

namespace {

using Log = std::vector<std::pair<uint64_t, int>>;

class Alerts : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ResetAll(); }
};

TEST_F(Alerts, FourPulsesTakeThreeAndAHalfSeconds) {
  Vibrate(4);
  EXPECT_EQ(Vibra_Count, 4);
  sim::Advance(2000);
  // Each pulse is on for 108 and off for 108. The fourth ends at 7 * 108 = 756, and no pause is
  // waited for after it.
  const Log want = {{0, 10},   {108, 0}, {216, 10}, {324, 0},
                    {432, 10}, {540, 0}, {648, 10}, {756, 0}};
  EXPECT_EQ(sim::VibraLog(), want);
  EXPECT_EQ(Vibra_Count, 0);
  EXPECT_FALSE(plat::TimerRunning(&tmr_vibra));
  EXPECT_EQ(sim::VibraPower(), 0);
}

TEST_F(Alerts, RequestDuringPatternIsDropped) {
  Vibrate(1);
  sim::Advance(50);
  Vibrate(4);  // e.g. the socket closes during a message pulse
  Vibrate(1);
  sim::Advance(1000);
  const Log want = {{0, 10}, {108, 0}};
  EXPECT_EQ(sim::VibraLog(), want);
  // Once the pattern is over, a new request vibrates again.
  Vibrate(1);
  sim::Advance(200);
  EXPECT_EQ(sim::VibraLog().size(), 4u);
  // The clock stands at 50 + 1000 = 1050 when the new request comes, and its pulse starts at once.
  EXPECT_EQ(sim::VibraLog()[2], (std::pair<uint64_t, int>{1050, 10}));
}

TEST_F(Alerts, SwitchingOffEndsPatternAfterCurrentPulse) {
  Vibrate(4);
  sim::Advance(50);
  // At 50 the first pulse is still on. It ends at its usual 108, and the other three are dropped.
  Is_Vibra_Enabled = 0;
  sim::Advance(1000);
  const Log want = {{0, 10}, {108, 0}};
  EXPECT_EQ(sim::VibraLog(), want);
  EXPECT_EQ(Vibra_Count, 0);
  EXPECT_FALSE(plat::TimerRunning(&tmr_vibra));

  // A count left over here would make the next request look like one made during a pattern, and it
  // would be dropped.
  Vibrate(1);  // off: nothing, and no pattern left pending
  EXPECT_EQ(Vibra_Count, 0);
  Is_Vibra_Enabled = 1;
  Vibrate(1);
  sim::Advance(200);
  EXPECT_EQ(sim::VibraLog().size(), 4u);
}

TEST_F(Alerts, BusyPhoneLeavesNothingPending) {
  sim::SetPhoneBusy(1);
  Vibrate(1);
  sim::Advance(500);
  EXPECT_TRUE(sim::VibraLog().empty());
  // The refused request must clear its count, or the one made after the call would be ignored.
  EXPECT_EQ(Vibra_Count, 0);
  sim::SetPhoneBusy(0);
  Vibrate(1);
  sim::Advance(500);
  EXPECT_EQ(sim::VibraLog().size(), 2u);
}

TEST_F(Alerts, NoPulsesAskedStartsNothing) {
  Vibrate(0);
  Vibrate(-3);
  sim::Advance(1000);
  EXPECT_TRUE(sim::VibraLog().empty());
  EXPECT_EQ(Vibra_Count, 0);
}

class Sounds : public Alerts {
 protected:
  void SetUp() override {
    Alerts::SetUp();
    WriteFile("4:\\ZBin\\Tavik\\Sounds\\send.wav", "RIFF");
    // This file exists, so the "no folder part" case below is refused for its path and not for a
    // missing file.
    WriteFile("4:send.wav", "RIFF");  // a path without a folder part
  }
};

TEST_F(Sounds, PlaysFolderAndNameAtVolume) {
  sndVolume = 4;
  EXPECT_EQ(Play("4:\\ZBin\\Tavik\\Sounds\\send.wav"), 1);
  ASSERT_EQ(sim::Played().size(), 1u);
  // The path is split after its last backslash, which stays with the folder.
  EXPECT_EQ(sim::Played()[0].folder, "4:\\ZBin\\Tavik\\Sounds\\");
  EXPECT_EQ(sim::Played()[0].name, "send.wav");
  EXPECT_EQ(sim::Played()[0].volume, 4);
}

TEST_F(Sounds, NothingPlayedWhenRefused) {
  // Each row breaks one condition only, so a failure names its cause.
  const struct { const char* what; int sounds; int busy; const char* path; } cases[] = {
      {"sounds off", 0, 0, "4:\\ZBin\\Tavik\\Sounds\\send.wav"},
      {"busy", 1, 1, "4:\\ZBin\\Tavik\\Sounds\\send.wav"},
      {"missing file", 1, 0, "4:\\ZBin\\Tavik\\Sounds\\gone.wav"},
      {"no folder part", 1, 0, "4:send.wav"},
      {"no path", 1, 0, nullptr},
  };
  for (const auto& c : cases) {
    Is_Sounds_Enabled = c.sounds;
    sim::SetPhoneBusy(c.busy);
    EXPECT_EQ(Play(c.path), 0) << c.what;
    EXPECT_TRUE(sim::Played().empty()) << c.what;
    // A refusal is silent: even a missing file brings up no box.
    EXPECT_TRUE(sim::Boxes().empty()) << c.what;
  }
}

}  // namespace
