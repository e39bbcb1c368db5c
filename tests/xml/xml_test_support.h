// Shared helpers of the XML tests: a tree that releases itself, parsed from
// an exact-size heap copy so that a read past the length is caught.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "xml/xml_parser.h"

struct XmlTreeDeleter {
  void operator()(XMLNode* n) const { DestroyTree(n); }
};
using XmlTree = std::unique_ptr<XMLNode, XmlTreeDeleter>;

inline XmlTree ParseExact(const std::string& xml, size_t length, size_t* stopped_at = nullptr) {
  auto copy = std::make_unique<char[]>(length ? length : 1);
  std::memcpy(copy.get(), xml.data(), length);
  return XmlTree(stopped_at ? XMLDecode(copy.get(), length, stopped_at) : XMLDecode(copy.get(), length));
}
inline XmlTree ParseXml(const std::string& xml, size_t* stopped_at = nullptr) {
  return ParseExact(xml, xml.size(), stopped_at);
}

// Names of the direct children of a node.
inline std::vector<std::string> ChildNames(const XMLNode* n) {
  std::vector<std::string> out;
  for (const XMLNode* c = n ? n->subnode.get() : nullptr; c; c = c->next.get())
    out.push_back(c->name);
  return out;
}

// name=value of every attribute, "name" alone when the value is none.
inline std::vector<std::string> AttrList(const XMLNode* n) {
  std::vector<std::string> out;
  for (const XMLAttr* a = n->attr.get(); a; a = a->next.get())
    out.push_back(a->value ? a->name + "=" + *a->value : a->name);
  return out;
}

class XmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    XMLParser_Reset();
  }
};
