// The real program met for the first time: no settings, a settings file
// that is not there, one elsewhere on the host, a damaged one, --version.
// Each case runs build/tavik headless in its own temporary home.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net_events.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class FirstContact : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = fs::read_symlink("/proc/self/exe").parent_path() / "tavik";
    if (!fs::exists(bin_)) GTEST_SKIP() << "tavik is not built";
    root_ = fs::temp_directory_path() / ("tavik-first-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    home_ = root_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs the program headless with `args`, `input` on its standard input.
  Result Run(const std::string& args, const std::string& input = "") {
    return RunAs("--headless " + args, input);
  }
  // Runs the program as asked, with no display to open a window on.
  Result RunAs(const std::string& args, const std::string& input = "") {
    WriteFile(root_ / "in", input);
    std::string cmd = "SDL_VIDEODRIVER=offscreen timeout 30 " + Q(bin_.string()) +
                      " --home " + Q(home_.string()) + " " + args + " <" +
                      Q((root_ / "in").string()) + " >" +
                      Q((root_ / "out").string()) + " 2>" + Q((root_ / "err").string());
    int st = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadFile(root_ / "out");
    r.err = ReadFile(root_ / "err");
    return r;
  }

  fs::path bin_, root_, home_;
};

TEST_F(FirstContact, FirstRunNamesTheSettingsFileAndHowToFillIt) {
  Result r = Run("");
  const fs::path made = home_ / "4/ZBin/etc/Tavik.bcfg";
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(fs::file_size(made), 3040u);
  EXPECT_NE(r.err.find(made.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("created now"), std::string::npos) << r.err;
  for (const char* cmd : {"set Login ", "set Password", "set Server ", " list"})
    EXPECT_NE(r.err.find(cmd), std::string::npos) << cmd << "\n" << r.err;
  // A second run finds the file: no longer "created", still no login.
  r = Run("");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.find("created now"), std::string::npos) << r.err;
}

// Without --headless and without a display: the window cannot open, the
// program says how to run without one, and the settings are still read
// (written with the defaults on the first run); nothing else starts.
TEST_F(FirstContact, WithoutADisplayItSaysSoAndStillWritesTheFirstSettings) {
  const fs::path made = home_ / "4/ZBin/etc/Tavik.bcfg";
  Result r = RunAs("");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("cannot open a window"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("created now"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(made));
  EXPECT_EQ(fs::file_size(made), 3040u);

  // With a login name: the same words, and status 1.
  const std::string set = Q((bin_.parent_path() / "tavik-settings").string()) + " " +
                          Q(made.string()) + " set Login alice >/dev/null";
  ASSERT_EQ(std::system(set.c_str()), 0);
  r = RunAs("");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no login name"), std::string::npos) << r.err;
  // A settings file named that is not there is refused as with a window.
  r = RunAs(Q((root_ / "none.bcfg").string()));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

TEST_F(FirstContact, ANamedSettingsFileThatIsNotThereIsRefused) {
  const fs::path missing = root_ / "elsewhere" / "mine.bcfg";
  const fs::path in_home = home_ / "4/ZBin/etc/other.bcfg";
  for (const std::string& arg : {missing.string(), in_home.string(),
                                 std::string("4:\\ZBin\\etc\\other.bcfg")}) {
    Result r = Run(Q(arg));
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(in_home));
  }
}

TEST_F(FirstContact, ASettingsFileAnywhereOnTheHostIsUsedInPlace) {
  // Short: kept beside itself, outside the home, then replaced.
  const fs::path mine = root_ / "my settings" / "Tavik.bcfg";
  WriteFile(mine, "too short");
  Result r = Run(Q(mine.string()));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(ReadFile(mine.string() + ".bak"), "too short");
  EXPECT_EQ(fs::file_size(mine), 3040u);
  EXPECT_NE(r.err.find("kept as " + mine.string() + ".bak"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(mine.string()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(home_ / "4/ZBin/etc/Tavik.bcfg"));
}

TEST_F(FirstContact, ASettingsFileOfEveryByte0xFFRunsAndQuits) {
  const fs::path bad = root_ / "ff.bcfg";
  WriteFile(bad, std::string(3040, '\xFF'));
  Result r = Run("--control - " + Q(bad.string()), "state\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Jabber_state="), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(bad), std::string(3040, '\xFF'));  // never rewritten
}

TEST_F(FirstContact, VersionAndUsage) {
  Result r = Run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tavik 2.8.8-Z (revision 1436)\n");
  r = Run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--version"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / "--help"));
}

// A server on loopback that takes one connection, waits for the client's
// stream header and answers with `reply`, then keeps the connection open
// until the test ends. port() is 0 when no socket could be made.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    uint16_t port_net = 0;
    fd_ = host_test::LoopbackListener(1, &port_net);
    if (fd_ < 0) return;
    port_ = ntohs(port_net);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int none = -1;
      if (!client_.compare_exchange_strong(none, c)) {  // already being destroyed
        ::close(c);
        return;
      }
      std::string got;
      char buf[512];
      while (got.find("<stream:stream") == std::string::npos ||
             got.find('>', got.find("<stream:stream")) == std::string::npos) {
        ssize_t k = ::recv(c, buf, sizeof buf, 0);
        if (k <= 0) break;
        got.append(buf, static_cast<size_t>(k));
      }
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
    });
  }
  // Ends the accept or the connection the thread waits on, then joins it.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    const int c = client_.exchange(-2);
    if (c >= 0) ::shutdown(c, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (c >= 0) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> client_{-1};
  std::thread thread_;
};

// What a new user sees when a login cannot go on: the cause, in the words
// of the server, on the main screen; a refused connection says so at once.
TEST_F(FirstContact, LoginErrorsNameTheirCause) {
  const std::string header =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' id='1' from='localhost' version='1.0'>";
  const struct {
    std::string reply;  // empty: nobody listens on the port
    const char* shown;
  } cases[] = {
      {header + "<stream:error><policy-violation xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>Encryption is required</text>"
                "</stream:error>",
       "policy-violation: Encryption is required"},
      {header + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                "<mechanism>PLAIN</mechanism><mechanism>X-OAUTH2</mechanism></mechanisms>"
                "</stream:features>",
       "No supported auth methods!\\nOffered: PLAIN X-OAUTH2"},
      {"", "Can't connect!"},
  };
  const fs::path tool = bin_.parent_path() / "tavik-settings";
  const fs::path settings = home_ / "4/ZBin/etc/Tavik.bcfg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    int port;
    std::unique_ptr<OneShotServer> srv;
    if (c.reply.empty()) {
      OneShotServer closed("");  // a port that was free a moment ago
      port = closed.port();
    } else {
      srv = std::make_unique<OneShotServer>(c.reply);
      port = srv->port();
    }
    ASSERT_NE(port, 0);
    fs::create_directories(settings.parent_path());
    fs::remove(settings);
    for (const std::string& set :
         {std::string("set Login alice"), std::string("set Password pw"),
          std::string("set Server localhost"), std::string("set Host 127.0.0.1"),
          std::string("set 'Host type' 'IP address'"), "set Port " + std::to_string(port),
          std::string("set 'Auth type' SASL")}) {
      std::string cmd = Q(tool.string()) + " " + Q(settings.string()) + " " + set + " >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << set;
    }
    Result r = Run("--control - " + Q(settings.string()), "wait 2500\nstate\nquit\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
}

}  // namespace
