// Pieces of the XML module shared between its own files (not for callers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "xml/xml_parser.h"

// Decodes the five entities of `s[0..n)` into out and returns the decoded
// length, which is never more than n. out may be s itself (decoding in
// place) or null (only the length is counted).
size_t XML_DecodeEntities(const char* s, size_t n, char* out);

// The records and texts of the tree being parsed come from one arena,
// which the finished tree takes with it and DestroyTree releases whole,
// without visiting the records. A parsed tree is therefore released only
// as a whole (DestroyTree on its root), never record by record.
struct XMLArenaCursor {
  char* bump = nullptr;  // free bytes of the newest block: [bump, limit)
  char* limit = nullptr;
};
extern XMLArenaCursor XML_arena;
// n bytes from a new block (a block of their own when n is large).
char* XML_ArenaRefill(size_t n);
// The parse has ended: root (the first element, or null when none was
// made) takes the arena.
void XML_ArenaAdopt(XMLNode* root);

// n bytes at the record alignment.
inline void* XML_ArenaTake(size_t n) {
  constexpr uintptr_t kAlign = 8;
  const uintptr_t bump = reinterpret_cast<uintptr_t>(XML_arena.bump);
  const uintptr_t pad = (kAlign - (bump & (kAlign - 1))) & (kAlign - 1);
  if (XML_arena.bump && static_cast<size_t>(XML_arena.limit - XML_arena.bump) >= n + pad) {
    char* p = XML_arena.bump + pad;
    XML_arena.bump = p + n;
    return p;
  }
  return XML_ArenaRefill(n);  // a fresh block is aligned for any record
}

inline XMLNode* XML_ArenaNode() {
  static_assert(alignof(XMLNode) <= 8);
  return std::construct_at(static_cast<XMLNode*>(XML_ArenaTake(sizeof(XMLNode))));
}
inline XMLAttr* XML_ArenaAttr() {
  static_assert(alignof(XMLAttr) <= 8);
  return std::construct_at(static_cast<XMLAttr*>(XML_ArenaTake(sizeof(XMLAttr))));
}

// Makes t (none or empty, in a fresh record) a text of n bytes and returns
// where its n characters go: inline when short, in the arena otherwise.
inline char* XML_ArenaText(CompactText& t, size_t n) {
  if (n <= 15) return t.Prepare(n);
  char* p;
  if (static_cast<size_t>(XML_arena.limit - XML_arena.bump) > n && XML_arena.bump) {
    p = XML_arena.bump;
    XML_arena.bump += n + 1;
  } else {
    p = XML_ArenaRefill(n + 1);
  }
  p[n] = '\0';
  t.SetBorrowed(p, n);
  return p;
}
