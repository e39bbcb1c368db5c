// Windows-1251 to 16-bit characters for display (the platform's tables,
// through code page 866), and the reverse lookup of Windows-1251 bytes used
// by the UTF-8 conversion.
#include "xml/ansi_literal.h"
#include "xml/cp1251_tables.h"
#include "xml/text_codec.h"

// The platform's 8-bit display mapping, the one the "%t" format uses too.
char16_t char8to16(unsigned char c) { return plat::Cp1251ToPhone(c); }

int Cp1251FromCodePoint(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(cp - 0x350);
  for (int i = 0; i < 64; ++i)
    if (plat::kCp1251Upper[i] == cp) return 0x80 + i;
  return -1;
}
