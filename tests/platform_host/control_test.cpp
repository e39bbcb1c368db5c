// The control channel against a real screen on the host backend: answers,
// waiting commands, keys, texts, state, screenshots, the Unix socket.
#include <SDL.h>
#include <SDL_image.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/common/backend.h"
#include "platform/host/host_backend.h"
#include "platform/host/host_control.h"
#include "platform/host/host_internal.h"
#include "platform/host/state_registry.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// The key events TestKey received, in order of arrival.
std::vector<plat::KeyEvent> g_keys;
// The text TestRedraw draws. A change reaches the display only after RedrawTop, so tests call that
// before they look again.
std::string g_shown = "Hello";
// Read by the state providers at the time of each look, so a test can change the state between two
// polls.
std::string g_state_value = "0";

// The screen the tests look at. The expected text lines, pixel positions and colours are taken
// from the numbers here, so a change of layout must be carried over to them.
void TestRedraw(plat::Screen*) {
  plat::DrawRect(0, 24, 239, 319, plat::Color{0, 0, 0, 100}, plat::Color{255, 255, 255, 100});
  plat::DrawRect(20, 200, 69, 239, plat::Color{0, 0, 255, 100}, plat::Color{0, 0, 255, 100});
  plat::WSHDR ws(64);
  plat::utf8_2ws(ws, g_shown, 64);
  plat::DrawText(ws, 10, 40, 229, 60, plat::FONT_SMALL, 0, plat::Color{200, 0, 0, 100});
  plat::utf8_2ws(ws, "Привет", 64);
  plat::DrawText(ws, 10, 80, 229, 100, plat::FONT_MEDIUM, 0, plat::Color{0, 128, 0, 100});
  plat::DrawPicture(120, 200, "4:\\pic.png");
}
int TestCreate(plat::Screen*) { return 0; }
void TestNothing(plat::Screen*) {}
int TestKey(plat::Screen*, const plat::KeyEvent& ev) {
  g_keys.push_back(ev);
  return 0;
}
const plat::ScreenMethods kMethods = {TestRedraw, TestCreate, TestNothing, TestNothing, TestNothing,
                                      TestKey,    TestNothing, nullptr,    nullptr};

class HostControl : public ::testing::Test {
 protected:
  // Builds the platform from the bottom up: backend, drive root, cleared control state and
  // renderer. The screen comes last, because it draws a picture that must already be on disk. The
  // process id in the folder name keeps test programs running at the same time apart.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavik_control_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "4");
    plat_host::SetCurrent(&backend_);
    plat::SetBackend(&backend_);
    plat::ResetCommon();
    plat::SetDriveRoot(dir_.string());
    plat_host::Control_Reset();
    plat_host::ClearStateProviders();
    plat_host::ClearQuitRequest();
    plat_host::SetQuitHandler(nullptr);
    // If this fails, the rest of SetUp and the test body are skipped, but TearDown still runs.
    ASSERT_TRUE(plat_host::Render_Init());
    g_keys.clear();
    g_shown = "Hello";
    g_state_value = "0";
    MakePicture((dir_ / "4" / "pic.png").string());
    plat::CreateScreen(plat::Rect{0, 0, 239, 319}, &kMethods, nullptr, "main");
  }
  // The backend pointers are cleared near the end, after the calls that shut the platform down,
  // because backend_ is a member and is destroyed together with the fixture.
  void TearDown() override {
    plat_host::SetControlSecret("");
    plat::ResetCommon();
    plat_host::Control_Stop();
    plat_host::ClearStateProviders();
    plat_host::SetQuitHandler(nullptr);
    plat_host::ClearQuitRequest();
    plat_host::Render_Quit();
    plat::SetBackend(nullptr);
    plat_host::SetCurrent(nullptr);
    fs::remove_all(dir_);
  }
  // An 8 by 8 orange square. Drawn at 120,200 it covers 120 to 127 across and 200 to 207 down.
  static void MakePicture(const std::string& path) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 255, 128, 0, 255));
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
  }
  // Runs the lines at time now_ms and returns every answer line.
  std::vector<std::string> Run(const std::vector<std::string>& lines, uint64_t now_ms = 1000) {
    // The lines are handed over before the single poll, so a waiting command can hold back those
    // behind it. Answers may come in a later poll, which is why they go to a member and not to a
    // local variable.
    for (const std::string& l : lines)
      plat_host::Control_Submit(l, [this](const std::string& a) { answers_.push_back(a); });
    plat_host::Control_Poll(now_ms);
    return Take();
  }
  // Empties the list as it returns it, so a check sees only the answers that came since the last
  // one.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(answers_);
    return out;
  }

  plat_host::HostBackend backend_;
  fs::path dir_;
  std::vector<std::string> answers_;
};

