// The document tree: iterative release, DestroyTree and the three lookups.
#include <cstring>

#include "xml/xml_internal.h"
#include "xml/xml_parser.h"

XMLAttr::~XMLAttr() {
  std::unique_ptr<XMLAttr> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

// Every node owned below this one is moved onto one work chain and released
// from there with no children and no siblings, so the stack depth stays
// constant however deep or long the tree is. Each sibling chain is walked
// once to find its tail: linear in the number of nodes.
XMLNode::~XMLNode() {
  std::unique_ptr<XMLNode> work = std::move(next);
  std::unique_ptr<XMLNode> kids = std::move(subnode);
  if (kids) {
    XMLNode* tail = kids.get();
    while (tail->next) tail = tail->next.get();
    tail->next = std::move(work);
    work = std::move(kids);
  }
  while (work) {
    std::unique_ptr<XMLNode> n = std::move(work);
    work = std::move(n->next);
    if (n->subnode) {
      XMLNode* tail = n->subnode.get();
      while (tail->next) tail = tail->next.get();
      tail->next = std::move(work);
      work = std::move(n->subnode);
    }
  }
}

void DestroyTree(XMLNode* node) {
  std::unique_ptr<XMLNode> owned(node);
  owned.reset();
  XMLParser_Reset();
}

const char* XML_Get_Attr_Value(const char* name, const XMLAttr* attr) {
  if (!name) return nullptr;
  for (; attr; attr = attr->next.get()) {
    if (attr->name.empty()) continue;
    if (attr->name == name) return attr->value ? attr->value->c_str() : nullptr;
  }
  return nullptr;
}

XMLNode* XML_Get_Child_Node_By_Name(const XMLNode* node, const char* name) {
  if (!node || !name) return nullptr;
  for (XMLNode* c = node->subnode.get(); c; c = c->next.get())
    if (c->name == name) return c;
  return nullptr;
}

XMLNode* XML_Get_Child_Node_By_Name_And_Attr(const XMLNode* node, const char* name,
                                             const char* attr_name,
                                             const char* attr_value) {
  if (!node || !name || !attr_value) return nullptr;
  for (XMLNode* c = node->subnode.get(); c; c = c->next.get()) {
    if (c->name != name) continue;
    const char* v = XML_Get_Attr_Value(attr_name, c->attr.get());
    if (v && std::strcmp(v, attr_value) == 0) return c;
  }
  return nullptr;
}
