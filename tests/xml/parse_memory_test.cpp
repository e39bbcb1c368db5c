// Parsing memory stays in proportion to the packet: a huge attribute value
// or text is held about once while it is parsed, not once per accumulator.
// The test binary counts every allocation to see the peak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "xml/xml_parser.h"

namespace {

std::atomic<size_t> g_in_use{0};
std::atomic<size_t> g_peak{0};

// Each block carries its size in front, so that the release can count it.
constexpr size_t kHead = alignof(std::max_align_t);

void* Counted(size_t n) {
  // The C allocator is the boundary here: this replaces operator new.
  void* p = std::malloc(n + kHead);  // NOLINT
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  size_t now = g_in_use.fetch_add(n) + n;
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + kHead;
}

void Uncounted(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHead;
  g_in_use.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);  // NOLINT
}

// The records of a tree come from pools: once the tree is released, all
// but one block of each pool is given back, however large the tree was.
TEST(ParseMemory, AReleasedTreeGivesItsBlocksBack) {
  std::string roster = "<iq type='result'><query xmlns='jabber:iq:roster'>";
  for (int i = 0; i < 20000; ++i)
    roster += "<item jid='contact" + std::to_string(i) + "@friends.example' name='C'><group>G</group></item>";
  roster += "</query></iq>";
  size_t base = g_in_use.load();
  XMLNode* tree = XMLDecode(roster.data(), roster.size());
  ASSERT_NE(tree, nullptr);
  size_t held = g_in_use.load() - base;
  // 40,000 nodes, 60,000 attributes, 20,000 texts on the heap: short
  // records, each far more than its share of the packet.
  EXPECT_GE(held, roster.size());
  EXPECT_LE(held, roster.size() * 4);
  DestroyTree(tree);
  EXPECT_LE(g_in_use.load(), base + 2 * (64 << 10));
}

}  // namespace

void* operator new(size_t n) { return Counted(n); }
void* operator new[](size_t n) { return Counted(n); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace {

// Peak bytes allocated while one packet is parsed and its tree released.
size_t ParsePeak(const std::string& packet) {
  size_t base = g_in_use.load();
  g_peak.store(base);
  XMLNode* tree = XMLDecode(packet.data(), packet.size());
  EXPECT_NE(tree, nullptr);
  DestroyTree(tree);
  return g_peak.load() - base;
}

TEST(ParseMemory, HugeValueAndTextAreHeldAboutOnce) {
  const size_t n = size_t{4} << 20;
  const std::string value(n, 'v');
  const std::string cases[] = {
      "<presence from='" + value + "'/>",
      "<message><body>" + value + "</body></message>",
  };
  for (const std::string& packet : cases) {
    size_t peak = ParsePeak(packet);
    EXPECT_LE(peak, packet.size() * 5 / 2) << packet.substr(0, 20);
    EXPECT_GE(peak, n);  // the value is in the tree once
  }
}

}  // namespace