using Lines = std::vector<std::string>;

bool Has(const Lines& l, const std::string& s) {
  return std::find(l.begin(), l.end(), s) != l.end();
}

TEST_F(HostControl, ScreenListsTopKindAndTextsWithColours) {
  Lines a = Run({"screen"});
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a.front(), "top main");
  EXPECT_EQ(a.back(), "ok");
  // A text line reads y, x, colour, text. The red of 200 is c8 in hex, and the green of 128 below
  // is 80.
  EXPECT_TRUE(Has(a, "40 10 #c80000 Hello"));
  EXPECT_TRUE(Has(a, "80 10 #008000 Привет"));
  // Top to bottom: the status bar's clock comes before the screen's texts.
  EXPECT_EQ(a[1].rfind("5 ", 0), 0u) << a[1];
  // The display follows a change at the next command.
  g_shown = "Changed";
  plat::RedrawTop();
  a = Run({"screen"});
  EXPECT_TRUE(Has(a, "40 10 #c80000 Changed"));
  EXPECT_FALSE(Has(a, "40 10 #c80000 Hello"));
}

TEST_F(HostControl, KeysReachTheTopScreen) {
  EXPECT_EQ(Run({"key LSOFT", "key 7", "long HASH 3", "key STAR"}), (Lines{"ok", "ok", "ok", "ok"}));
  // One event each for LSOFT, 7 and STAR, and four for the long HASH: a key down followed by three
  // long presses.
  ASSERT_EQ(g_keys.size(), 7u);
  EXPECT_EQ(g_keys[0].code, plat::LEFT_SOFT);
  EXPECT_EQ(g_keys[1].code, '7');
  EXPECT_EQ(g_keys[2].code, '#');
  EXPECT_EQ(g_keys[2].kind, plat::KEY_DOWN);
  for (int i = 3; i < 6; i++) {
    EXPECT_EQ(g_keys[i].code, '#');
    EXPECT_EQ(g_keys[i].kind, plat::LONG_PRESS);
  }
  EXPECT_EQ(g_keys[6].code, '*');
  g_keys.clear();
  // Without a count there is one long press after the key down.
  EXPECT_EQ(Run({"long UP"}), Lines{"ok"});
  ASSERT_EQ(g_keys.size(), 2u);
  EXPECT_EQ(g_keys[1].kind, plat::LONG_PRESS);
}

TEST_F(HostControl, MalformedCommandsAnswerErrors) {
  // Among the cases are a key name in lower case, a negative wait, a condition without a name, and
  // typing while the top screen has no input field.
  const char* bad[] = {"key", "key lsoft", "key ENTER now", "long UP x", "wait", "wait -5",
                       "wait soon", "until state 100", "until state =1 100", "until screen 100",
                       "until later x 100", "shot", "frobnicate", "type hello"};
  for (const char* b : bad) {
    Lines a = Run({b});
    // An error is the whole answer; no "ok" follows it.
    ASSERT_EQ(a.size(), 1u) << b;
    EXPECT_EQ(a[0].rfind("error: ", 0), 0u) << b << " -> " << a[0];
  }
  EXPECT_TRUE(g_keys.empty());
  // A malformed wait or until must not stay behind and block later commands.
  EXPECT_TRUE(plat_host::Control_Idle());
}

