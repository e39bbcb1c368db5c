// Windows-1251 lookups shared by the conversions of this folder.
#pragma once

// The Windows-1251 byte of a Unicode character, or -1 when it has none.
int Cp1251FromCodePoint(char32_t cp);
