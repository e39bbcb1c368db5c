// The folded-JID index: the key of a JID and the hash's per-run basis.
#include "contacts/jid_index.h"

#include <random>

namespace clist_internal {

uint64_t KeyBasis() {
  // Drawn once and then kept: a key made under another basis would no longer find its contact.
  static const uint64_t basis = [] {
    std::random_device rd;
    return (uint64_t{rd()} << 32 | rd()) ^ 0xCBF29CE484222325ull;
  }();
  return basis;
}

void FoldJid(std::string_view text, unsigned char* out) {
  str2lower_into(text, reinterpret_cast<char*>(out));
}

JidIndex g_index;

}  // namespace clist_internal

// Must fold and hash just as ForEachMatch does for a prefix, or its probes miss the contact.
uint32_t CList_JidKey(std::string_view text) {
  using namespace clist_internal;
  const size_t n = text.size();
  unsigned char local[128];
  std::string spill;
  unsigned char* folded = FoldBuffer(n, local, sizeof local, &spill);
  FoldJid(text, folded);
  KeyHash h;
  size_t w = 0;
  for (; w + 8 <= n; w += 8) h.Word(folded + w);
  // With 20 bytes, two words were fed and 4 bytes remain.
  return h.Finish(folded + w, n - w, n);
}
