// UTF-8 to Windows-1251 and Windows-1251 to UTF-8.
#include "platform/platform.h"
#include "xml/cp1251_tables.h"
#include "xml/text_codec.h"

namespace {

inline bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

std::optional<std::string> Fail(const char* msg) {
  plat::ShowMSG(1, msg);
  return std::nullopt;
}

}  // namespace

// Every character Windows-1251 has becomes its byte; any other well-formed
// character (or an overlong or surrogate form, which never becomes ASCII)
// becomes '?'. Malformed input converts nothing: a notice and none.
// Reads never pass the terminator: a byte is read only after the one before
// it was found to be a continuation or lead byte. Linear time.
std::optional<std::string> convUTF8_to_ANSI_STR(const char* utf8) {
  if (!utf8) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  std::string out;
  size_t i = 0;
  while (s[i]) ++i;
  out.reserve(i);
  i = 0;
  while (unsigned char c = s[i]) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c < 0xC0) return Fail("Bad UTF-8 Encoding encountered (chr<0xC0)");
    unsigned char c2 = s[i + 1];
    if (!IsCont(c2)) return Fail("Bad UTF-8 Encoding encountered (chr2<0x80)");
    char32_t cp;
    size_t n;
    if (c < 0xE0) {
      cp = ((c & 0x1Fu) << 6) | (c2 & 0x3Fu);
      n = 2;
      if (cp < 0x80) cp = 0xFFFD;  // overlong
    } else if (c < 0xF0) {
      unsigned char c3 = s[i + 2];
      if (!IsCont(c3)) return Fail("Bad UTF-8 Encoding encountered");
      cp = ((c & 0x0Fu) << 12) | ((c2 & 0x3Fu) << 6) | (c3 & 0x3Fu);
      n = 3;
      if (cp < 0x800) cp = 0xFFFD;  // overlong; surrogates find no byte below
    } else if (c < 0xF8) {
      unsigned char c3 = s[i + 2];
      if (!IsCont(c3)) return Fail("Bad UTF-8 Encoding encountered");
      unsigned char c4 = s[i + 3];
      if (!IsCont(c4)) return Fail("Bad UTF-8 Encoding encountered");
      cp = 0xFFFD;  // beyond the 16-bit range: never in Windows-1251
      n = 4;
    } else {
      return Fail("Bad UTF-8 Encoding encountered");  // no such lead byte
    }
    int b = Cp1251FromCodePoint(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
    i += n;
  }
  out.shrink_to_fit();
  return out;
}

std::string ANSI2UTF8(std::string_view ansi, size_t capacity) {
  plat::WSHDR ws = plat::AllocWS(capacity);
  ascii2ws(ws, ansi);
  return plat::ws_2utf8(ws, capacity * 2);
}

void ascii2ws(plat::WSHDR& ws, std::string_view ansi) {
  plat::CutWSTR(ws, 0);
  for (char c : ansi) plat::wsAppendChar(ws, char8to16(static_cast<unsigned char>(c)));
}
