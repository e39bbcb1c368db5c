// The phone's keys on a PC keyboard, and the key names of the control
// channel: both kept as tables.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace plat_host {

struct KeyRow {
  SDL_Keycode sym;
  bool ctrl;         // needs Ctrl held
  int code;          // firmware key code
  const char* keyboard;  // for the key map print-out
};

// The keyboard table, in the order the help text lists it.
const KeyRow* KeyTable(size_t* n);

// Firmware key code of a key press, or 0 when the key has none (or its
// character arrives as text, as '*' and '#' typed with Shift do).
// NumLock and CapsLock are ignored.
int MapKeyboard(SDL_Keycode sym, uint16_t mod);
// '*' and '#' typed as text: their codes; anything else 0.
int MapTypedText(std::string_view utf8);

struct NameRow {
  const char* name;  // LSOFT, RSOFT, ENTER, ...
  int code;
};
const NameRow* KeyNameTable(size_t* n);
// Control-channel key name to firmware code; 0 when unknown.
int MapKeyName(std::string_view name);

// The key map as printed by --help.
std::string KeyMapText();

// ---- keyboard events of the window (interface context)

// Time after which a held key gives long-press events, and their interval.
constexpr int kLongPressMs = 600;
constexpr int kLongRepeatMs = 150;

void Keys_Reset();
// Handles a key or text event at time now_ms (milliseconds, any origin).
void Keys_HandleEvent(const SDL_Event& ev, uint64_t now_ms);
// Gives the long-press events that are due; returns milliseconds until the
// next one, or -1 when no key is held.
int Keys_Tick(uint64_t now_ms);
// A key lost: forget the held key (focus lost).
void Keys_ReleaseAll();

// Deletes the character before the cursor of the focused input field.
void DialogBackspace();

}  // namespace plat_host
