// History record texts: Windows-1251 with numeric references.
#include "xml/history_text.h"

#include "platform/cp1251.h"
#include "xml/cp1251_tables.h"

namespace {

// The lead byte tells the length and the rest carry six bits each: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point at s[*i], advancing *i; U+FFFD for a malformed sequence
// (one byte taken).
char32_t NextCodePoint(std::string_view s, size_t* i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(*i);
  // A continuation byte, or one from 0xF8 up, cannot start a character and gives length 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || *i + n > s.size()) {
    ++*i;
    return 0xFFFD;
  }
  // The shift leaves just the lead byte's payload bits: 0x0F for three bytes, 0x07 for four.
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    // Only the lead byte is taken, so the byte that broke the sequence is read again as a possible
    // start.
    if ((byte(*i + k) & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(*i + k) & 0x3F);
  }
  // Smallest code point allowed for each length, indexed by n: C0 80 decodes to 0, below 0x80, and
  // is refused as overlong.
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  *i += n;
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

}  // namespace

std::string History_EncodeText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    // This moves i past the character, so utf8[i] below is the byte after it.
    char32_t cp = NextCodePoint(utf8, &i);
    // Only an '&' that would start a reference is written as one, so that
    // every other text reads as it always did.
    bool starts_ref = cp == '&' && i < utf8.size() && utf8[i] == '#';
    int b = starts_ref ? -1 : Cp1251FromCodePoint(cp);
    // A zero character has a byte of its own but is written "&#0;", so the record never holds a
    // zero byte.
    if (b >= 0 && cp != 0)
      out += static_cast<char>(b);
    else
      out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
  }
  return out;
}

std::string History_DecodeText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '&') {
      size_t end = s.find(';', i);
      // At most eight digits fit between "&#" and ';', so cp stays within 99999999 and cannot
      // overflow.
      if (s.substr(i, 2) == "&#" && end != std::string_view::npos && end > i + 2 && end - i <= 10) {
        uint32_t cp = 0;
        bool digits = true;
        for (size_t k = i + 2; k < end; ++k) {
          if (s[k] < '0' || s[k] > '9') digits = false;
          else cp = cp * 10 + static_cast<uint32_t>(s[k] - '0');
        }
        if (digits && cp <= 0x10FFFF) {
          AppendUtf8(out, cp);
          // Rests on the ';', which the loop's own step then passes.
          i = end;
          continue;
        }
      }
      // Not a usable reference: just the '&' is copied, and what follows is read as ordinary text.
      out += '&';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char16_t u = plat::kCp1251Upper[c - 0x80];
      // A zero table entry marks a byte without a character.
      AppendUtf8(out, u ? u : 0xFFFD);
    }
  }
  return out;
}
