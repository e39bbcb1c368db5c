// Case rules for UTF-8 JIDs: ASCII letters and the Cyrillic capitals
// А–Я (U+0410–U+042F) and Ѐ–Џ (U+0400–U+040F), lowered to valid UTF-8.
// Lowering never changes the length, so the folded text lines up byte for
// byte with the raw one; the comparisons fold each byte in its context.
#include <cstdint>
#include <cstring>

#include "xml/text_codec.h"

namespace {

inline bool IsFoldableCont(unsigned char c) { return c >= 0x80 && c <= 0xAF; }

// The lowered byte at s[i]. s[i + 1] is read only when s[i] is not the
// terminator, s[i - 1] only when i > 0.
unsigned char FoldAt(const unsigned char* s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return static_cast<unsigned char>(tavik_tolower(c));
  if (c == 0xD0 && IsFoldableCont(s[i + 1]))
    return s[i + 1] >= 0x90 && s[i + 1] <= 0x9F ? 0xD0 : 0xD1;
  if (IsFoldableCont(c) && i > 0 && s[i - 1] == 0xD0) {
    if (c >= 0x90 && c <= 0x9F) return static_cast<unsigned char>(c + 0x20);  // А–П -> а–п
    if (c >= 0xA0) return static_cast<unsigned char>(c - 0x20);               // Р–Я -> р–я
    return static_cast<unsigned char>(c + 0x10);                              // Ѐ–Џ -> ѐ–џ
  }
  return c;
}

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Eight bytes at a time while they are ASCII (capitals found by two
// additions whose high bits tell c >= 'A' and c > 'Z'), else a byte or a
// D0 pair at a time.
void LowerInto(const char* src, size_t n, char* dst) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const auto* s = U(src);
  auto* d = reinterpret_cast<unsigned char*>(dst);
  size_t i = 0;
  while (i < n) {
    // The last bytes of a text of eight or more go as the word that ends
    // it: ASCII is folded the same however often it is read.
    const size_t at = i + 8 <= n ? i : n >= 8 ? n - 8 : i;
    if (at + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + at, 8);
      if (!(w & kHigh)) {
        const uint64_t ge_a = w + (0x80 - 'A') * kOnes;
        const uint64_t gt_z = w + (0x80 - 'Z' - 1) * kOnes;
        w |= ((ge_a ^ gt_z) & kHigh) >> 2;
        std::memcpy(d + at, &w, 8);
        i = at + 8;
        continue;
      }
    }
    unsigned char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      d[i] = static_cast<unsigned char>(c + 0x20);
    } else if (c == 0xD0 && i + 1 < n && IsFoldableCont(s[i + 1])) {
      unsigned char lo = FoldAt(s, i + 1);
      d[i] = FoldAt(s, i);
      d[i + 1] = lo;
      ++i;
    } else {
      d[i] = c;
    }
    ++i;
  }
}

void LowerInPlace(char* s, size_t n) { LowerInto(s, n, s); }

}  // namespace

int tavik_tolower(int c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

char* str2lower(char* s) {
  if (s && *s) LowerInPlace(s, std::strlen(s));
  return s;
}

void str2lower(std::string& s) { LowerInPlace(s.data(), s.size()); }

void str2lower_into(std::string_view s, char* out) { LowerInto(s.data(), s.size(), out); }

// Texts written alike (most JIDs come as they are stored) are told equal
// by the library's comparison first.
int stricmp(const char* a, const char* b) {
  if (std::strcmp(a, b) == 0) return 0;
  const unsigned char* x = U(a);
  const unsigned char* y = U(b);
  for (size_t i = 0;; ++i) {
    int fa = FoldAt(x, i), fb = FoldAt(y, i);
    if (fa != fb) return fa - fb;
    if (fa == 0) return 0;
  }
}

int strnicmp(const char* a, const char* b, size_t count) {
  if (std::strncmp(a, b, count) == 0) return 0;
  const unsigned char* x = U(a);
  const unsigned char* y = U(b);
  for (size_t i = 0; i < count; ++i) {
    int ca = x[i], cb = y[i];
    if (ca == 0 || cb == 0) return ca - cb;
    if (ca != cb) {
      int fa = FoldAt(x, i), fb = FoldAt(y, i);
      if (fa != fb) return fa - fb;
    }
  }
  return 0;
}

// Naive search: O(length of text x length of pattern), both short (JIDs).
const char* stristr(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  const unsigned char* t = U(text);
  const unsigned char* p = U(pattern);
  for (size_t k = 0;; ++k) {
    size_t j = 0;
    while (p[j] && t[k + j] && FoldAt(t, k + j) == FoldAt(p, j)) ++j;
    if (!p[j]) return text + k;
    if (!t[k + j]) return nullptr;  // the text ended first: no later start fits
  }
}
