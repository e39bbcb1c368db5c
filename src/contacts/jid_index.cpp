// The folded-JID index: the key of a JID and the hash's per-run basis.
#include "contacts/jid_index.h"

#include <cstring>
#include <random>

namespace clist_internal {

uint64_t KeyBasis() {
  static const uint64_t basis = [] {
    std::random_device rd;
    return (uint64_t{rd()} << 32 | rd()) ^ 0xCBF29CE484222325ull;
  }();
  return basis;
}

// Eight bytes at a time while they are ASCII (capitals found by two
// additions whose high bits tell c >= 'A' and c > 'Z'); bytewise, as
// ForEachFolded folds, from a byte of the high half on, a pair at a time.
void FoldJid(std::string_view text, unsigned char* out) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (!(w & kHigh)) {
        const uint64_t ge_a = w + (0x80 - 'A') * kOnes;
        const uint64_t gt_z = w + (0x80 - 'Z' - 1) * kOnes;
        w |= ((ge_a ^ gt_z) & kHigh) >> 2;
        std::memcpy(out + i, &w, 8);
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      out[i] = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 0x20) : c;
      ++i;
      continue;
    }
    // One byte, or a D0 pair, folded as ForEachFolded folds it.
    const size_t step = c == 0xD0 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0xAF ? 2 : 1;
    ForEachFolded(text.substr(i, step), [out, i](unsigned char b, size_t k) { out[i + k] = b; });
    i += step;
  }
}

JidIndex g_index;

}  // namespace clist_internal

uint32_t CList_JidKey(std::string_view text) {
  using namespace clist_internal;
  const size_t n = text.size();
  unsigned char local[128];
  std::string spill;
  unsigned char* folded = local;
  if (n > sizeof local) {
    spill.resize(n);
    folded = reinterpret_cast<unsigned char*>(spill.data());
  }
  FoldJid(text, folded);
  KeyHash h;
  size_t w = 0;
  for (; w + 8 <= n; w += 8) h.Word(folded + w);
  return h.Finish(folded + w, n - w, n);
}
