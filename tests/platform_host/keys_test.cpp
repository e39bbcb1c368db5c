// The key maps: keyboard to phone keys, and control-channel names.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/host/host_keys.h"
#include "platform/platform.h"

namespace {

// Checks the key lookups as plain function calls, with no window, event or backend set up. The
// first test gives MapKeyboard and MapTypedText fixed inputs, and the last does the same for
// MapKeyName; in all three 0 means no phone key. The tables behind KeyTable and KeyNameTable are
// also walked row by row for duplicates, and compared so that each named phone key has a keyboard
// row too.
struct KeyCase {
  SDL_Keycode sym;
  uint16_t mod;
  int code;
};

TEST(HostKeyMap, EveryKeyOfTheMapGivesItsPhoneKey) {
  const KeyCase cases[] = {
      {SDLK_F1, KMOD_NONE, plat::LEFT_SOFT},
      {SDLK_F2, KMOD_NONE, plat::RIGHT_SOFT},
      {SDLK_RETURN, KMOD_NONE, plat::ENTER_BUTTON},
      {SDLK_KP_ENTER, KMOD_NONE, plat::ENTER_BUTTON},
      {SDLK_F3, KMOD_NONE, plat::GREEN_BUTTON},
      {SDLK_RETURN, KMOD_LCTRL, plat::GREEN_BUTTON},
      {SDLK_RETURN, KMOD_RCTRL, plat::GREEN_BUTTON},
      {SDLK_ESCAPE, KMOD_NONE, plat::RED_BUTTON},
      {SDLK_UP, KMOD_NONE, plat::UP_BUTTON},
      {SDLK_DOWN, KMOD_NONE, plat::DOWN_BUTTON},
      {SDLK_LEFT, KMOD_NONE, plat::LEFT_BUTTON},
      {SDLK_RIGHT, KMOD_NONE, plat::RIGHT_BUTTON},
      {SDLK_KP_MULTIPLY, KMOD_NONE, '*'},
      {SDLK_ASTERISK, KMOD_NONE, '*'},
      {SDLK_HASH, KMOD_NONE, '#'},
      // NumLock and CapsLock change nothing.
      {SDLK_F1, KMOD_NUM, plat::LEFT_SOFT},
      {SDLK_KP_5, KMOD_NUM, '5'},
      {SDLK_RETURN, KMOD_CAPS, plat::ENTER_BUTTON},
      // '*' and '#' typed with Shift come as text, not as 8 and 3.
      {SDLK_8, KMOD_LSHIFT, 0},
      {SDLK_3, KMOD_RSHIFT, 0},
      {SDLK_a, KMOD_NONE, 0},
      {SDLK_BACKSPACE, KMOD_NONE, 0},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(plat_host::MapKeyboard(c.sym, c.mod), c.code)
        << SDL_GetKeyName(c.sym) << " mod " << c.mod;
  for (int d = 0; d <= 9; d++) {
    EXPECT_EQ(plat_host::MapKeyboard(SDLK_0 + d, KMOD_NONE), '0' + d);
    // SDL numbers the keypad 1 to 9 and then 0, so zero is picked apart: d = 3 gives SDLK_KP_1 +
    // 2, which is SDLK_KP_3.
    SDL_Keycode kp = d == 0 ? SDLK_KP_0 : SDLK_KP_1 + (d - 1);
    EXPECT_EQ(plat_host::MapKeyboard(kp, KMOD_NONE), '0' + d);
  }
  EXPECT_EQ(plat_host::MapTypedText("*"), '*');
  EXPECT_EQ(plat_host::MapTypedText("#"), '#');
  // A digit's key press already gives its code, so its text must give 0 or the digit would arrive
  // twice.
  EXPECT_EQ(plat_host::MapTypedText("8"), 0);
  EXPECT_EQ(plat_host::MapTypedText("**"), 0);
}

TEST(HostKeyMap, NoKeyIsListedTwice) {
  size_t n;
  const plat_host::KeyRow* rows = plat_host::KeyTable(&n);
  // Ctrl is part of the identity, since Return alone is ENTER_BUTTON and with Ctrl GREEN_BUTTON.
  std::set<std::pair<SDL_Keycode, bool>> seen;
  // Codes may repeat here: F3 and Ctrl+Return both give GREEN_BUTTON.
  std::set<int> codes;
  for (size_t i = 0; i < n; i++) {
    EXPECT_TRUE(seen.insert({rows[i].sym, rows[i].ctrl}).second) << rows[i].keyboard;
    codes.insert(rows[i].code);
    EXPECT_NE(rows[i].code, 0) << rows[i].keyboard;
  }
  // Every phone key is reachable from the keyboard.
  size_t nn;
  const plat_host::NameRow* names = plat_host::KeyNameTable(&nn);
  for (size_t i = 0; i < nn; i++) EXPECT_EQ(codes.count(names[i].code), 1u) << names[i].name;
}

TEST(HostKeyNames, EveryControlNameGivesItsPhoneKey) {
  const std::pair<const char*, int> cases[] = {
      {"LSOFT", plat::LEFT_SOFT},   {"RSOFT", plat::RIGHT_SOFT}, {"ENTER", plat::ENTER_BUTTON},
      {"GREEN", plat::GREEN_BUTTON}, {"RED", plat::RED_BUTTON},   {"UP", plat::UP_BUTTON},
      {"DOWN", plat::DOWN_BUTTON},  {"LEFT", plat::LEFT_BUTTON}, {"RIGHT", plat::RIGHT_BUTTON},
      {"STAR", '*'},                {"HASH", '#'},
  };
  for (auto& [name, code] : cases) EXPECT_EQ(plat_host::MapKeyName(name), code) << name;
  for (char d = '0'; d <= '9'; d++) EXPECT_EQ(plat_host::MapKeyName(std::string(1, d)), d);
  // Names must match whole and in case; the star key answers to STAR, not to its own character.
  for (const char* bad : {"", "lsoft", "STAR ", "10", "*", "ENTERX"})
    EXPECT_EQ(plat_host::MapKeyName(bad), 0) << bad;

  size_t n;
  const plat_host::NameRow* rows = plat_host::KeyNameTable(&n);
  // The 11 words above and the 10 digits.
  EXPECT_EQ(n, 21u);
  std::set<int> codes;
  for (size_t i = 0; i < n; i++) EXPECT_TRUE(codes.insert(rows[i].code).second) << rows[i].name;
}

}  // namespace
