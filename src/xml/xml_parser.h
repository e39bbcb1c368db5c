// Streaming XML parser for one framed packet, its document tree, the three
// lookups and the five-entity format in both directions.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

struct XMLAttr {
  std::unique_ptr<XMLAttr> next;
  std::string name;
  std::optional<std::string> value;  // none when the value was empty
  ~XMLAttr();                        // releases the chain iteratively
};

struct XMLNode {
  std::unique_ptr<XMLNode> next;     // next sibling (top-level chain too)
  std::unique_ptr<XMLNode> subnode;  // first child
  std::string name;                  // as written, prefix included
  std::unique_ptr<XMLAttr> attr;     // first attribute, document order
  std::optional<std::string> text;   // decoded data after the start tag
  ~XMLNode();                        // releases the tree iteratively
};

// Parses length bytes (not necessarily terminated). Returns the first
// top-level element or null. The caller releases the result with DestroyTree.
XMLNode* XMLDecode(const char* buf, size_t length);
// Releases the node, its subtree and every following sibling; resets the
// parser state. Null only resets the state.
void DestroyTree(XMLNode* node);
// Returns the parser's module state to its start state (no tree is freed).
void XMLParser_Reset();

// Value of the first attribute named name, or null (also for an empty value).
const char* XML_Get_Attr_Value(const char* name, const XMLAttr* attr);
XMLNode* XML_Get_Child_Node_By_Name(const XMLNode* node, const char* name);
XMLNode* XML_Get_Child_Node_By_Name_And_Attr(const XMLNode* node, const char* name,
                                             const char* attr_name,
                                             const char* attr_value);

// Decodes &apos; &quot; &lt; &gt; &amp;; other references stay as written.
std::string Replace_Special_Syms(std::string_view s);
// Escapes ' " < > & as entities.
std::string Mask_Special_Syms(std::string_view s);
