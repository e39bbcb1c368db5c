// The folded-JID index of the contact list: the contacts by the key of
// their folded bare JID (CList_JidKey), and the prefix-rule lookup over it.
// Shared by the parts of the model; the callers hold the lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_list.h"
#include "xml/text_codec.h"

namespace clist_internal {

inline uint32_t KeyOf(uint32_t h) { return h ? h : 1; }

// The hash starts from a value drawn once per run, so that nobody can
// send JIDs made to share keys and turn the lookups into walks.
uint64_t KeyBasis();

// The key of folded bytes, eight at a time. Feed whole words in order;
// Finish gives the key of everything fed plus a tail of fewer than eight
// bytes, and leaves the state as it was, so that the key of every prefix
// that ends inside the next word comes from the same state.
class KeyHash {
 public:
  KeyHash() : s_(KeyBasis()) {}
  void Word(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    s_ = (s_ ^ w) * kMul;
    s_ ^= s_ >> 29;
  }
  // tail has eight readable bytes; those from n on are left out.
  uint32_t Finish(const unsigned char* tail, size_t n, size_t total) const {
    uint64_t w;
    std::memcpy(&w, tail, 8);
    w = n ? w & (~uint64_t{0} >> (64 - 8 * n)) : 0;
    uint64_t f = (s_ ^ w ^ (uint64_t{total} << 56 | uint64_t{total} >> 8)) * kMul;
    f ^= f >> 32;
    f *= 0xD6E8FEB86659FD93ull;
    f ^= f >> 29;
    return KeyOf(static_cast<uint32_t>(f) ^ static_cast<uint32_t>(f >> 32));
  }

 private:
  static constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t s_;
};

// True when jid begins with bare (letter case aside) and the match ends at a
// slash or at the end of jid, so that a shorter name never captures a longer
// JID (a group "work" and workmate@a.example).
inline bool JidHasBare(const char* jid, const CompactText& bare) {
  size_t n = bare.size();
  // The caller knows jid to be n bytes long at least; the same bytes match
  // without folding.
  if (std::memcmp(jid, bare.c_str(), n) != 0 && strnicmp(jid, bare.c_str(), n) != 0) return false;
  return jid[n] == '/' || jid[n] == '\0';
}

// The folded-JID index: linear probing over a power-of-two table of
// contacts, at most four fifths full. A slot is one word: the contact's
// address with the top 16 bits of its key in the address's unused high
// bits, so that most slots that do not answer are passed over without
// reading the contact; the whole key is kept beside it, so that growing
// and erasing never read a contact. Several contacts may share a key (the
// same JID twice, hash collisions); every hit is checked against the text.
class JidIndex {
 public:
  void Insert(Contact* c, uint32_t key) {
    if ((used_ + 1) * 5 > slot_.size() * 4) Grow();
    size_t i = Home(key);
    while (slot_[i]) i = (i + 1) & Mask();
    slot_[i] = Pack(c, key);
    key_[i] = key;
    used_++;
  }

  void Erase(const Contact* c, uint32_t key) {
    if (slot_.empty()) return;
    size_t i = Home(key);
    while (slot_[i] && ContactAt(i) != c) i = (i + 1) & Mask();
    if (!slot_[i]) return;
    // Backward shift: move up every later entry of the run whose home
    // does not lie between the hole and itself.
    slot_[i] = 0;
    used_--;
    size_t j = i;
    for (;;) {
      j = (j + 1) & Mask();
      if (!slot_[j]) break;
      size_t home = Home(key_[j]);
      bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slot_[i] = slot_[j];
      key_[i] = key_[j];
      slot_[j] = 0;
      i = j;
    }
  }

  // Calls f(contact) for every contact whose key may be key (every one
  // whose key is key among them).
  template <class F>
  void ForKey(uint32_t key, F&& f) const {
    if (slot_.empty()) return;
    for (size_t i = Home(key); slot_[i]; i = (i + 1) & Mask())
      if (MayBe(slot_[i], key)) f(ContactAt(i));
  }

  bool Contains(const Contact* c, uint32_t key) const {
    bool found = false;
    ForKey(key, [&](Contact* x) { found = found || x == c; });
    return found;
  }

  void Clear() {
    std::vector<uint64_t>().swap(slot_);
    std::vector<uint32_t>().swap(key_);
    used_ = 0;
    tagged_ = true;
  }

 private:
  static constexpr int kTagShift = 48;
  static constexpr uint64_t kAddrMask = (uint64_t{1} << kTagShift) - 1;

