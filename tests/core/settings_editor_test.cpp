// The outside settings editor (built next to the test binaries): it keeps
// the layout byte for byte and refuses values out of range.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/plaintext_consent.h"
#include "core/settings.h"
#include "core/tls_session.h"
#include "platform/common/backend.h"
#include "platform/sim/sim.h"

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

  // Runs the editor with input on its standard input, in its own folder;
  // returns its exit status, both outputs in *out and *err.
  int RunIn(const std::string& args, const std::string& input, std::string* out,
            std::string* err) {
    {
      std::ofstream(dir_ / "input", std::ios::binary) << input;
    }
    std::string cmd = "cd '" + dir_.string() + "' && '" + editor_.string() + "' " + args +
                      " <input >stdout 2>stderr";
    int status = std::system(cmd.c_str());
    auto read = [&](const char* name) {
      std::ifstream f(dir_ / name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(f), {});
    };
    if (out) *out = read("stdout");
    if (err) *err = read("stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string PasswordField() { return FileBytes().substr(120 + 44, 32); }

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

// A file-size limit stands for a full drive: the editor killed by it, or
// refused by it (SIGXFSZ ignored), leaves the old file whole or none at
// all, and the next run works. An empty file counts as missing; a short one
// is kept beside itself and replaced.
TEST_F(SettingsEditor, FullDriveOrKillLeavesTheOldFileOrTheNew) {
  const std::string defaults(reinterpret_cast<const char*>(&cfg::Defaults()), cfg::kRecordSize);
  const fs::path tmp = file_.string() + ".tmp";
  for (const char* limit : {"ulimit -f 4; ", "trap '' XFSZ; ulimit -f 4; "}) {  // 2 KB
    fs::remove(file_);
    fs::remove(tmp);
    const std::string cmd = std::string(limit) + "'" + editor_.string() + "' '" + file_.string() + "' ";
    EXPECT_NE(std::system((cmd + "list >/dev/null 2>&1").c_str()), 0) << limit;
    EXPECT_FALSE(fs::exists(file_)) << limit;  // not created in part

    ASSERT_EQ(Run("set Login alice"), 0);
    const std::string before = FileBytes();
    EXPECT_NE(std::system((cmd + "set Login bob >/dev/null 2>&1").c_str()), 0) << limit;
    EXPECT_TRUE(FileBytes() == before) << limit;
    std::string out;
    ASSERT_EQ(Run("get Login", &out), 0);
    EXPECT_EQ(out, "alice\n");
    ASSERT_EQ(Run("set Login bob"), 0);  // a stray temporary file is no obstacle
    ASSERT_EQ(Run("get Login", &out), 0);
    EXPECT_EQ(out, "bob\n");
    EXPECT_FALSE(fs::exists(tmp)) << limit;
  }

  std::ofstream(file_, std::ios::trunc).close();  // empty: as if missing
  ASSERT_EQ(Run("list"), 0);
  EXPECT_TRUE(FileBytes() == defaults);
  std::ofstream(file_, std::ios::trunc) << "cut short";
  ASSERT_EQ(Run("list"), 0);
  EXPECT_TRUE(FileBytes() == defaults);
  std::ifstream kept(file_.string() + ".bak", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "cut short");
}

TEST_F(SettingsEditor, UsageOnHelpAndOnNoArgumentsAndNoFileForAnOption) {
  std::string out, err;
  EXPECT_EQ(RunIn("--help", "", &out, &err), 0);
  EXPECT_NE(out.find("usage: tavik-settings FILE"), std::string::npos) << out;
  EXPECT_NE(out.find("set LABEL VALUE"), std::string::npos) << out;
  EXPECT_EQ(RunIn("", "", &out, &err), 1);
  EXPECT_NE(err.find("usage: tavik-settings FILE"), std::string::npos) << err;
  EXPECT_EQ(RunIn("--bogus", "", &out, &err), 1);
  EXPECT_EQ(RunIn("Tavik.bcfg --help", "", &out, &err), 0);
  EXPECT_EQ(RunIn("Tavik.bcfg frobnicate", "", &out, &err), 1);
  EXPECT_NE(err.find("usage:"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "--help"));
  EXPECT_FALSE(fs::exists(dir_ / "--bogus"));
  EXPECT_FALSE(fs::exists(file_));  // a malformed line creates nothing
}

TEST_F(SettingsEditor, InteractiveSetTakesLabelThenValue) {
  ASSERT_EQ(Run("list"), 0);
  std::string before = FileBytes();
  const std::string input =
      "set Default MUC nick: bob\n"        // the longest label that fits
      "set default muc room@conf.example\n"  // case and the ':' do not matter
      "set 'Auth type' SASL\n"             // quoted
      "set Port   5333  \n"
      "set Login = x\n"                    // no second syntax: refused with a hint
      "quit\n";
  std::string out, err;
  ASSERT_EQ(RunIn("Tavik.bcfg", input, &out, &err), 0) << err;
  before.replace(1300 + 44, 4, std::string("bob\0", 4));
  before.replace(1192 + 44, 64, std::string("room@conf.example").append(64 - 17, '\0'));
  before.replace(700 + 44, 4, std::string("\x01\0\0\0", 4));
  before.replace(652 + 44, 4, std::string("\xD5\x14\0\0", 4));
  EXPECT_TRUE(FileBytes() == before) << out << err;
  EXPECT_NE(out.find("no '=': set LABEL VALUE"), std::string::npos) << out;
}

// The password typed at a terminal is not echoed, from the command line and
// in the interactive editor, and what is typed after it still arrives.
TEST_F(SettingsEditor, PasswordEntryAtATerminalIsHidden) {
  ASSERT_EQ(Run("list"), 0);
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string before, after;  // typed before and after the secret
  } cases[] = {
      {"command line", {"set", "Password"}, "", ""},
      {"interactive", {}, "set Password\n", "quit\n"},
  };
  for (const auto& c : cases) {
    const std::string secret = std::string("s3cret-") + (c.argv.empty() ? "i" : "c");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::string> args = {editor_.string(), file_.string()};
      args.insert(args.end(), c.argv.begin(), c.argv.end());
      std::vector<char*> av;
      for (auto& a : args) av.push_back(a.data());
      av.push_back(nullptr);
      execv(av[0], av.data());
      _exit(127);
    }
    std::string seen;
    auto read_until = [&](const std::string& what) {
      for (int i = 0; i < 100 && seen.find(what) == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
      }
    };
    if (!c.before.empty()) {
      read_until("> ");
      ASSERT_EQ(write(master, c.before.data(), c.before.size()), static_cast<ssize_t>(c.before.size()));
    }
    read_until("Password: ");
    termios t{};
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(t.c_lflag & ECHO, 0u) << c.name;
    const std::string typed = secret + "\n" + c.after;
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) read_until("\x04");
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    for (;;) {  // whatever is left
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << seen;
    EXPECT_EQ(seen.find(secret), std::string::npos) << c.name << ":\n" << seen;
    EXPECT_EQ(PasswordField(), secret + std::string(32 - secret.size(), '\0')) << c.name;
  }
}

