// An owned text of the records (contact list, document tree) in 16
// bytes: up to 15 bytes are kept in the record itself, a longer text in
// one exact-size heap block. It may also hold none, told apart from the
// empty text, as std::optional<std::string> does; reading none gives "".
// Copies are deep.
//
// It reads like the std::string (or the std::optional<std::string>) it
// stands for: c_str(), size(), comparison with any text, conversion to
// std::string and std::string_view; *t and t->c_str() as an optional's.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

class CompactText {
 public:
  CompactText() noexcept { SetNone(); }
  CompactText(std::nullopt_t) noexcept { SetNone(); }
  CompactText(const char* s);  // null gives none
  // Explicit, so that a std::string and a CompactText meet as std::string
  // (in a ?: for instance).
  explicit CompactText(std::string_view s);
  explicit CompactText(const std::string& s) : CompactText(std::string_view(s)) {}
  explicit CompactText(const std::optional<std::string>& s);
  CompactText(const CompactText& o);
  CompactText(CompactText&& o) noexcept;
  ~CompactText() {
    if (Tag() == kHeap) FreeHeap();
  }
  // The empty text (not none).
  static CompactText Empty() noexcept {
    CompactText t;
    t.b_[15] = static_cast<char>(kInline);
    return t;
  }

  CompactText& operator=(const CompactText& o);
  CompactText& operator=(CompactText&& o) noexcept;
  CompactText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  CompactText& operator=(const char* s) { return *this = CompactText(s); }
  CompactText& operator=(std::string_view s) { return *this = CompactText(s); }
  CompactText& operator=(const std::string& s) { return *this = CompactText(s); }
  CompactText& operator=(const std::optional<std::string>& s) { return *this = CompactText(s); }

  // Makes this a text of n bytes, terminated, whose n characters the caller
  // writes next at the place returned: a text built once where it is kept.
  char* Prepare(size_t n) {
    if (n > kInline || Tag() == kHeap) return PrepareLong(n);
    std::memset(b_, 0, sizeof b_);
    b_[15] = static_cast<char>(kInline - n);
    return b_;
  }

  // Makes this (none or empty, not a heap text) a text of the n <= 15
  // bytes at s, from which 16 bytes may be read: one load and one store.
  void SetShort(const char* s, size_t n) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t lo, hi;
      std::memcpy(&lo, s, 8);
      std::memcpy(&hi, s + 8, 8);
      if (n < 8) {
        lo = n ? lo & (~uint64_t{0} >> (64 - 8 * n)) : 0;
        hi = 0;
      } else {
        hi = n > 8 ? hi & (~uint64_t{0} >> (64 - 8 * (n - 8))) : 0;
      }
      hi |= uint64_t{kInline - n} << 56;  // the tag, in b_[15]
      std::memcpy(b_, &lo, 8);
      std::memcpy(b_ + 8, &hi, 8);
    } else {
      std::memcpy(Prepare(n), s, n);
    }
  }

  // Makes this a text of n bytes kept at p (terminated there), which this
  // text does not own: the storage outlives it (the parser's tree arena).
  // A copy or a move of it owns its bytes.
  void SetBorrowed(const char* p, size_t n) noexcept {
    if (Tag() == kHeap) FreeHeap();
    uint32_t len = static_cast<uint32_t>(n);
    std::memcpy(b_, &p, sizeof p);
    std::memcpy(b_ + 8, &len, sizeof len);
    std::memset(b_ + 12, 0, 3);
    b_[15] = static_cast<char>(kBorrowed);
  }

  // The same for a text that holds no heap block (none, empty or short, as
  // in a fresh record): two stores, nothing read.
  void InitBorrowed(const char* p, size_t n) noexcept {
    std::memcpy(b_, &p, sizeof p);
    if constexpr (std::endian::native == std::endian::little) {
      const uint64_t word = static_cast<uint32_t>(n) | (uint64_t{kBorrowed} << 56);
      std::memcpy(b_ + 8, &word, sizeof word);
    } else {
      const uint32_t len = static_cast<uint32_t>(n);
      std::memcpy(b_ + 8, &len, sizeof len);
      std::memset(b_ + 12, 0, 3);
      b_[15] = static_cast<char>(kBorrowed);
    }
  }

  bool has_value() const { return Tag() != kNone; }
  explicit operator bool() const { return has_value(); }
  void reset() noexcept;

  const char* c_str() const {
    switch (Tag()) {
      case kNone:
        return "";
      case kHeap:
      case kBorrowed:
        return HeapPtr();
      default:
        return b_;
    }
  }
  const char* data() const { return c_str(); }
  size_t size() const {
    switch (Tag()) {
      case kNone:
        return 0;
      case kHeap:
      case kBorrowed: {
        uint32_t len;
        std::memcpy(&len, b_ + 8, sizeof len);
        return len;
      }
      default:
        return kInline - Tag();
    }
  }
  size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  char operator[](size_t i) const { return c_str()[i]; }
  const char* begin() const { return c_str(); }
  const char* end() const { return c_str() + size(); }
  size_t find(char ch, size_t pos = 0) const { return view().find(ch, pos); }
  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }

  std::string_view view() const { return {c_str(), size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }

  // As an optional's: *t is the text, t->c_str() its characters.
  const CompactText& operator*() const { return *this; }
  const CompactText* operator->() const { return this; }

  friend bool operator==(const CompactText& a, const CompactText& b) {
    return a.has_value() == b.has_value() && a.view() == b.view();
  }
  friend bool operator==(const CompactText& a, std::string_view b) {
    return a.has_value() && a.view() == b;
  }
  friend bool operator==(const CompactText& a, const std::string& b) {
    return a == std::string_view(b);
  }
  friend bool operator==(const CompactText& a, const char* b) {
    return b ? a == std::string_view(b) : !a.has_value();
  }
  friend std::string operator+(const CompactText& a, std::string_view b) {
    std::string s = a.str();
    s += b;
    return s;
  }
  friend std::string operator+(std::string_view a, const CompactText& b) {
    std::string s(a);
    s += b.view();
    return s;
  }
  friend std::string operator+(const CompactText& a, const char* b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(const char* a, const CompactText& b) {
    return std::string_view(a) + b;
  }
  friend std::string operator+(const CompactText& a, const std::string& b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(const std::string& a, const CompactText& b) {
    return std::string_view(a) + b;
  }

 private:
  // b_[15] is the tag: 15 minus the length for a text kept inline (so
  // that a 15-byte text ends in a zero), kHeap for a heap block (pointer
  // in b_[0..7], length in b_[8..11]), kBorrowed for bytes kept elsewhere
  // (laid out as kHeap), kNone for none.
  static constexpr unsigned char kHeap = 0x80;
  static constexpr unsigned char kBorrowed = 0x81;
  static constexpr unsigned char kNone = 0xFF;
  static constexpr size_t kInline = 15;

  unsigned char Tag() const { return static_cast<unsigned char>(b_[15]); }
  void SetNone() noexcept {
    std::memset(b_, 0, sizeof b_);
    b_[15] = static_cast<char>(kNone);
  }
  char* PrepareLong(size_t n);
  void FreeHeap() noexcept;
  void Assign(const char* s, size_t n);
  char* HeapPtr() const {
    char* p;
    std::memcpy(&p, b_, sizeof p);
    return p;
  }

  alignas(8) char b_[16];
};

std::ostream& operator<<(std::ostream& os, const CompactText& t);
