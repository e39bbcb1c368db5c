// The outside settings editor (built next to the test binaries): it keeps
// the layout byte for byte and refuses values out of range.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/settings.h"

namespace {

namespace fs = std::filesystem;

class SettingsEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    editor_ = fs::read_symlink("/proc/self/exe").parent_path() / "tavik-settings";
    if (!fs::exists(editor_)) GTEST_SKIP() << "tavik-settings is not built";
    dir_ = fs::temp_directory_path() / ("tavik-editor-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / "Tavik.bcfg";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the editor; returns its exit status, its standard output in *out.
  int Run(const std::string& args, std::string* out = nullptr) {
    std::string cmd = "'" + editor_.string() + "' '" + file_.string() + "' " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string FileBytes() {
    std::ifstream f(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path editor_, dir_, file_;
};

TEST_F(SettingsEditor, CreatesTheDefaultsAndListsWithThePasswordMasked) {
  std::string out;
  ASSERT_EQ(Run("list", &out), 0);
  EXPECT_EQ(FileBytes(), std::string(reinterpret_cast<const char*>(&cfg::Defaults()), cfg::kRecordSize));
  auto perms = fs::status(file_).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_NE(out.find("Port = 5222"), std::string::npos) << out;
  EXPECT_NE(out.find("Host type = Host name"), std::string::npos) << out;
  ASSERT_EQ(Run("set Password hunter2"), 0);
  ASSERT_EQ(Run("list", &out), 0);
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  ASSERT_EQ(Run("get Password", &out), 0);
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
}

TEST_F(SettingsEditor, SetChangesOnlyTheValueBytes) {
  ASSERT_EQ(Run("list"), 0);
  std::string before = FileBytes();
  const struct {
    const char* args;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"set 'Host type' 'IP address'", 540 + 44, std::string("\x01\x00\x00\x00", 4)},
      {"set 'Auth type' 1", 700 + 44, std::string("\x01\x00\x00\x00", 4)},
      {"set Port 5333", 652 + 44, std::string("\xD5\x14\x00\x00", 4)},
      {"set 'Idle icon position' 10,300", 1408 + 44, std::string("\x0A\0\0\0\x2C\x01\0\0", 8)},
      {"set 'Display pop-ups' 0", 1460 + 44, std::string(4, '\0')},
      {"set Login bob", 44 + 44, std::string("bob\0", 4)},
      // Windows-1251, the rest of the old value cleared
      {"set Server 'сервер'", 196 + 44, std::string("\xF1\xE5\xF0\xE2\xE5\xF0\0\0\0", 9)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.args), 0) << c.args;
    before.replace(c.at, c.bytes.size(), c.bytes);
    ASSERT_TRUE(FileBytes() == before) << c.args;
  }
  std::string out;
  ASSERT_EQ(Run("get Server", &out), 0);
  EXPECT_EQ(out, "сервер\n");
  ASSERT_EQ(Run("get 'default muc'", &out), 0);
  EXPECT_EQ(out, std::string(cfg::kDefaultMuc) + "\n");
}

TEST_F(SettingsEditor, RefusesWhatDoesNotFitAndWritesNothing) {
  ASSERT_EQ(Run("list"), 0);
  const std::string before = FileBytes();
  for (const char* args : {"set Port 65536", "set Port -1", "set sndVolume 7",
                           "set 'Host type' 2", "set 'ZLib usage' maybe",
                           "set 'Display pop-ups' 2", "set 'Idle icon position' 5",
                           "set Login 12345678901234567890123456789012",
                           "set Server 'a\xE2\x82\xAC\xE2\x82\xBF'"}) {
    EXPECT_EQ(Run(args), 2) << args;
    EXPECT_TRUE(FileBytes() == before) << args;
  }
  EXPECT_EQ(Run("set Nothing 1"), 1);
}

}  // namespace
