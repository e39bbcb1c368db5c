// Keyboard to phone keys. The map is data (one row per key) so that it can
// be printed and tested; the event handling below only looks it up.
#include "platform/host/host_keys.h"

#include "platform/common/backend.h"
#include "platform/common/display_list.h"
#include "platform/host/host_backend.h"
#include "platform/host/host_internal.h"
#include "platform/host/host_text.h"
#include "platform/platform.h"

namespace plat_host {
namespace {

// Rows may stand in any order, because MapKeyboard looks through them until one matches both key
// and Ctrl. The * and # rows serve layouts where the key itself has that keycode; on others the
// character comes from the text event.
const KeyRow kKeys[] = {
    {SDLK_F1, false, plat::LEFT_SOFT, "F1"},
    {SDLK_F2, false, plat::RIGHT_SOFT, "F2"},
    {SDLK_RETURN, false, plat::ENTER_BUTTON, "Enter"},
    {SDLK_KP_ENTER, false, plat::ENTER_BUTTON, "Keypad Enter"},
    {SDLK_F3, false, plat::GREEN_BUTTON, "F3"},
    {SDLK_RETURN, true, plat::GREEN_BUTTON, "Ctrl+Enter"},
    {SDLK_KP_ENTER, true, plat::GREEN_BUTTON, "Ctrl+Keypad Enter"},
    {SDLK_ESCAPE, false, plat::RED_BUTTON, "Escape"},
    {SDLK_UP, false, plat::UP_BUTTON, "Up"},
    {SDLK_DOWN, false, plat::DOWN_BUTTON, "Down"},
    {SDLK_LEFT, false, plat::LEFT_BUTTON, "Left"},
    {SDLK_RIGHT, false, plat::RIGHT_BUTTON, "Right"},
    {SDLK_0, false, '0', "0"},
    {SDLK_1, false, '1', "1"},
    {SDLK_2, false, '2', "2"},
    {SDLK_3, false, '3', "3"},
    {SDLK_4, false, '4', "4"},
    {SDLK_5, false, '5', "5"},
    {SDLK_6, false, '6', "6"},
    {SDLK_7, false, '7', "7"},
    {SDLK_8, false, '8', "8"},
    {SDLK_9, false, '9', "9"},
    {SDLK_KP_0, false, '0', "Keypad 0"},
    {SDLK_KP_1, false, '1', "Keypad 1"},
    {SDLK_KP_2, false, '2', "Keypad 2"},
    {SDLK_KP_3, false, '3', "Keypad 3"},
    {SDLK_KP_4, false, '4', "Keypad 4"},
    {SDLK_KP_5, false, '5', "Keypad 5"},
    {SDLK_KP_6, false, '6', "Keypad 6"},
    {SDLK_KP_7, false, '7', "Keypad 7"},
    {SDLK_KP_8, false, '8', "Keypad 8"},
    {SDLK_KP_9, false, '9', "Keypad 9"},
    {SDLK_KP_MULTIPLY, false, '*', "Keypad *"},
    {SDLK_ASTERISK, false, '*', "*"},
    {SDLK_HASH, false, '#', "#"},
};

const NameRow kNames[] = {
    {"LSOFT", plat::LEFT_SOFT},     {"RSOFT", plat::RIGHT_SOFT},
    {"ENTER", plat::ENTER_BUTTON},  {"GREEN", plat::GREEN_BUTTON},
    {"RED", plat::RED_BUTTON},      {"UP", plat::UP_BUTTON},
    {"DOWN", plat::DOWN_BUTTON},    {"LEFT", plat::LEFT_BUTTON},
    {"RIGHT", plat::RIGHT_BUTTON},  {"0", '0'},
    {"1", '1'},                     {"2", '2'},
    {"3", '3'},                     {"4", '4'},
    {"5", '5'},                     {"6", '6'},
    {"7", '7'},                     {"8", '8'},
    {"9", '9'},                     {"STAR", '*'},
    {"HASH", '#'},
};

bool IsTopRowDigit(SDL_Keycode sym) { return sym >= SDLK_0 && sym <= SDLK_9; }

// Keys whose meaning in an input field is the character they type.
bool TypesCharacter(SDL_Keycode sym) {
  // Without the mask bit an SDL keycode is the character itself, so values below 0x20 (Enter,
  // Escape, Backspace) type nothing. F1 and the arrows have the bit and are not listed below, so
  // they still act as phone keys in an input field.
  if (!(sym & SDLK_SCANCODE_MASK)) return sym >= 0x20 && sym != SDLK_DELETE;
  // The range is written from 1 to 0 because SDL numbers the keypad digits 1 to 9 and then 0.
  return (sym >= SDLK_KP_1 && sym <= SDLK_KP_0) || sym == SDLK_KP_MULTIPLY ||
         sym == SDLK_KP_DIVIDE || sym == SDLK_KP_MINUS || sym == SDLK_KP_PLUS ||
         sym == SDLK_KP_PERIOD;
}

struct Held {
  bool active = false;
  SDL_Scancode scan = SDL_SCANCODE_UNKNOWN;
  int code = 0;
  uint64_t next_ms = 0;
};

// Only one key is held at a time: a new press takes the place of the one before, which then gives
// no more long presses.
Held g_held;
// The last key press had no code of its own: its text event may be '*'/'#'.
bool g_awaiting_text = false;
// Kept from the key press because a text event carries no scancode, and the release is recognised
// by it.
SDL_Scancode g_awaiting_scan = SDL_SCANCODE_UNKNOWN;

// Asked afresh for each event, since a key may open or close a dialog.
bool InInputField() { return plat::TopKind() == "dialog"; }

void Press(int code, SDL_Scancode scan, uint64_t now_ms) {
  if (HostBackend* b = Current()) b->UnlockKeypad();
  plat::DeliverKey(plat::KeyEvent{plat::KEY_DOWN, code});
  NoteInput();
  g_held.active = true;
  g_held.scan = scan;
  g_held.code = code;
  // The first long press is due after kLongPressMs; Keys_Tick then spaces the following ones by
  // kLongRepeatMs.
  g_held.next_ms = now_ms + kLongPressMs;
}

}  // namespace

const KeyRow* KeyTable(size_t* n) {
  *n = sizeof kKeys / sizeof kKeys[0];
  return kKeys;
}

const NameRow* KeyNameTable(size_t* n) {
  *n = sizeof kNames / sizeof kNames[0];
  return kNames;
}

// Returns 0 when the key has no code. Ctrl+Enter passes the plain Enter row, noting ENTER_BUTTON,
// and then returns GREEN_BUTTON from its Ctrl row; Ctrl+F1 finds no such row and ends with the
// noted LEFT_SOFT.
int MapKeyboard(SDL_Keycode sym, uint16_t mod) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  if (shift && IsTopRowDigit(sym)) return 0;  // Shift+8 is '*', Shift+3 '#': text says
  int plain = 0;
  for (const KeyRow& r : kKeys) {
    if (r.sym != sym) continue;
    if (r.ctrl == ctrl) return r.code;
    if (!r.ctrl) plain = r.code;
  }
  return plain;  // Ctrl with a key that has no Ctrl row: the key itself
}