  uint64_t Pack(Contact* c, uint32_t key) {
    auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c));
    if (!tagged_) return a;
    if (a & ~kAddrMask) {  // an address that uses the high bits: no tags
      Untag();
      return a;
    }
    return a | static_cast<uint64_t>(Tag(key)) << kTagShift;
  }
  // The tag of a key, never 0.
  static uint16_t Tag(uint32_t key) {
    uint16_t t = static_cast<uint16_t>(key >> 16);
    return t ? t : 1;
  }
  bool MayBe(uint64_t slot, uint32_t key) const {
    return !tagged_ || static_cast<uint16_t>(slot >> kTagShift) == Tag(key);
  }
  static Contact* Unpack(uint64_t a, bool tagged) {
    return reinterpret_cast<Contact*>(static_cast<uintptr_t>(tagged ? a & kAddrMask : a));
  }
  Contact* ContactAt(size_t i) const { return Unpack(slot_[i], tagged_); }
  void Untag() {
    for (uint64_t& a : slot_) a &= kAddrMask;
    tagged_ = false;
  }
  size_t Mask() const { return slot_.size() - 1; }
  size_t Home(uint32_t key) const {
    uint32_t h = key;
    h ^= h >> 16;
    h *= 0x45d9f3bu;
    h ^= h >> 16;
    return h & Mask();
  }
  void Grow() {
    std::vector<uint64_t> old = std::move(slot_);
    std::vector<uint32_t> old_keys = std::move(key_);
    size_t n = old.empty() ? 16 : old.size() * 2;
    slot_.assign(n, 0);
    key_.assign(n, 0);
    // Slots move as they are: a tag stays the tag of the same key.
    for (size_t k = 0; k < old.size(); ++k) {
      if (!old[k]) continue;
      size_t i = Home(old_keys[k]);
      while (slot_[i]) i = (i + 1) & Mask();
      slot_[i] = old[k];
      key_[i] = old_keys[k];
    }
  }

  std::vector<uint64_t> slot_;
  std::vector<uint32_t> key_;  // the key of each slot's contact
  size_t used_ = 0;
  // Tags need addresses whose top 16 bits are free (32-bit ones, x86-64 and
  // AArch64 user space); after one that is not, every slot is checked.
  bool tagged_ = true;
};

extern JidIndex g_index;

// Room for a folded text of n bytes and the eight after it that the hash
// reads (zero): local when it fits, else spill.
inline unsigned char* FoldBuffer(size_t n, unsigned char* local, size_t size, std::string* spill) {
  unsigned char* p = local;
  if (n + 8 > size) {
    spill->resize(n + 8);
    p = reinterpret_cast<unsigned char*>(spill->data());
  }
  std::memset(p + n, 0, 8);
  return p;
}

// Writes text folded as str2lower folds it (ASCII capitals, the Cyrillic
// capitals of the D0 lead byte) to out, text.size() bytes: folding keeps
// every byte's position.
void FoldJid(std::string_view text, unsigned char* out);

// Every contact that answers jid by the prefix rule, through the index:
// one probe for each prefix of jid that ends before a slash and one for
// the whole of jid.
template <class F>
void ForEachMatch(const char* jid, F&& f) {
  const std::string_view text(jid);
  const size_t n = text.size();
  unsigned char local[128];
  std::string spill;
  unsigned char* folded = FoldBuffer(n, local, sizeof local, &spill);
  FoldJid(text, folded);
  // The probe for the first k bytes answers only contacts of that length,
  // so that no contact is reported twice.
  auto probe = [&](uint32_t key, size_t k) {
    g_index.ForKey(key, [&](Contact* c) {
      if (c->bare_jid.size() == k && JidHasBare(jid, c->bare_jid)) f(c);
    });
  };
  // A slash is never part of a folded pair: each one ends a prefix.
  KeyHash h;
  size_t w = 0;  // bytes fed as whole words
  for (const char* s = static_cast<const char*>(std::memchr(jid, '/', n)); s;
       s = static_cast<const char*>(std::memchr(s + 1, '/', n - static_cast<size_t>(s + 1 - jid)))) {
    const size_t k = static_cast<size_t>(s - jid);
    for (; w + 8 <= k; w += 8) h.Word(folded + w);
    probe(h.Finish(folded + w, k - w, k), k);
  }
  for (; w + 8 <= n; w += 8) h.Word(folded + w);
  probe(h.Finish(folded + w, n - w, n), n);
}

}  // namespace clist_internal
