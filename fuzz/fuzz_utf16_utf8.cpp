// utf16_to_utf8 on arbitrary 16-bit units: the output is well-formed UTF-8,
// its length is reported, and decoding it gives the input back with every
// unpaired surrogate replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "xml/text_codec.h"

namespace {

// Decodes well-formed UTF-8 to UTF-16; false on any malformed sequence.
bool Decode(const std::string& s, std::u16string* out) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // n counts the continuation bytes that the lead byte promises: 0xE2 gives 2, while a stray
    // 0x80 to 0xBF, or anything from 0xF8 up, gives -1.
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || i + static_cast<size_t>(n) >= s.size()) return false;
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point each length may carry, so overlong forms fail: C0 80 decodes to 0,
    // which is below 0x80.
    static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // For F0 9F 98 80, cp is 0x1F600; less 0x10000 that is 0xF600, which splits into D83D and
      // DE00.
      out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t units = size / 2;
  auto text = std::make_unique_for_overwrite<char16_t[]>(units ? units : 1);
  if (units) std::memcpy(text.get(), data, units * 2);

  // len goes in as the input's length in bytes and must come back as the output's.
  size_t len = units * 2;
  std::string out = utf16_to_utf8(text.get(), &len);
  if (len != out.size()) __builtin_trap();

  std::u16string expect;
  for (size_t i = 0; i < units; ++i) {
    char16_t u = text[i];
    // A high surrogate is paired only with a low one right after it: D800 D800 DC00 expects FFFD,
    // then the pair.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      expect.push_back(u);
      expect.push_back(text[++i]);
    } else {
      expect.push_back(u >= 0xD800 && u <= 0xDFFF ? char16_t{0xFFFD} : u);
    }
  }
  std::u16string back;
  if (!Decode(out, &back) || back != expect) __builtin_trap();
  return 0;
}
