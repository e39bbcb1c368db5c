// The document tree: the record pools, iterative release, DestroyTree and
// the three lookups.
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "xml/slot_pool.h"
#include "xml/xml_internal.h"
#include "xml/xml_parser.h"

namespace {

using tavik_pool::SlotPool;

SlotPool<sizeof(XMLNode)> node_pool;
SlotPool<sizeof(XMLAttr)> attr_pool;

// The arena of a parse: records and texts (the packet's copy, joined
// data) bumped off blocks of kArenaBlock bytes; a text of more than a
// quarter block has a block of its own. The finished tree keeps its arena in `live` until DestroyTree;
// one block of the standard size is kept spare for the next parse, so a
// stream of small stanzas allocates nothing for its records.
constexpr size_t kArenaBlock = 64 * 1024 - 64;

struct ArenaBlock {
  std::unique_ptr<std::byte[]> bytes;
  size_t size;
};

// The first block is held in place: a small tree (most stanzas) costs no
// allocation for its list of blocks.
struct Arena {
  ArenaBlock first{nullptr, 0};
  std::vector<ArenaBlock> more;
  void Add(ArenaBlock b) {
    if (!first.bytes) {
      first = std::move(b);
    } else {
      more.push_back(std::move(b));
    }
  }
};

struct LiveTree {
  const XMLNode* root;
  Arena arena;
};

Arena building;  // the blocks of the parse in progress; XML_arena bumps the newest
std::vector<LiveTree> live;
std::unique_ptr<std::byte[]> spare;

// The spare is the block of the standard size at the highest address:
// the allocator gives memory back to the system from the top of its heap,
// and a large tree released below a kept block leaves its pages mapped for
// the next one instead of faulting them in again.
void Recycle(Arena& a) {
  ArenaBlock* keep = nullptr;
  auto consider = [&keep](ArenaBlock& b) {
    if (b.bytes && b.size == kArenaBlock && (!keep || b.bytes.get() > keep->bytes.get())) keep = &b;
  };
  consider(a.first);
  for (ArenaBlock& b : a.more) consider(b);
  if (keep && (!spare || keep->bytes.get() > spare.get())) spare = std::move(keep->bytes);
  a = Arena();
}

}  // namespace

XMLArenaCursor XML_arena;

char* XML_ArenaRefill(size_t n) {
  if (n > kArenaBlock / 4) {
    auto b = std::make_unique_for_overwrite<std::byte[]>(n);
    char* p = reinterpret_cast<char*>(b.get());
    building.Add({std::move(b), n});
    return p;
  }
  std::unique_ptr<std::byte[]> b =
      spare ? std::move(spare) : std::make_unique_for_overwrite<std::byte[]>(kArenaBlock);
  char* p = reinterpret_cast<char*>(b.get());
  building.Add({std::move(b), kArenaBlock});
  XML_arena.bump = p + n;
  XML_arena.limit = p + kArenaBlock;
  return p;
}

void XML_ArenaAdopt(XMLNode* root) {
  XML_arena = XMLArenaCursor();
  if (root) {
    live.push_back({root, std::move(building)});
    building = Arena();
  } else {
    Recycle(building);
  }
}

void* XMLNode::operator new(size_t size) {
  if (size != sizeof(XMLNode)) throw std::bad_alloc();
  return node_pool.Take();
}
void XMLNode::operator delete(void* p) noexcept { node_pool.Give(p); }

void* XMLAttr::operator new(size_t size) {
  if (size != sizeof(XMLAttr)) throw std::bad_alloc();
  return attr_pool.Take();
}
void XMLAttr::operator delete(void* p) noexcept { attr_pool.Give(p); }

XMLAttr::~XMLAttr() {
  std::unique_ptr<XMLAttr> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

// Every node owned below this one is taken off its links onto a work
// stack and released from there with no children and no siblings, so the
// call depth stays constant however deep or long the tree is; each node is
// visited once. The stack is kept between trees (records live in the
// interface context only), unless a very large tree made it large.
XMLNode::~XMLNode() {
  if (!next && !subnode) return;
  static std::vector<XMLNode*> work;
  const size_t base = work.size();
  if (next) work.push_back(next.release());
  if (subnode) work.push_back(subnode.release());
  while (work.size() > base) {
    XMLNode* n = work.back();
    work.pop_back();
    if (n->next) work.push_back(n->next.release());
    if (n->subnode) work.push_back(n->subnode.release());
    std::unique_ptr<XMLNode> gone(n);  // without links: released at once
  }
  if (base == 0 && work.capacity() > 4096) std::vector<XMLNode*>().swap(work);
}

void DestroyTree(XMLNode* node) {
  // A parsed tree goes with its arena: every record and text of it is in
  // there and owns nothing outside, so no record is visited.
  for (size_t i = live.size(); node && i-- > 0;) {
    if (live[i].root != node) continue;
    Recycle(live[i].arena);
    live.erase(live.begin() + static_cast<long>(i));
    XMLParser_Reset();
    return;
  }
  std::unique_ptr<XMLNode> owned(node);
  owned.reset();
  XMLParser_Reset();
}

namespace {

// t is the n bytes of name: the lengths first, the bytes only when they agree.
inline bool NameIs(const CompactText& t, const char* name, size_t n) {
  return t.size() == n && std::memcmp(t.data(), name, n) == 0;
}

}  // namespace

const char* XML_Get_Attr_Value(const char* name, const XMLAttr* attr) {
  if (!name || !*name) return nullptr;  // an empty name is never matched
  const size_t n = std::strlen(name);
  for (; attr; attr = attr->next.get())
    if (NameIs(attr->name, name, n)) return attr->value ? attr->value.c_str() : nullptr;
  return nullptr;
}

XMLNode* XML_Get_Child_Node_By_Name(const XMLNode* node, const char* name) {
  if (!node || !name) return nullptr;
  const size_t n = std::strlen(name);
  for (XMLNode* c = node->subnode.get(); c; c = c->next.get())
    if (NameIs(c->name, name, n)) return c;
  return nullptr;
}

XMLNode* XML_Get_Child_Node_By_Name_And_Attr(const XMLNode* node, const char* name,
                                             const char* attr_name,
                                             const char* attr_value) {
  if (!node || !name || !attr_value) return nullptr;
  const size_t n = std::strlen(name);
  for (XMLNode* c = node->subnode.get(); c; c = c->next.get()) {
    if (!NameIs(c->name, name, n)) continue;
    const char* v = XML_Get_Attr_Value(attr_name, c->attr.get());
    if (v && std::strcmp(v, attr_value) == 0) return c;
  }
  return nullptr;
}

const char* XML_Attr(const XMLNode* node, const char* name) {
  return node ? XML_Get_Attr_Value(name, node->attr.get()) : nullptr;
}

const char* XML_Text(const XMLNode* node) {
  return node && node->text ? node->text.c_str() : nullptr;
}

XMLNode* XML_Get_Child_With_Ns(const XMLNode* node, const char* name, const char* ns) {
  return XML_Get_Child_Node_By_Name_And_Attr(node, name, "xmlns", ns);
}