TEST_F(HostControl, StateShowsRegisteredValuesButNoPassword) {
  plat_host::RegisterStateProvider([] {
    return plat_host::StateValues{{"connect_state", "2"},
                                  {"logmsg", "line one\nline two"},
                                  {"PASSWORD", "secret"},
                                  {"unread", g_state_value}};
  });
  plat_host::RegisterStateProvider([] {
    return plat_host::StateValues{{"reply", "<password>secret</password>"}};
  });
  plat_host::SetControlSecret("secret");
  Lines a = Run({"state"});
  // Values come in the order the providers were registered, with the top screen added after them.
  // The PASSWORD entry is left out altogether, the line break is written as a backslash and an n,
  // and the secret inside another value is masked. The mask has eight stars for a secret of six
  // letters, so it does not show the length.
  EXPECT_EQ(a, (Lines{"connect_state=2", "logmsg=line one\\nline two", "unread=0",
                      "reply=<password>********</password>", "top=main", "ok"}));
  // Also where the screen shows it.
  g_shown = "pw: secret";
  plat::RedrawTop();
  a = Run({"screen"});
  EXPECT_TRUE(Has(a, "40 10 #c80000 pw: ********"));
  for (const std::string& l : a) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

TEST_F(HostControl, WaitHoldsBackTheCommandsAfterIt) {
  // The wait runs from 1000 to 1100, and the key must not be pressed before then. A poll at 1099
  // gives nothing, while the one at 1100 answers both commands.
  EXPECT_TRUE(Run({"wait 100", "key 1"}, 1000).empty());
  EXPECT_TRUE(g_keys.empty());
  plat_host::Control_Poll(1099);
  EXPECT_TRUE(Take().empty());
  plat_host::Control_Poll(1100);
  EXPECT_EQ(Take(), (Lines{"ok", "ok"}));
  EXPECT_EQ(g_keys.size(), 1u);
  EXPECT_TRUE(plat_host::Control_Idle());
}

TEST_F(HostControl, UntilAnswersWhenItHoldsOrTimesOut) {
  plat_host::RegisterStateProvider([] { return plat_host::StateValues{{"unread", g_state_value}}; });
  // The deadline is 1500. The value changes before the poll at 1300, which is in time.
  EXPECT_TRUE(Run({"until state unread=3 500"}, 1000).empty());
  plat_host::Control_Poll(1200);
  EXPECT_TRUE(Take().empty());
  g_state_value = "3";
  plat_host::Control_Poll(1300);
  EXPECT_EQ(Take(), Lines{"ok"});

  // The last word is the time limit and what stands before it is the text, so the text may contain
  // spaces. It only has to occur in a line: "Good bye" is found in "Good bye, all".
  EXPECT_TRUE(Run({"until screen Good bye 400"}, 2000).empty());
  g_shown = "Good bye, all";
  plat::RedrawTop();
  plat_host::Control_Poll(2100);
  EXPECT_EQ(Take(), Lines{"ok"});

  // Already true: answers at once. Never true: a timeout at the deadline.
  EXPECT_EQ(Run({"until state top=main 100"}, 3000), Lines{"ok"});
  // The second command has to wait for the first, but a timeout does not cancel it: at 4100 the
  // error comes first and the state after it.
  EXPECT_TRUE(Run({"until screen Nowhere 100", "state"}, 4000).empty());
  plat_host::Control_Poll(4099);
  EXPECT_TRUE(Take().empty());
  plat_host::Control_Poll(4100);
  Lines a = Take();
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[0], "error: timeout");
  EXPECT_EQ(a.back(), "ok");
}

TEST_F(HostControl, UntilLooksAtMostOncePerFrame) {
  // Static, so that the provider can count without capturing anything. It is set to zero
  // separately because a static keeps its value if the test is run again.
  static int looks;
  looks = 0;
  plat_host::RegisterStateProvider([] {
    looks++;
    return plat_host::StateValues{{"unread", g_state_value}};
  });
  // A busy loop polls many times a millisecond: the state is collected
  // once per 16 ms, and the answer still comes within a frame.
  EXPECT_TRUE(Run({"until state unread=3 500"}, 1000).empty());
  EXPECT_EQ(looks, 1);
  // Ten polls for each millisecond from 1000 to 1009, all before the second look is due at 1016.
  for (int i = 0; i < 100; i++) plat_host::Control_Poll(1000 + i / 10);
  EXPECT_EQ(looks, 1);
  // Poll returns the milliseconds until it next has something to do: 1016 less 1010.
  EXPECT_EQ(plat_host::Control_Poll(1010), 6);  // the loop sleeps until the next look
  g_state_value = "3";
  plat_host::Control_Poll(1015);
  // The value is already 3, but 1015 is still within the first 16 ms, so it has not been looked
  // at.
  EXPECT_TRUE(Take().empty());
  plat_host::Control_Poll(1016);
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(Take(), Lines{"ok"});
}

