// The records' compact text: none against empty, the inline limit of 15
// bytes, copies and moves, and reading it as a std::string.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "xml/compact_text.h"

TEST(CompactText, KeepsEveryLengthAcrossTheInlineLimit) {
  for (size_t n : {0u, 1u, 14u, 15u, 16u, 17u, 40u, 300u}) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
    CompactText t(s);
    ASSERT_TRUE(t.has_value()) << n;
    EXPECT_EQ(t.size(), n);
    EXPECT_EQ(std::string(t.c_str()), s) << n;  // terminated
    EXPECT_EQ(t, s);
    CompactText copy = t;
    CompactText moved = std::move(t);
    EXPECT_EQ(copy, s);
    EXPECT_EQ(moved, s);
    EXPECT_FALSE(t.has_value());  // NOLINT: a moved-from text is none
    copy = moved;                  // onto a text that holds one already
    moved = "x";
    EXPECT_EQ(copy, s);
    EXPECT_EQ(moved, "x");
    copy = copy;  // NOLINT: self-assignment keeps it
    EXPECT_EQ(copy.view(), s);
  }
}

// A text built in place: any length over any previous holding, terminated,
// and read back as written (also through begin()/end()).
TEST(CompactText, PrepareBuildsInPlaceOverWhatWasHeld) {
  const CompactText before[] = {CompactText(), CompactText(""), CompactText("short"),
                                CompactText(std::string(40, 'h'))};
  for (const CompactText& held : before) {
    for (size_t n : {0u, 1u, 15u, 16u, 100u}) {
      CompactText t = held;
      char* at = t.Prepare(n);
      for (size_t i = 0; i < n; i++) at[i] = static_cast<char>('A' + i % 26);
      std::string expect;
      for (size_t i = 0; i < n; i++) expect += static_cast<char>('A' + i % 26);
      ASSERT_TRUE(t.has_value()) << n;
      EXPECT_EQ(t.size(), n);
      EXPECT_EQ(std::string(t.c_str()), expect) << n;  // terminated
      EXPECT_EQ(std::string(t.begin(), t.end()), expect);
    }
  }
  CompactText empty = CompactText::Empty();
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(empty, "");
}

TEST(CompactText, NoneIsNotEmpty) {
  CompactText none;
  CompactText empty("");
  EXPECT_FALSE(none);
  EXPECT_TRUE(empty);
  EXPECT_STREQ(none.c_str(), "");
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none == empty);
  EXPECT_FALSE(none == "");
  EXPECT_TRUE(empty == "");
  EXPECT_TRUE(none == static_cast<const char*>(nullptr));
  EXPECT_FALSE(CompactText(static_cast<const char*>(nullptr)));
  std::optional<std::string> opt;
  EXPECT_FALSE(CompactText(opt));
  opt = "";
  EXPECT_TRUE(CompactText(opt));
  empty = std::nullopt;
  EXPECT_FALSE(empty);
}

TEST(CompactText, ReadsLikeAString) {
  CompactText t("room@conference.example/nick");
  std::string s = t;
  EXPECT_EQ(s, "room@conference.example/nick");
  EXPECT_EQ(t.find('/'), 23u);
  EXPECT_EQ(t[0], 'r');
  EXPECT_EQ("[" + t + "]", "[room@conference.example/nick]");
  EXPECT_EQ(t->size(), t.size());
  EXPECT_EQ(*t, t);
  std::string other = true ? std::string("a") : t;  // meets as std::string
  EXPECT_EQ(other, "a");
  std::ostringstream os;
  os << t << ' ' << CompactText();
  EXPECT_EQ(os.str(), "room@conference.example/nick (none)");
  static_assert(sizeof(CompactText) == 16);
}
