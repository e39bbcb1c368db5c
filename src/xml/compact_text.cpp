// The records' compact text: inline up to 15 bytes, else one heap
// block of the exact size.
#include "xml/compact_text.h"

#include <cstring>
#include <memory>
#include <ostream>

char* CompactText::PrepareLong(size_t n) {
  reset();
  if (n <= kInline) {
    std::memset(b_, 0, sizeof b_);
    b_[15] = static_cast<char>(kInline - n);
    return b_;
  }
  // Written by the caller before it is read: no zeroing.
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(n + 1);
  block[n] = '\0';
  char* p = block.release();  // owned by this text until reset()
  uint32_t len = static_cast<uint32_t>(n);
  std::memset(b_, 0, sizeof b_);
  std::memcpy(b_, &p, sizeof p);
  std::memcpy(b_ + 8, &len, sizeof len);
  b_[15] = static_cast<char>(kHeap);
  return p;
}

void CompactText::Assign(const char* s, size_t n) {
  char* d = Prepare(n);
  if (n) std::memcpy(d, s, n);
}

CompactText::CompactText(const char* s) {
  SetNone();
  if (s) Assign(s, std::strlen(s));
}

CompactText::CompactText(std::string_view s) {
  SetNone();
  Assign(s.data(), s.size());
}

CompactText::CompactText(const std::optional<std::string>& s) {
  SetNone();
  if (s) Assign(s->data(), s->size());
}

CompactText::CompactText(const CompactText& o) {
  SetNone();
  if (o.has_value()) Assign(o.c_str(), o.size());
}

CompactText::CompactText(CompactText&& o) noexcept {
  if (o.Tag() == kBorrowed) {
    SetNone();
    Assign(o.c_str(), o.size());  // the moved text outlives the storage it borrowed
    o.SetNone();
    return;
  }
  std::memcpy(b_, o.b_, sizeof b_);
  o.SetNone();
}

void CompactText::FreeHeap() noexcept { std::unique_ptr<char[]> free_it(HeapPtr()); }

CompactText& CompactText::operator=(const CompactText& o) {
  if (this != &o) *this = CompactText(o);
  return *this;
}

CompactText& CompactText::operator=(CompactText&& o) noexcept {
  if (this != &o) {
    reset();
    if (o.Tag() == kBorrowed) {
      Assign(o.c_str(), o.size());
    } else {
      std::memcpy(b_, o.b_, sizeof b_);
    }
    o.SetNone();
  }
  return *this;
}

void CompactText::reset() noexcept {
  if (Tag() == kHeap) FreeHeap();
  SetNone();
}

std::ostream& operator<<(std::ostream& os, const CompactText& t) {
  return t.has_value() ? os << t.view() : os << "(none)";
}
