// 16-bit text objects, Windows-1251 and UTF-8 conversions, and wsprintf.
#include "platform/wtext.h"

#include "platform/cp1251.h"

#include <algorithm>

namespace plat {

namespace {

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
      out.push_back(Cp1251ToUnicode(static_cast<unsigned char>(*p)));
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
          for (char ch : a.a) piece.push_back(Cp1251ToUnicode(static_cast<unsigned char>(ch)));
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