int MapTypedText(std::string_view utf8) {
  if (utf8 == "*") return '*';
  if (utf8 == "#") return '#';
  return 0;
}

int MapKeyName(std::string_view name) {
  // The whole name must match, in capitals as in the table. The name "0" gives the character '0',
  // which is not the 0 returned for an unknown name.
  for (const NameRow& r : kNames)
    if (name == r.name) return r.code;
  return 0;
}

// Written by hand and not built from kKeys, so a change to the table has to be made here too.
std::string KeyMapText() {
  std::string out;
  out += "  left soft key            F1\n";
  out += "  right soft key           F2\n";
  out += "  centre press (joystick)  Enter\n";
  out += "  green (call) key         F3, or Ctrl+Enter\n";
  out += "  red (end) key            Escape\n";
  out += "  joystick                 arrow keys\n";
  out += "  0-9, *, #                the digit keys and the keypad, * and #\n";
  out += "  A key held longer than 0.6 s gives long presses while held.\n";
  out += "  In an input field the keyboard types text, Backspace deletes,\n";
  out += "  the arrows move the cursor.\n";
  return out;
}

void Keys_Reset() {
  g_held = Held{};
  g_awaiting_text = false;
  g_awaiting_scan = SDL_SCANCODE_UNKNOWN;
}

