// Streaming XML parser for one framed packet, its document tree, the three
// lookups and the five-entity format in both directions.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xml/compact_text.h"

// A parsed tree keeps its records, and a copy of the packet that holds its
// texts, in one arena of its own (xml_tree.cpp): no allocator call per
// record or text, and DestroyTree gives the arena back whole without
// visiting the records. A parsed tree is released only as a whole, by
// DestroyTree on its root; a text copied or moved out of it owns its bytes. Records made one by one (new, unique_ptr)
// come from two pools of fixed-size slots, which give their blocks back
// once their last record is released. Records are made and released in the
// interface context only, as the parser runs there.
struct XMLAttr final {
  std::unique_ptr<XMLAttr> next;
  CompactText name = CompactText::Empty();
  CompactText value;  // none when the value was empty
  ~XMLAttr();         // releases the chain iteratively

  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;
};

struct XMLNode final {
  std::unique_ptr<XMLNode> next;            // next sibling (top-level chain too)
  std::unique_ptr<XMLNode> subnode;         // first child
  CompactText name = CompactText::Empty();  // as written, prefix included
  std::unique_ptr<XMLAttr> attr;            // first attribute, document order
  CompactText text;                         // decoded data after the start tag, or none
  ~XMLNode();                               // releases the tree iteratively

  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;
};

// Parses length bytes (not necessarily terminated). Returns the first
// top-level element or null. The caller releases the result with DestroyTree.
XMLNode* XMLDecode(const char* buf, size_t length);
// The same; *stopped_at is length when every byte was read, otherwise the
// offset of the byte that stopped the parse.
XMLNode* XMLDecode(const char* buf, size_t length, size_t* stopped_at);
// The same for a packet that the parse may change: the tree's texts are
// kept in buf itself (terminated and decoded in place), so buf must stay
// where it is, unchanged, until DestroyTree. No copy of the packet is made.
XMLNode* XMLDecodeInPlace(char* buf, size_t length);
// Releases the node, its subtree and every following sibling; resets the
// parser state. Null only resets the state.
void DestroyTree(XMLNode* node);
// Returns the parser's module state to its start state (no tree is freed).
void XMLParser_Reset();

// Value of the first attribute named name, or null (also for an empty value).
const char* XML_Get_Attr_Value(const char* name, const XMLAttr* attr);
// The same for N names (not empty) in one walk over the list: values[i] is
// XML_Get_Attr_Value(names[i], attr). Inline, so that a call with fixed
// names compares as a hand-written walk would.
template <size_t N>
inline void XML_Get_Attr_Values(const XMLAttr* attr, const std::string_view (&names)[N],
                                const char* (&values)[N]) {
  static_assert(N <= 16);
  unsigned left = (1u << N) - 1;
  for (size_t i = 0; i < N; ++i) values[i] = nullptr;
  for (; attr && left; attr = attr->next.get()) {
    const std::string_view name = attr->name.view();
    for (size_t i = 0; i < N; ++i) {
      if ((left >> i & 1) && name == names[i]) {
        left &= ~(1u << i);
        values[i] = attr->value ? attr->value.c_str() : nullptr;
        break;
      }
    }
  }
}
XMLNode* XML_Get_Child_Node_By_Name(const XMLNode* node, const char* name);
// The same for N names (not empty) in one walk over the children: found[i]
// is XML_Get_Child_Node_By_Name(node, names[i]).
template <size_t N>
inline void XML_Get_Children(const XMLNode* node, const std::string_view (&names)[N], XMLNode* (&found)[N]) {
  static_assert(N <= 16);
  unsigned left = (1u << N) - 1;
  for (size_t i = 0; i < N; ++i) found[i] = nullptr;
  for (XMLNode* c = node ? node->subnode.get() : nullptr; c && left; c = c->next.get()) {
    const std::string_view name = c->name.view();
    for (size_t i = 0; i < N; ++i) {
      if ((left >> i & 1) && name == names[i]) {
        left &= ~(1u << i);
        found[i] = c;
        break;
      }
    }
  }
}
XMLNode* XML_Get_Child_Node_By_Name_And_Attr(const XMLNode* node, const char* name,
                                             const char* attr_name,
                                             const char* attr_value);

// The node helpers every handler uses: an attribute's value and a node's
// text (null for a null node or when absent), and the child named name whose
// xmlns attribute is ns.
const char* XML_Attr(const XMLNode* node, const char* name);
const char* XML_Text(const XMLNode* node);
XMLNode* XML_Get_Child_With_Ns(const XMLNode* node, const char* name, const char* ns);

// Decodes &apos; &quot; &lt; &gt; &amp;; other references stay as written.
std::string Replace_Special_Syms(std::string_view s);
// Escapes ' " < > & as entities.
std::string Mask_Special_Syms(std::string_view s);
// Appends s escaped as Mask_Special_Syms does.
void Append_Masked(std::string& out, std::string_view s);
