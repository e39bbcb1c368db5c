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

int tavik_tolower(int c);  // the Part's `tolower`, ASCII letters only
char* str2lower(char* s);
void str2lower(std::string& s);
int stricmp(const char* a, const char* b);
int strnicmp(const char* a, const char* b, size_t count);
const char* stristr(const char* text, const char* pattern);
std::optional<std::string> Get_Param_Value(std::string_view text, std::string_view key,
                                           bool quoted);
// A decimal number typed by the user, by the strtol rule (saturating).
long ReadTypedNumber(const char* text);
