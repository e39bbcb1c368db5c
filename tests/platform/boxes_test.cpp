// Bursts of boxes: identical ones are merged and counted, distinct ones are
// capped with a "+N" count, yes/no boxes are never lost, and the work per
// box stays bounded however many arrive.
#include <gtest/gtest.h>

#include <string>

#include "platform/common/internal.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

using namespace plat;

namespace {

class Boxes : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    static const ScreenMethods methods{};
    CreateScreen(Rect{0, 0, ScreenW() - 1, ScreenH() - 1}, &methods, nullptr, "main");
  }
  void TearDown() override { sim::Reset(); }

  // Keys needed until no box is on top.
  static int KeysToClose() {
    int keys = 0;
    while (sim::TopKind() == "box" || sim::TopKind() == "notice") {
      sim::Key('1');
      if (++keys > 10000) break;
    }
    return keys;
  }
  static bool Shown(const std::string& text) {
    sim::Render();
    for (const std::string& l : sim::ScreenTexts())
      if (l.ends_with(" " + text)) return true;
    return false;
  }
};

TEST_F(Boxes, IdenticalBoxesAreOneCountedBox) {
  for (int i = 0; i < 2000; ++i) ErrorBox(1, "Bad room");
  EXPECT_TRUE(Shown("Bad room (\u00D72000)"));
  EXPECT_EQ(KeysToClose(), 1);
  // Each was asked for.
  EXPECT_EQ(sim::Boxes().size(), 2000u);
  // A different flag or kind is a different box.
  ErrorBox(1, "x");
  ErrorBox(0, "x");
  ShowMSG(1, "x");
  EXPECT_EQ(KeysToClose(), 3);
}

TEST_F(Boxes, ARepeatedBoxComesToTheTopAndANoticeStartsItsTimeAgain) {
  ShowMSG(1, "A");
  ErrorBox(1, "B");
  sim::Advance(TICKS_PER_SECOND);
  ShowMSG(1, "A");
  EXPECT_TRUE(Shown("A (\u00D72)"));
  sim::Advance(TICKS_PER_SECOND + TICKS_PER_SECOND / 2);  // 2.5 s after the first
  EXPECT_TRUE(Shown("A (\u00D72)"));
  sim::Advance(TICKS_PER_SECOND);
  EXPECT_FALSE(Shown("A (\u00D72)"));
  EXPECT_EQ(sim::TopKind(), "box");  // B waits for its key
}

TEST_F(Boxes, ADistinctBurstKeepsTheNewestAndCountsTheRest) {
  for (int i = 0; i < 2000; ++i) ErrorBox(1, ("stranger " + std::to_string(i)).c_str());
  EXPECT_TRUE(Shown("stranger 1999"));
  EXPECT_TRUE(Shown("+1992"));
  EXPECT_EQ(KeysToClose(), 8);
  // Once all are closed the count starts over.
  ErrorBox(1, "next");
  sim::Render();
  for (const std::string& l : sim::ScreenTexts()) EXPECT_EQ(l.find("+1992"), std::string::npos);
}

TEST_F(Boxes, YesNoBoxesAreNeverMergedOrDropped) {
  static int answers = 0;
  answers = 0;
  YesNoBox("Quit?", [](int) { answers++; });
  YesNoBox("Quit?", [](int) { answers++; });
  for (int i = 0; i < 50; ++i) ErrorBox(1, std::to_string(i).c_str());
  for (int i = 0; i < 8; ++i) sim::Key('1');  // the eight error boxes kept
  EXPECT_EQ(sim::TopKind(), "box");
  sim::Key('1');  // a yes/no box ignores other keys
  EXPECT_TRUE(Shown("Quit?"));
  EXPECT_TRUE(sim::AnswerYesNo(0));
  EXPECT_TRUE(sim::AnswerYesNo(0));
  EXPECT_FALSE(sim::AnswerYesNo(0));
  EXPECT_EQ(answers, 2);
}

TEST_F(Boxes, BoxesFromTheWorkerAreMergedAndCappedInTheQueue) {
  for (int i = 0; i < 500; ++i) RunInWorker([] { ErrorBox(1, "from the worker"); });
  sim::RunWorkerUntilIdle();
  EXPECT_TRUE(Shown("from the worker (\u00D7500)"));
  KeysToClose();
  for (int i = 0; i < 500; ++i) RunInWorker([] { ErrorBox(1, "again"); });
  for (int i = 0; i < 500; ++i) RunInWorker([i] { ErrorBox(1, ("w" + std::to_string(i)).c_str()); });
  sim::RunWorkerUntilIdle();
  // Every one is accounted for: eight kept, 500 + 492 counted.
  EXPECT_TRUE(Shown("w499"));
  EXPECT_TRUE(Shown("+992"));
  EXPECT_EQ(KeysToClose(), 8);
}

TEST_F(Boxes, DrawingStaysBoundedHoweverManyBoxesCame) {
  size_t most = 0;
  for (int i = 0; i < 5000; ++i) {
    ErrorBox(1, ("error number " + std::to_string(i)).c_str());
    most = std::max(most, sim::Render().size());
  }
  sim::Render();
  // Eight boxes of one line each, the count line, the screen and its bar.
  EXPECT_LT(most, 60u);
}

TEST_F(Boxes, WithoutAHistoryNothingIsKeptOfClosedBoxes) {
  internal::KeepBoxHistory(false);
  for (int i = 0; i < 100; ++i) ErrorBox(1, std::to_string(i).c_str());
  KeysToClose();
  EXPECT_TRUE(internal::BoxHistory().empty());
  internal::KeepBoxHistory(true);
}

}  // namespace
