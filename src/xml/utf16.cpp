// 16-bit text to UTF-8.
#include "xml/text_codec.h"

namespace {

inline bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

size_t Utf8Len(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// The character at units[*i], advancing *i. A high surrogate followed by a
// low one is one character; any other surrogate is U+FFFD and the unit after
// it is read on its own.
char32_t Next(const char16_t* units, size_t n, size_t* i) {
  char16_t u = units[(*i)++];
  if (IsHigh(u) && *i < n && IsLow(units[*i])) {
    char16_t lo = units[(*i)++];
    return 0x10000 + ((static_cast<char32_t>(u) & 0x3FF) << 10) + (lo & 0x3FF);
  }
  if (IsHigh(u) || IsLow(u)) return 0xFFFD;
  return u;
}

}  // namespace

// Two passes, linear: the exact size, then the bytes.
std::string utf16_to_utf8(const char16_t* text, size_t* len_bytes) {
  if (!len_bytes) return {};
  size_t n = text ? *len_bytes / 2 : 0;
  size_t size = 0;
  for (size_t i = 0; i < n;) size += Utf8Len(Next(text, n, &i));
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < n;) {
    char32_t cp = Next(text, n, &i);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  *len_bytes = out.size();
  return out;
}
