// Pieces of the XML module shared between its own files (not for callers).
#pragma once

#include <cstddef>

class CompactText;
struct XMLNode;
struct XMLAttr;

// Decodes the five entities of `s[0..n)` into out and returns the decoded
// length, which is never more than n. out may be s itself (decoding in
// place) or null (only the length is counted).
size_t XML_DecodeEntities(const char* s, size_t n, char* out);

// The records and long texts of the tree being parsed come from one arena,
// which the finished tree takes with it and DestroyTree releases whole,
// without visiting the records. A parsed tree is therefore released only
// as a whole (DestroyTree on its root), never record by record.
XMLNode* XML_ArenaNode();
XMLAttr* XML_ArenaAttr();
// Makes t a text of n bytes and returns where its n characters go: inline
// when short, in the arena otherwise.
char* XML_ArenaText(CompactText& t, size_t n);
// The parse has ended: root (the first element, or null when none was
// made) takes the arena.
void XML_ArenaAdopt(XMLNode* root);
