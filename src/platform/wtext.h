// 16-bit phone text objects: a bounded run of UTF-16 units.
//
// Formatting (wsprintf) takes a literal format with the firmware's
// directives: %t an 8-bit Windows-1251 text, %w a 16-bit text, %s an 8-bit
// text taken byte by byte, %d a decimal number, %c one 16-bit character,
// %% a percent sign. Arguments are matched by type; a format is never
// built from outside text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

struct WSHDR {
  std::u16string s;
  size_t capacity = 0;  // the most units the object holds

  WSHDR() = default;
  explicit WSHDR(size_t cap) : capacity(cap) {}
};

// Create with a capacity; the object is empty.
WSHDR AllocWS(size_t capacity);
size_t wstrlen(const WSHDR& ws);
void wstrcpy(WSHDR& dst, const WSHDR& src);   // cut to dst's capacity
void wstrcat(WSHDR& dst, const WSHDR& src);   // cut to dst's capacity
void wsAppendChar(WSHDR& ws, char16_t ch);    // nothing when full
void wsInsertChar(WSHDR& ws, char16_t ch, size_t pos);  // pos 0-based
// Removes count units from pos (0-based); clamps to the text.
void wsRemoveChars(WSHDR& ws, size_t pos, size_t count);
void CutWSTR(WSHDR& ws, size_t len);          // keeps the first len units

// UTF-8 into a 16-bit text (replacing it, at most max_units units; characters
// beyond U+FFFF become surrogate pairs; malformed bytes become U+FFFD).
void utf8_2ws(WSHDR& ws, std::string_view utf8, size_t max_units);
// A 16-bit text as UTF-8, at most max_bytes bytes, cut at a character.
std::string ws_2utf8(const WSHDR& ws, size_t max_bytes);
// 8-bit file-name text (Windows-1251) to and from 16-bit.
void str_2ws(WSHDR& ws, std::string_view text_1251, size_t max_units);
std::string ws_2str(const WSHDR& ws, size_t max_bytes);

// Windows-1251 byte to its 16-bit character and back ('?' when absent).
char16_t Cp1251ToUnicode(unsigned char b);
// Windows-1251 byte to the 16-bit character the phone shows for it: letters
// and common signs as they are, the rest as ASCII look-alikes or '_'. The
// "%t" format (and the format text itself) converts by it.
char16_t Cp1251ToPhone(unsigned char b);
unsigned char UnicodeToCp1251(char16_t ch);

namespace detail {
struct WsArg {
  enum Kind { Int, Ansi, Wide, Char } kind;
  long long i = 0;
  std::string_view a;
  const WSHDR* w = nullptr;
  char16_t c = 0;
};
inline WsArg ws_arg(int v) { return {WsArg::Int, v, {}, nullptr, 0}; }
inline WsArg ws_arg(long v) { return {WsArg::Int, v, {}, nullptr, 0}; }
inline WsArg ws_arg(long long v) { return {WsArg::Int, v, {}, nullptr, 0}; }
inline WsArg ws_arg(unsigned v) { return {WsArg::Int, v, {}, nullptr, 0}; }
inline WsArg ws_arg(unsigned long v) {
  return {WsArg::Int, static_cast<long long>(v), {}, nullptr, 0};
}
inline WsArg ws_arg(char16_t v) { return {WsArg::Char, 0, {}, nullptr, v}; }
inline WsArg ws_arg(const char* v) {
  return {WsArg::Ansi, 0, v ? std::string_view(v) : std::string_view(), nullptr, 0};
}
inline WsArg ws_arg(const std::string& v) { return {WsArg::Ansi, 0, v, nullptr, 0}; }
inline WsArg ws_arg(const WSHDR& v) { return {WsArg::Wide, 0, {}, &v, 0}; }
void wsprintf_impl(WSHDR& ws, const char* fmt, const WsArg* args, size_t n);
}  // namespace detail

// Replaces ws with the formatted text, cut to its capacity.
template <typename... A>
void wsprintf(WSHDR& ws, const char* fmt, const A&... a) {
  const detail::WsArg args[] = {detail::ws_arg(a)..., detail::ws_arg(0)};  // never empty
  detail::wsprintf_impl(ws, fmt, args, sizeof...(A));
}

}  // namespace plat
