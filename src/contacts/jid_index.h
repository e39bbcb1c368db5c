// The folded-JID index of the contact list: the contacts by the key of
// their folded bare JID (CList_JidKey), and the prefix-rule lookup over it.
// Shared by the parts of the model; the callers hold the lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "contacts/contact_list.h"
#include "xml/text_codec.h"

namespace clist_internal {

constexpr uint32_t kFnvPrime = 16777619u;

inline uint32_t KeyOf(uint32_t h) { return h ? h : 1; }

// The hash starts from a value drawn once per run, so that nobody can
// send JIDs made to share keys and turn the lookups into walks.
uint32_t KeyBasis();

// True when jid begins with bare (letter case aside) and the match ends at a
// slash or at the end of jid, so that a shorter name never captures a longer
// JID (a group "work" and workmate@a.example).
inline bool JidHasBare(const char* jid, const CompactText& bare) {
  size_t n = bare.size();
  // strnicmp reports a difference when jid ends first, so jid[n] exists.
  if (strnicmp(jid, bare.c_str(), n) != 0) return false;
  return jid[n] == '/' || jid[n] == '\0';
}

// Calls f(byte, position) for each byte of text folded as str2lower folds
// it (ASCII capitals, the Cyrillic capitals of the D0 lead byte), without a
// copy of the text. Folding keeps every byte's position.
template <class F>
void ForEachFolded(std::string_view text, F&& f) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      f(static_cast<unsigned char>(c + 0x20), i);
      continue;
    }
    const auto next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xD0 && next >= 0x80 && next <= 0xAF) {
      if (next >= 0x90 && next <= 0x9F) {  // А–П -> а–п
        f(0xD0, i);
        f(static_cast<unsigned char>(next + 0x20), i + 1);
      } else {  // Р–Я -> р–я, Ѐ–Џ -> ѐ–џ
        f(0xD1, i);
        f(static_cast<unsigned char>(next >= 0xA0 ? next - 0x20 : next + 0x10), i + 1);
      }
      ++i;
      continue;
    }
    f(c, i);
  }
}

// The folded-JID index: linear probing over a power-of-two table of
// contacts, at most four fifths full. A slot is one word: the contact's
// address with the top 16 bits of its key in the address's unused high
// bits, so that most slots that do not answer are passed over without
// reading the contact. Several contacts may share a key (the same
// JID twice, hash collisions); every hit is checked against the text.
class JidIndex {
 public:
  void Insert(Contact* c, uint32_t key) {
    if ((used_ + 1) * 5 > slot_.size() * 4) Grow();
    size_t i = Home(key);
    while (slot_[i]) i = (i + 1) & Mask();
    slot_[i] = Pack(c, key);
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
      size_t home = Home(KeyOfSlot(j));
      bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slot_[i] = slot_[j];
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
  // The key is not stored: it is computed again from the contact (only
  // when entries move).
  uint32_t KeyOfSlot(size_t i) const { return CList_JidKey(ContactAt(i)->bare_jid); }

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
    size_t n = old.empty() ? 16 : old.size() * 2;
    slot_.assign(n, 0);
    used_ = 0;
    bool was_tagged = tagged_;  // an insertion below may end the tags
    for (uint64_t a : old) {
      if (!a) continue;
      Contact* c = Unpack(a, was_tagged);
      Insert(c, CList_JidKey(c->bare_jid));
    }
  }

  std::vector<uint64_t> slot_;
  size_t used_ = 0;
  // Tags need addresses whose top 16 bits are free (32-bit ones, x86-64 and
  // AArch64 user space); after one that is not, every slot is checked.
  bool tagged_ = true;
};

extern JidIndex g_index;

// Every contact that answers jid by the prefix rule, through the index:
// one probe for each prefix of jid that ends before a slash and one for
// the whole of jid.
template <class F>
void ForEachMatch(const char* jid, F&& f) {
  const std::string_view text(jid);
  uint32_t h = KeyBasis();
  // The probe for the first n bytes answers only contacts of that length,
  // so that no contact is reported twice.
  auto probe = [&](uint32_t key, size_t n) {
    g_index.ForKey(key, [&](Contact* c) {
      if (c->bare_jid.size() == n && JidHasBare(jid, c->bare_jid)) f(c);
    });
  };
  // A slash is never part of a folded pair: each one ends a prefix.
  ForEachFolded(text, [&](unsigned char b, size_t i) {
    if (b == '/') probe(KeyOf(h), i);
    h = (h ^ b) * kFnvPrime;
  });
  probe(KeyOf(h), text.size());
}

}  // namespace clist_internal