// allow-plaintext writes the answer where the program reads it (its home by
// the program's rules, drive 4, the domain's file name), forget-plaintext
// takes it back; a server once reached with TLS is refused.
TEST_F(SettingsEditor, PlaintextAnswerWhereTheProgramReadsIt) {
  sim::Reset();
  const std::string drives = sim::DriveRoot();
  struct Case {
    const char* server;
    std::string env;  // before the command
    std::string home_option;
    std::string home;  // where the program's drives are then
  } cases[] = {
      {"Jabber.Example.ORG", "TAVIK_HOME='" + drives + "'", "", drives},
      {"a\\b:c", "TAVIK_HOME= XDG_DATA_HOME='" + (dir_ / "xdg").string() + "' ", "",
       (dir_ / "xdg" / "tavik").string()},
      {"x.example", "TAVIK_HOME=/nonexistent", "--home '" + drives + "'", drives},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const std::string& home = c.home;
    ASSERT_EQ(Run(std::string("set Server '") + c.server + "'"), 0);
    auto plaintext = [&](const char* cmd) {
      std::string line = c.env + " '" + editor_.string() + "' " + c.home_option + " '" +
                         file_.string() + "' " + cmd + " 2>/dev/null";
      int status = std::system(line.c_str());
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(plaintext("allow-plaintext"), 0);
    // The program, on the same drives, sees the yes.
    if (home != drives) plat::SetDriveRoot(home);
    EXPECT_TRUE(Consent_PlainAllowed(c.server));
    EXPECT_FALSE(Consent_PlainAllowed("other.example"));
    ASSERT_EQ(plaintext("forget-plaintext"), 0);
    EXPECT_FALSE(Consent_PlainAllowed(c.server));
    // Once reached with TLS, no yes is written.
    Consent_NoteTls(c.server);
    EXPECT_EQ(plaintext("allow-plaintext"), 2);
    EXPECT_FALSE(Consent_PlainAllowed(c.server));
    plat::SetDriveRoot(drives);
  }
  EXPECT_EQ(Run("allow-plaintext extra"), 1);
}

}  // namespace
