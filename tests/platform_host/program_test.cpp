// The program's command line, its home folder and the first-run seeding.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/host/host_internal.h"
#include "platform/host/host_program.h"

namespace {

namespace fs = std::filesystem;

bool Parse(std::initializer_list<const char*> args, plat_host::Options* o, std::string* err) {
  // Stands for argv[0], so the arguments proper start at index 1, as they do in main.
  std::vector<const char*> v{"tavik"};
  v.insert(v.end(), args.begin(), args.end());
  return plat_host::ParseOptions(static_cast<int>(v.size()), v.data(), o, err);
}

TEST(HostOptions, ReadsEveryOption) {
  plat_host::Options o;
  std::string err;
  ASSERT_TRUE(Parse({"--home", "/tmp/h", "--headless", "--scale", "3", "--control", "-",
                     "4:\\ZBin\\etc\\Tavik.bcfg"},
                    &o, &err))
      << err;
  EXPECT_EQ(o.home.value_or(""), "/tmp/h");
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.scale, 3);
  EXPECT_EQ(o.control.value_or(""), "-");
  EXPECT_EQ(o.settings_file.value_or(""), "4:\\ZBin\\etc\\Tavik.bcfg");

  // o still holds the values of the first parse, so the checks below also need ParseOptions to put
  // the defaults back: scale goes from 3 to 2, and the control and settings file become empty
  // again.
  ASSERT_TRUE(Parse({}, &o, &err));
  EXPECT_FALSE(o.headless);
  EXPECT_EQ(o.scale, 2);
  EXPECT_FALSE(o.control);
  EXPECT_FALSE(o.settings_file);
  ASSERT_TRUE(Parse({"--help"}, &o, &err));
  EXPECT_TRUE(o.help);
}

TEST(HostOptions, RefusesMalformedLines) {
  // Options without their value, a scale of zero, one that is no number, one with a letter after
  // the number, an unknown option, and two settings files where one is accepted.
  const std::vector<std::vector<const char*>> bad = {
      {"--home"}, {"--scale", "0"}, {"--scale", "x"}, {"--scale", "2x"},
      {"--control"}, {"--bogus"}, {"a.bcfg", "b.bcfg"},
  };
  for (const auto& args : bad) {
    std::vector<const char*> v{"tavik"};
    v.insert(v.end(), args.begin(), args.end());
    plat_host::Options o;
    std::string err;
    EXPECT_FALSE(plat_host::ParseOptions(static_cast<int>(v.size()), v.data(), &o, &err))
        << args[0];
    EXPECT_FALSE(err.empty());
  }
}