TEST_F(HostControl, ShotWritesThePngOfTheDisplay) {
  const std::string file = (dir_ / "shot.png").string();
  EXPECT_EQ(Run({"shot " + file}), Lines{"ok"});
  SDL_Surface* raw = IMG_Load(file.c_str());
  ASSERT_NE(raw, nullptr);
  // The loaded image may have another pixel layout. Converting it to 32 bits makes the Uint32
  // access below valid.
  SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(raw);
  EXPECT_EQ(s->w, 240);
  EXPECT_EQ(s->h, 320);
  auto at = [&](int x, int y) {
    // The pitch is in bytes and may include padding, so it is divided by 4 to step a row in
    // pixels.
    Uint32 px = static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
    Uint8 r, g, b, al;
    SDL_GetRGBA(px, s->format, &r, &g, &b, &al);
    return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
  };
  EXPECT_EQ(at(40, 220), "0,0,255");    // the blue rectangle
  EXPECT_EQ(at(124, 204), "255,128,0"); // the picture
  EXPECT_EQ(at(200, 150), "255,255,255");
  // Only pixels of the exact text colour count; one blended with the white background would not
  // match. The test asks for more than 10 and does not depend on the shape of the letters.
  int red = 0;  // the red text "Hello"
  for (int y = 40; y <= 60; y++)
    for (int x = 10; x < 60; x++)
      if (at(x, y) == "200,0,0") red++;
  EXPECT_GT(red, 10);
  SDL_FreeSurface(s);
  // The folder does not exist, so the file cannot be written and the command has to say so.
  Lines a = Run({"shot " + (dir_ / "missing" / "x.png").string()});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].rfind("error: ", 0), 0u);
}

TEST_F(HostControl, TypeGoesIntoTheFocusedField) {
  plat::DialogDesc d;
  d.rc = plat::Rect{0, 24, 239, 319};
  std::vector<plat::DialogField> f(1);
  f[0].maxlen = 32;
  const int id = plat::CreateInputDialog(d, f);
  EXPECT_EQ(Run({"type hello, мир", "type  two", "state"}),
            (Lines{"ok", "ok", "top=dialog", "ok"}));
  EXPECT_EQ(plat::GetDialogField(id, 0).s, u"hello, мир two");
}

TEST_F(HostControl, QuitRunsTheQuitHandler) {
  int quits = 0;
  plat_host::SetQuitHandler([&] { quits++; });
  // The handler has run by the time the command is answered, and the request stays readable
  // afterwards.
  EXPECT_EQ(Run({"quit"}), Lines{"ok"});
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(plat_host::QuitRequested());
}

TEST_F(HostControl, UnixSocketClientGetsItsAnswers) {
  const std::string path = (dir_ / "ctl.sock").string();
  std::string why;
  ASSERT_TRUE(plat_host::Control_StartSocket(path, &why)) << why;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // One byte less than the field, which was zeroed above, so the path always ends in a zero.
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // A command cut in two writes is still one line: the second half is
  // written only after the first command's answer came back, so the
  // program has surely read the first half on its own.
  std::string got;
  // This thread is client and server at once. Without the 20 ms limit, a read with no answer
  // waiting would block, and Control_Poll would not be called again to produce one.
  timeval tv{0, 20000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Polls and reads in turn until got holds the given number of lines, counted from the start of
  // the connection, or until 10 seconds have passed. The steady clock is used so that a change of
  // the system time cannot affect the limit.
  auto read_lines = [&](long lines) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::count(got.begin(), got.end(), '\n') < lines &&
           std::chrono::steady_clock::now() < until) {
      // The same time on each call is enough, since none of the commands sent here waits for the
      // clock.
      plat_host::Control_Poll(1000);
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
  };
  ASSERT_EQ(write(fd, "key 4\nsta", 9), 9);
  read_lines(1);
  ASSERT_EQ(got, "ok\n");
  ASSERT_EQ(write(fd, "te\n", 3), 3);
  // Three lines in total: the first "ok", then the state's top=main and its own "ok".
  read_lines(3);
  EXPECT_EQ(got, "ok\ntop=main\nok\n");
  ASSERT_EQ(g_keys.size(), 1u);
  EXPECT_EQ(g_keys[0].code, '4');
  close(fd);
  // Stopping the channel also removes the socket file, which is checked next.
  plat_host::Control_Stop();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
