// 16-bit text objects, Windows-1251 and UTF-8 conversions, and wsprintf.
// Two 8-bit mappings: Cp1251ToUnicode is the code page itself (file names,
// typed text and back); Cp1251ToPhone is the phone's display mapping with
// look-alikes, used by the "%t" format and by char8to16.
#include "platform/wtext.h"

#include "platform/cp1251.h"

#include <algorithm>

namespace plat {

namespace {

// Windows-1251 byte - 0x80 -> a byte of code page 866 (the same letter), or
// an ASCII or control-code look-alike where 866 lacks the character.
const unsigned char wintranslation[128] = {
    // 0x80 Ђ Ѓ ‚ ѓ „ … † ‡
    0x5F, 0x5F, 0x27, 0x5F, 0x22, 0x3A, 0x2B, 0x2B,
    // 0x88 € ‰ Љ ‹ Њ Ќ Ћ Џ
    0x5F, 0x25, 0x5F, 0x3C, 0x5F, 0x5F, 0x5F, 0x5F,
    // 0x90 ђ ‘ ’ “ ” • – —
    0x5F, 0x27, 0x27, 0x22, 0x22, 0x07, 0x2D, 0x2D,
    // 0x98 (unassigned) ™ љ › њ ќ ћ џ
    0x5F, 0x54, 0x5F, 0x3E, 0x5F, 0x5F, 0x5F, 0x5F,
    // 0xA0 nbsp Ў ў Ј ¤ Ґ ¦ §
    0xFF, 0xF6, 0xF7, 0x5F, 0xFD, 0x83, 0xB3, 0x15,
    // 0xA8 Ё © Є « ¬ soft-hyphen ® Ї
    0xF0, 0x63, 0xF2, 0x3C, 0xBF, 0x2D, 0x52, 0xF4,
    // 0xB0 ° ± І і ґ µ ¶ ·
    0xF8, 0x2B, 0x49, 0x69, 0xA3, 0xE7, 0x14, 0xFA,
    // 0xB8 ё № є » ј Ѕ ѕ ї
    0xF1, 0xFC, 0xF3, 0x3E, 0x5F, 0x5F, 0x5F, 0xF5,
    // 0xC0 А..П
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    // 0xD0 Р..Я
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    // 0xE0 а..п
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    // 0xF0 р..я
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
};

// Code page 866 byte - 0x80 -> 16-bit character. Letters and signs follow
// the code page; box-drawing and block characters are look-alikes.
const char16_t dos2unicode[128] = {
    // 0x80 А..П
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    // 0x90 Р..Я
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    // 0xA0 а..п
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0 shades, verticals and right junctions
    0x0023, 0x0023, 0x0023, 0x00A6, 0x002B, 0x002B, 0x002B, 0x002B,
    0x002B, 0x002B, 0x00A6, 0x002B, 0x002B, 0x002B, 0x002B, 0x00AC,
    // 0xC0 corners, horizontals and junctions
    0x004C, 0x002B, 0x0054, 0x002B, 0x002D, 0x002B, 0x002B, 0x002B,
    0x004C, 0x002B, 0x002B, 0x0054, 0x002B, 0x002D, 0x002B, 0x002B,
    // 0xD0
    0x002B, 0x0054, 0x0054, 0x004C, 0x004C, 0x002B, 0x002B, 0x002B,
    0x002B, 0x002B, 0x002B, 0x0023, 0x0023, 0x00A6, 0x00A6, 0x0023,
    // 0xE0 р..я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    // 0xF0 Ё ё Є є Ї ї Ў ў ° ∙ · √ № ¤ ■ nbsp
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};


void PutLimited(WSHDR& ws, char16_t ch) {
  if (ws.s.size() < ws.capacity) ws.s.push_back(ch);
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends a code point as one or two units, only when it fits whole.
void PutCodePoint(std::u16string& out, char32_t cp, size_t max_units) {
  if (cp >= 0x10000) {
    if (out.size() + 2 > max_units) return;
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else if (out.size() < max_units) {
    out.push_back(static_cast<char16_t>(cp));
  }
}

void AppendDecimal(std::u16string& out, long long v, bool is_unsigned, int base,
                   bool upper, int width, bool zero, bool left) {
  char buf[32];
  int n = 0;
  bool neg = false;
  unsigned long long u;
  if (!is_unsigned && v < 0) {
    neg = true;
    u = 0ULL - static_cast<unsigned long long>(v);
  } else {
    u = static_cast<unsigned long long>(v);
    if (is_unsigned && v < 0) u &= 0xFFFFFFFFULL;  // an int shown unsigned
  }
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    buf[n++] = digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0 && n < 30);
  int len = n + (neg ? 1 : 0);
  int pad = width > len ? width - len : 0;
  if (!left && !zero)
    for (int i = 0; i < pad; ++i) out.push_back(u' ');
  if (neg) out.push_back(u'-');
  if (!left && zero)
    for (int i = 0; i < pad; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(static_cast<char16_t>(buf[--n]));
  if (left)
    for (int i = 0; i < pad; ++i) out.push_back(u' ');
}

}  // namespace

char16_t Cp1251ToUnicode(unsigned char b) {
  if (b < 0x80) return b;
  char16_t c = kCp1251Upper[b - 0x80];
  return c ? c : u'?';
}

char16_t Cp1251ToPhone(unsigned char b) {
  if (b < 0x80) return b;
  unsigned char d = wintranslation[b - 0x80];
  if (d < 0x80) return d;
  return dos2unicode[d - 0x80];
}

unsigned char UnicodeToCp1251(char16_t ch) {
  if (ch < 0x80) return static_cast<unsigned char>(ch);
  // The common Cyrillic block maps directly; the rest by a search of 128.
  if (ch >= 0x0410 && ch <= 0x044F) return static_cast<unsigned char>(ch - 0x0410 + 0xC0);
  for (int i = 0; i < 128; ++i)
    if (kCp1251Upper[i] == ch && ch != 0) return static_cast<unsigned char>(0x80 + i);
  return '?';
}

WSHDR AllocWS(size_t capacity) { return WSHDR(capacity); }

size_t wstrlen(const WSHDR& ws) { return ws.s.size(); }

void wstrcpy(WSHDR& dst, const WSHDR& src) {
  if (&dst == &src) return;
  dst.s.assign(src.s, 0, std::min(src.s.size(), dst.capacity));
}

void wstrcat(WSHDR& dst, const WSHDR& src) {
  size_t room = dst.capacity > dst.s.size() ? dst.capacity - dst.s.size() : 0;
  std::u16string add = src.s.substr(0, std::min(room, src.s.size()));
  dst.s += add;
}

void wsAppendChar(WSHDR& ws, char16_t ch) { PutLimited(ws, ch); }

void wsInsertChar(WSHDR& ws, char16_t ch, size_t pos) {
  if (ws.s.size() >= ws.capacity) return;
  ws.s.insert(std::min(pos, ws.s.size()), 1, ch);
}

void wsRemoveChars(WSHDR& ws, size_t pos, size_t count) {
  if (pos >= ws.s.size()) return;
  ws.s.erase(pos, std::min(count, ws.s.size() - pos));
}

void CutWSTR(WSHDR& ws, size_t len) {
  if (len < ws.s.size()) ws.s.resize(len);
}

void utf8_2ws(WSHDR& ws, std::string_view utf8, size_t max_units) {
  size_t limit = std::min(max_units, ws.capacity);
  std::u16string out;
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n && out.size() < limit) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; extra = 1; }
    else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; extra = 2; }
    else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; extra = 3; }
    else { out.push_back(0xFFFD); ++i; continue; }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n || (static_cast<unsigned char>(utf8[j]) & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[j]) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      i = std::max(j, i + 1);
      continue;
    }
    size_t before = out.size();
    PutCodePoint(out, cp, limit);
    if (out.size() == before) break;  // a pair that no longer fits
    i = j;
  }
  ws.s = std::move(out);
}

