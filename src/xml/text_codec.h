// Conversions between UTF-8, Windows-1251 and 16-bit text, the case rules
// and the small string helpers the session code uses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wtext.h"

// UTF-8 to Windows-1251. Null input or malformed input gives none; malformed
// input also shows a notice.
std::optional<std::string> convUTF8_to_ANSI_STR(const char* utf8);
// Windows-1251 to UTF-8 through a 16-bit text of `capacity` characters.
std::string ANSI2UTF8(std::string_view ansi, size_t capacity);
// 16-bit units (len_bytes = 2 x units on entry) to UTF-8; *len_bytes then
// holds the number of UTF-8 bytes.
std::string utf16_to_utf8(const char16_t* text, size_t* len_bytes);
void ascii2ws(plat::WSHDR& ws, std::string_view ansi);
char16_t char8to16(unsigned char c);

// The application's `tolower` (named apart from the C library's): folds the
// ASCII letters only.
int tavik_tolower(int c);
// Lowers in place: ASCII letters, and the Cyrillic capitals А–Я and Ѐ–Џ to
// their small letters, always as valid UTF-8; every other byte stays.
char* str2lower(char* s);
void str2lower(std::string& s);
// Writes s lowered as str2lower lowers it to out (s.size() bytes; out may
// be s itself).
void str2lower_into(std::string_view s, char* out);
// Case-insensitive comparisons with the folding of str2lower, so that a
// lowered JID still matches the form it came in. stricmp and strnicmp
// return the difference of the first folded bytes that differ (strnicmp
// returns the raw difference where a string ends); stristr returns the
// first match in text (an empty pattern matches at its start) or null.
int stricmp(const char* a, const char* b);
int strnicmp(const char* a, const char* b, size_t count);
const char* stristr(const char* text, const char* pattern);
std::optional<std::string> Get_Param_Value(std::string_view text, std::string_view key,
                                           bool quoted);
// A decimal number typed by the user, by the strtol rule (saturating).
long ReadTypedNumber(const char* text);
