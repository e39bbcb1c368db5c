// Interface texts are Windows-1251 at run time. They are written in the
// source as UTF-8 literals and converted here at compile time:
//
//   plat::ShowMSG(1, A1251("Введите логин/пароль!"));
//
// A character that Windows-1251 lacks is a compile error.
#pragma once

#include <array>
#include <cstddef>

#include "platform/cp1251.h"

namespace ansi_lit {

template <size_t N>
struct Utf8Literal {
  char data[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) data[i] = s[i];
  }
};

constexpr unsigned char to1251(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  for (int i = 0; i < 128; ++i)
    if (plat::kCp1251Upper[i] == cp) return static_cast<unsigned char>(0x80 + i);
  throw "character not in Windows-1251";  // compile error in constant evaluation
}

template <Utf8Literal S>
struct Converted {
  static constexpr auto make() {
    std::array<char, sizeof(S.data)> out{};
    size_t i = 0, j = 0;
    constexpr size_t n = sizeof(S.data) - 1;  // without the terminator
    while (i < n) {
      auto c = static_cast<unsigned char>(S.data[i]);
      char32_t cp = 0;
      int extra = 0;
      if (c < 0x80) {
        cp = c;
      } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
      } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
      } else {
        throw "malformed UTF-8 literal";
      }
      ++i;
      for (int k = 0; k < extra; ++k, ++i) {
        if (i >= n) throw "truncated UTF-8 literal";
        auto cc = static_cast<unsigned char>(S.data[i]);
        if ((cc & 0xC0) != 0x80) throw "malformed UTF-8 literal";
        cp = (cp << 6) | (cc & 0x3F);
      }
      out[j++] = static_cast<char>(to1251(cp));
    }
    out[j] = 0;
    return out;
  }
  static constexpr auto value = make();
};

}  // namespace ansi_lit

// A Windows-1251 C string for a UTF-8 literal, made at compile time.
#define A1251(lit) (::ansi_lit::Converted<::ansi_lit::Utf8Literal(lit)>::value.data())