std::string ws_2utf8(const WSHDR& ws, size_t max_bytes) {
  std::string out;
  const std::u16string& s = ws.s;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (IsHigh(s[i]) && i + 1 < s.size() && IsLow(s[i + 1])) {
      cp = 0x10000 + ((static_cast<char32_t>(s[i]) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (IsHigh(s[i]) || IsLow(s[i])) {
      cp = 0xFFFD;  // a lone surrogate
    }
    char b[4];
    size_t len;
    if (cp < 0x80) { b[0] = static_cast<char>(cp); len = 1; }
    else if (cp < 0x800) {
      b[0] = static_cast<char>(0xC0 | (cp >> 6));
      b[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      b[0] = static_cast<char>(0xE0 | (cp >> 12));
      b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      b[0] = static_cast<char>(0xF0 | (cp >> 18));
      b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      b[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (out.size() + len > max_bytes) break;
    out.append(b, len);
  }
  return out;
}

void str_2ws(WSHDR& ws, std::string_view text_1251, size_t max_units) {
  size_t limit = std::min(max_units, ws.capacity);
  std::u16string out;
  for (size_t i = 0; i < text_1251.size() && out.size() < limit; ++i)
    out.push_back(Cp1251ToUnicode(static_cast<unsigned char>(text_1251[i])));
  ws.s = std::move(out);
}

std::string ws_2str(const WSHDR& ws, size_t max_bytes) {
  std::string out;
  for (size_t i = 0; i < ws.s.size() && out.size() < max_bytes; ++i)
    out.push_back(static_cast<char>(UnicodeToCp1251(ws.s[i])));
  return out;
}

namespace detail {

// One pass over the format: O(format + output).
void wsprintf_impl(WSHDR& ws, const char* fmt, const WsArg* args, size_t n) {
  std::u16string out;
  size_t next = 0;
  const char* p = fmt ? fmt : "";
  while (*p) {
    if (*p != '%') {
      out.push_back(Cp1251ToPhone(static_cast<unsigned char>(*p)));
      ++p;
      continue;
    }
    const char* start = p++;
    bool left = false, zero = false;
    while (*p == '-' || *p == '0') {
      if (*p == '-') left = true; else zero = true;
      ++p;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') {
      if (width < 1000) width = width * 10 + (*p - '0');
      ++p;
    }
    while (*p == 'l' || *p == 'h') ++p;
    char conv = *p;
    if (conv == '\0') {  // a lone '%' at the end stands for itself
      for (const char* q = start; *q; ++q) out.push_back(static_cast<unsigned char>(*q));
      break;
    }
    ++p;
    if (conv == '%') {
      out.push_back(u'%');
      continue;
    }
    if (conv != 'd' && conv != 'i' && conv != 'u' && conv != 'x' && conv != 'X' &&
        conv != 'c' && conv != 't' && conv != 's' && conv != 'w') {
      for (const char* q = start; q < p; ++q) out.push_back(static_cast<unsigned char>(*q));
      continue;
    }
    if (next >= n) continue;  // no argument left: nothing printed
    const WsArg& a = args[next++];
    std::u16string piece;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X':
        if (a.kind == WsArg::Int)
          AppendDecimal(piece, a.i, conv == 'u' || conv == 'x' || conv == 'X',
                        (conv == 'x' || conv == 'X') ? 16 : 10, conv == 'X', width, zero, left);
        width = 0;
        break;
      case 'c':
        if (a.kind == WsArg::Char) piece.push_back(a.c);
        else if (a.kind == WsArg::Int) piece.push_back(static_cast<char16_t>(a.i & 0xFFFF));
        break;
      case 't': case 's':
        if (a.kind == WsArg::Ansi)
          for (char ch : a.a) piece.push_back(Cp1251ToPhone(static_cast<unsigned char>(ch)));
        break;
      case 'w':
        if (a.kind == WsArg::Wide && a.w) piece = a.w->s;
        break;
    }
    if (static_cast<int>(piece.size()) < width) {
      std::u16string pad(static_cast<size_t>(width) - piece.size(), u' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  if (out.size() > ws.capacity) {
    out.resize(ws.capacity);
    // Never leave the first half of a surrogate pair at the end.
    if (!out.empty() && IsHigh(out.back())) out.pop_back();
  }
  ws.s = std::move(out);
}

}  // namespace detail

}  // namespace plat
