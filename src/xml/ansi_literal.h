// Interface texts are Windows-1251 at run time. They are written in the
// source as UTF-8 literals and converted here at compile time:
//
//   plat::ShowMSG(1, A1251("Введите логин/пароль!"));
//
// A character that Windows-1251 lacks is a compile error.
#pragma once

#include <array>
#include <cstddef>

namespace ansi_lit {

template <size_t N>
struct Utf8Literal {
  char data[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) data[i] = s[i];
  }
};

// The upper half of Windows-1251, index = byte - 0x80.
inline constexpr char32_t kUpper[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFF, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

constexpr unsigned char to1251(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  for (int i = 0; i < 128; ++i)
    if (kUpper[i] == cp) return static_cast<unsigned char>(0x80 + i);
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