// Forgets the held key without telling the interface. g_awaiting_scan may keep its old value, as
// it is read only while g_awaiting_text is set.
void Keys_ReleaseAll() {
  g_held = Held{};
  g_awaiting_text = false;
}

void Keys_HandleEvent(const SDL_Event& ev, uint64_t now_ms) {
  if (ev.type == SDL_KEYDOWN) {
    if (ev.key.repeat) return;  // our own long presses stand for the repeats
    const SDL_Keycode sym = ev.key.keysym.sym;
    const uint16_t mod = ev.key.keysym.mod & ~(KMOD_NUM | KMOD_CAPS);
    g_awaiting_text = false;
    if (InInputField()) {
      if (sym == SDLK_BACKSPACE) {
        DialogBackspace();
        return;
      }
      // Handling the key here as well would enter a digit twice, once as a phone key and once as
      // text. With Ctrl held the key goes on to the map.
      if (TypesCharacter(sym) && !(mod & KMOD_CTRL)) return;  // the text event types it
    }
    int code = MapKeyboard(sym, mod);
    if (code == 0) {
      // Shift+8, for example, has no code yet; if the text event that follows says "*", the press
      // is delivered then, with this scancode so that its release is recognised.
      g_awaiting_text = true;
      g_awaiting_scan = ev.key.keysym.scancode;
      return;
    }
    Press(code, ev.key.keysym.scancode, now_ms);
  } else if (ev.type == SDL_KEYUP) {
    // Compared by scancode, so letting go of an earlier key does not end the hold of a newer one:
    // with Up pressed, then Down, releasing Up leaves Down held.
    if (g_held.active && ev.key.keysym.scancode == g_held.scan) g_held = Held{};
  } else if (ev.type == SDL_TEXTINPUT) {
    if (InInputField()) {
      g_awaiting_text = false;
      plat::TypeText(Utf8ToUtf16(ev.text.text));
      NoteInput();
      return;
    }
    int code = MapTypedText(ev.text.text);
    // The flag prevents a double press: the keypad * already had its code at key down, so the "*"
    // text that follows it must not press again.
    if (code && g_awaiting_text) Press(code, g_awaiting_scan, now_ms);
    g_awaiting_text = false;
  }
}

int Keys_Tick(uint64_t now_ms) {
  if (!g_held.active) return -1;
  if (now_ms >= g_held.next_ms) {
    plat::DeliverKey(plat::KeyEvent{plat::LONG_PRESS, g_held.code});
    NoteInput();
    // Counted from now and not from the time that was due, so a late tick gives one long press and
    // not a run of missed ones.
    g_held.next_ms = now_ms + kLongRepeatMs;
  }
  if (!g_held.active) return -1;  // the key's screen may have let it go
  // Greater than zero when the key was not yet due; the caller should tick again after that many
  // milliseconds.
  return static_cast<int>(g_held.next_ms - now_ms);
}

void DialogBackspace() {
  // Deletion takes the same path as typed text, so TypeText has to treat this character as a
  // command.
  plat::TypeText(std::u16string(1, u'\b'));  // U+0008 deletes
  NoteInput();
}

}  // namespace plat_host
