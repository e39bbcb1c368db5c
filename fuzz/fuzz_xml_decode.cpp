// XMLDecode and DestroyTree on arbitrary bytes: no crash, no leak, no read
// past the length given, and a tree that keeps its shape rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "xml/xml_parser.h"

namespace {

bool IsNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == ':';
}

bool GoodName(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!IsNameChar(c)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the length is caught.
  auto buf = std::make_unique_for_overwrite<char[]>(size ? size : 1);
  if (size) std::memcpy(buf.get(), data, size);
  XMLNode* root = XMLDecode(buf.get(), size);

  // Walk the whole tree without recursion and check it.
  size_t nodes = 0;
  std::vector<const XMLNode*> todo;
  if (root) todo.push_back(root);
  while (!todo.empty()) {
    const XMLNode* n = todo.back();
    todo.pop_back();
    if (++nodes > size) __builtin_trap();  // every element costs input bytes
    if (!GoodName(n->name)) __builtin_trap();
    if (n->text && n->text->empty()) __builtin_trap();
    for (const XMLAttr* a = n->attr.get(); a; a = a->next.get()) {
      if (!GoodName(a->name)) __builtin_trap();
      if (a->value && a->value->empty()) __builtin_trap();
      if (a == n->attr.get() && a->value &&
          XML_Get_Attr_Value(a->name.c_str(), n->attr.get()) != a->value->c_str())
        __builtin_trap();
    }
    if (n->subnode && XML_Get_Child_Node_By_Name(n, n->subnode->name.c_str()) != n->subnode.get())
      __builtin_trap();
    if (n->next) todo.push_back(n->next.get());
    if (n->subnode) todo.push_back(n->subnode.get());
  }
  DestroyTree(root);
  return 0;
}