TEST(HostOptions, HomeFollowsOptionThenEnvironment) {
  // The environment belongs to the whole process, so the three variables are saved here and put
  // back at the end for the tests that follow.
  const char* keep[] = {"TAVIK_HOME", "XDG_DATA_HOME", "HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* k : keep) {
    const char* v = std::getenv(k);
    // Copied into a string because a later setenv may invalidate getenv's pointer. nullopt marks a
    // variable that was not set, which is different from one set to an empty value.
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  plat_host::Options o;
  setenv("TAVIK_HOME", "/t/home", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("HOME", "/u/me", 1);
  // All four sources are set at first and then taken away one by one, so each check shows which
  // comes next. The option and TAVIK_HOME are used as they stand, while XDG_DATA_HOME gets /tavik
  // added and HOME gets /.local/share/tavik.
  o.home = "/opt/dir";
  EXPECT_EQ(plat_host::ResolveHome(o), "/opt/dir");
  o.home.reset();
  EXPECT_EQ(plat_host::ResolveHome(o), "/t/home");
  unsetenv("TAVIK_HOME");
  EXPECT_EQ(plat_host::ResolveHome(o), "/x/data/tavik");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(plat_host::ResolveHome(o), "/u/me/.local/share/tavik");
  for (size_t i = 0; i < 3; i++) {
    if (saved[i]) setenv(keep[i], saved[i]->c_str(), 1);
    else unsetenv(keep[i]);
  }
}

TEST(HostOptions, UsageListsTheKeyMap) {
  const std::string u = plat_host::UsageText();
  for (const char* s : {"--home DIR", "--headless", "--scale N", "--control -|PATH", "F1", "F2",
                        "Ctrl+Enter", "Escape", "arrow keys", "until screen TEXT MS"})
    EXPECT_NE(u.find(s), std::string::npos) << s;
}

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a failed
// comparison.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& s) {
  // ofstream makes no folders, so the parents come first. The temporary stream closes at the end
  // of its statement, which puts the content on disk before the caller goes on.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

TEST(HostAssets, CopiesWhatIsMissingAndKeepsTheUsersFiles) {
  const fs::path root = fs::temp_directory_path() / ("tavik_assets_" + std::to_string(getpid()));
  const fs::path assets = root / "assets", home = root / "home";
  WriteFile(assets / "drive/4/ZBin/Tavik/img/online.png", "shipped-online");
  WriteFile(assets / "drive/4/ZBin/Tavik/img/offline.png", "shipped-offline");
  WriteFile(assets / "drive/4/ZBin/Tavik/snd/msg.wav", "shipped-sound");
  WriteFile(assets / "README", "not part of the drive");
  WriteFile(home / "4/ZBin/Tavik/img/online.png", "mine");

  // Three files lie under drive and one of them is already in the home, so 3 - 1 = 2 are copied.
  // README lies outside drive and does not count.
  EXPECT_EQ(plat_host::Assets_Seed(assets.string(), home.string()), 2);
  EXPECT_EQ(ReadFile(home / "4/ZBin/Tavik/img/online.png"), "mine");
  EXPECT_EQ(ReadFile(home / "4/ZBin/Tavik/img/offline.png"), "shipped-offline");
  EXPECT_EQ(ReadFile(home / "4/ZBin/Tavik/snd/msg.wav"), "shipped-sound");
  EXPECT_FALSE(fs::exists(home / "README"));
  // A second start copies nothing.
  EXPECT_EQ(plat_host::Assets_Seed(assets.string(), home.string()), 0);
  // An assets folder that does not exist counts as nothing to copy.
  EXPECT_EQ(plat_host::Assets_Seed((root / "none").string(), home.string()), 0);
  fs::remove_all(root);
}

TEST(HostAssets, MakesTheListedEmptyFoldersInsideTheHomeOnly) {
  const fs::path root = fs::temp_directory_path() / ("tavik_folders_" + std::to_string(getpid()));
  const fs::path assets = root / "assets", home = root / "home";
  // One good line with a CRLF ending, an empty line, a path that climbs out of the home and an
  // absolute one. The folders made are not part of the returned count, hence 0 below.
  WriteFile(assets / "folders.txt", "4/ZBin/Tavik/history\r\n\n../outside\n/abs\n");
  EXPECT_EQ(plat_host::Assets_Seed(assets.string(), home.string()), 0);
  EXPECT_TRUE(fs::is_directory(home / "4/ZBin/Tavik/history"));
  // Where ../outside would land when taken from the home.
  EXPECT_FALSE(fs::exists(root / "outside"));
  fs::remove_all(root);
}

}  // namespace

namespace {

TEST(HostOpen, WithoutADisplayTheSettingsEditorCommandIsShown) {
  // The apostrophe in the path tests the shell quoting: the quoted string is closed, an escaped
  // quote is added and the string is opened again, which gives '\'' in the middle of the name.
  plat_host::OpenWithProgram("/some/home/4/ZBin/etc/Tavik's.bcfg", "/opt/tavik");
  EXPECT_EQ(plat_host::LastOpenCommand(),
            "'/opt/tavik/tavik-settings' '/some/home/4/ZBin/etc/Tavik'\\''s.bcfg'");
}

}  // namespace
