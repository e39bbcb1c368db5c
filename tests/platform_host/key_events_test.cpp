// Keyboard events of the window as the phone's keys: '*' and '#' from text
// events, no double keys, long presses while held, typing into a field.
#include <SDL.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/common/backend.h"
#include "platform/common/display_list.h"
#include "platform/host/host_backend.h"
#include "platform/host/host_internal.h"
#include "platform/host/host_keys.h"
#include "platform/platform.h"

namespace {

std::vector<plat::KeyEvent> g_keys;

void Redraw(plat::Screen*) {}
int Create(plat::Screen*) { return 0; }
void Nothing(plat::Screen*) {}
int Key(plat::Screen*, const plat::KeyEvent& ev) {
  g_keys.push_back(ev);
  return -1;
}
const plat::ScreenMethods kMethods = {Redraw, Create, Nothing, Nothing, Nothing,
                                      Key,    Nothing, nullptr, nullptr};

// The physical key of a key code (SDL's keymap needs the video subsystem).
SDL_Scancode ScanOf(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_3: return SDL_SCANCODE_3;
    case SDLK_8: return SDL_SCANCODE_8;
    case SDLK_9: return SDL_SCANCODE_9;
    case SDLK_UP: return SDL_SCANCODE_UP;
    default: return SDL_SCANCODE_A;
  }
}

SDL_Event KeyDown(SDL_Keycode sym, uint16_t mod = KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = ScanOf(sym);
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}
SDL_Event KeyUp(SDL_Keycode sym) {
  SDL_Event e = KeyDown(sym);
  e.type = SDL_KEYUP;
  return e;
}
SDL_Event Text(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

class HostKeyEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_host::SetCurrent(&backend_);
    plat::SetBackend(&backend_);
    plat::ResetCommon();
    plat_host::Keys_Reset();
    g_keys.clear();
    plat::CreateScreen(plat::Rect{0, 0, 239, 319}, &kMethods, nullptr, "main");
  }
  void TearDown() override {
    plat::ResetCommon();
    plat::SetBackend(nullptr);
    plat_host::SetCurrent(nullptr);
  }
  void Send(const SDL_Event& e, uint64_t t = 0) { plat_host::Keys_HandleEvent(e, t); }
  std::vector<int> Codes() {
    std::vector<int> c;
    for (auto& k : g_keys) c.push_back(k.kind == plat::LONG_PRESS ? -k.code : k.code);
    return c;
  }
  plat_host::HostBackend backend_;
};

TEST_F(HostKeyEvents, EachKeyArrivesOnceWhateverEventsItMakes) {
  // Shift+8 with its text '*', Shift+3 with '#', the keypad's * with its
  // text, a digit with its text, and a letter that means nothing here.
  Send(KeyDown(SDLK_8, KMOD_LSHIFT));
  Send(Text("*"));
  Send(KeyUp(SDLK_8));
  Send(KeyDown(SDLK_3, KMOD_RSHIFT | KMOD_NUM));
  Send(Text("#"));
  Send(KeyDown(SDLK_KP_MULTIPLY));
  Send(Text("*"));
  Send(KeyDown(SDLK_5));
  Send(Text("5"));
  Send(KeyDown(SDLK_a));
  Send(Text("a"));
  Send(KeyDown(SDLK_RETURN, KMOD_LCTRL));
  // Text with no key press before it (an input method) is no key.
  Send(Text("#"));
  EXPECT_EQ(Codes(), (std::vector<int>{'*', '#', '*', '5', plat::GREEN_BUTTON}));
}

TEST_F(HostKeyEvents, HeldKeyGivesLongPressesUntilReleased) {
  Send(KeyDown(SDLK_UP), 1000);
  EXPECT_EQ(plat_host::Keys_Tick(1000), plat_host::kLongPressMs);
  plat_host::Keys_Tick(1599);
  EXPECT_EQ(g_keys.size(), 1u);
  plat_host::Keys_Tick(1600);
  // The keyboard's own repeats change nothing.
  Send(KeyDown(SDLK_UP, KMOD_NONE, true), 1650);
  plat_host::Keys_Tick(1600 + plat_host::kLongRepeatMs);
  Send(KeyUp(SDLK_UP), 1800);
  EXPECT_EQ(plat_host::Keys_Tick(5000), -1);
  const int up = plat::UP_BUTTON;
  EXPECT_EQ(Codes(), (std::vector<int>{up, -up, -up}));
  // A release of another key does not end the hold.
  g_keys.clear();
  Send(KeyDown(SDLK_8, KMOD_LSHIFT), 6000);
  Send(Text("*"), 6000);
  Send(KeyUp(SDLK_9), 6100);
  plat_host::Keys_Tick(6600);
  Send(KeyUp(SDLK_8), 6700);
  plat_host::Keys_Tick(7000);
  EXPECT_EQ(Codes(), (std::vector<int>{'*', -'*'}));
}

TEST_F(HostKeyEvents, InAnInputFieldTheKeyboardTypes) {
  plat::DialogDesc d;
  d.rc = plat::Rect{0, 24, 239, 319};
  std::vector<plat::DialogField> f(1);
  f[0].maxlen = 32;
  const int id = plat::CreateInputDialog(d, f);
  ASSERT_EQ(plat::TopKind(), "dialog");
  // Character keys type through their text events only.
  for (const char* t : {"a", "5", "*", "Ж", "#"}) {
    Send(KeyDown(t[0] == '5' ? SDLK_5 : SDLK_a));
    Send(Text(t));
  }
  EXPECT_EQ(plat::GetDialogField(id, 0).s, u"a5*Ж#");
  Send(KeyDown(SDLK_BACKSPACE));
  EXPECT_EQ(plat::GetDialogField(id, 0).s, u"a5*Ж");
  // The arrows move the cursor: type in the middle, delete there.
  Send(KeyDown(SDLK_LEFT));
  Send(KeyDown(SDLK_LEFT));
  Send(Text("x"));
  EXPECT_EQ(plat::GetDialogField(id, 0).s, u"a5x*Ж");
  Send(KeyDown(SDLK_BACKSPACE));
  Send(KeyDown(SDLK_BACKSPACE));
  EXPECT_EQ(plat::GetDialogField(id, 0).s, u"a*Ж");
  EXPECT_TRUE(g_keys.empty());  // nothing reached the screen below
}

}  // namespace
