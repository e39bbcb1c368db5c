// XMLDecode: one pass of a small state machine over one framed packet.
//
// Scanner states (MSState):
//   1 before the first tag        7 after an attribute name
//   2 just after '<'              8 after '='
//   3 before a tag name           9 in an attribute value
//   4 in a tag name              10 after '/' inside a tag
//   5 between attributes         11 in character data after '>'
//   6 in an attribute name
// A byte that the current state does not allow stops the parse; the tree
// built so far is the result.
//
// Cost: linear in the input. The stretches of names, values and character
// data are copied into the accumulators a run at a time; the accumulators
// are sized to the input once per parse and never grow.
#include <cstring>

#include "xml/xml_internal.h"
#include "xml/xml_parser.h"

namespace {

// Tag kinds (TagState).
constexpr int TAG_UNDECIDED = 1;
constexpr int TAG_START = 2;
constexpr int TAG_END = 3;
constexpr int TAG_EMPTY = 4;
constexpr int TAG_DECL = 5;

constexpr int kMaxOpen = 256;  // entries of the open-element stack

struct Accum {
  std::unique_ptr<char[]> buf;
  size_t len = 0;
  void set(char c) {
    buf[0] = c;
    len = 1;
  }
  void append(const unsigned char* p, size_t n) {
    std::memcpy(buf.get() + len, p, n);
    len += n;
  }
};

XMLNode* XMLTree = nullptr;
std::unique_ptr<XMLNode> tree_owner;  // owns XMLTree while the parse runs
std::unique_ptr<XMLNode*[]> TreeBranchs;
int BranchPos = 0;
XMLNode* current = nullptr;
int isClosed = 0;
XMLNode* tmp = nullptr;
std::unique_ptr<XMLAttr> attribs;
XMLAttr* curattr = nullptr;
Accum TagName, AttrName, AttrValue, Text;
int TagState = TAG_UNDECIDED;
int MSState = 1;

inline bool IsSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsLit(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsNum(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool InName(unsigned char c) {
  return IsLit(c) || IsNum(c) || c == '_' || c == '-' || c == ':';
}

std::string TakeDecoded(Accum& a) {
  size_t n = XML_DecodeEntitiesInPlace(a.buf.get(), a.len);
  return std::string(a.buf.get(), n);
}

// An attribute value has ended: append the attribute to the pending list.
void EndAttr() {
  auto at = std::make_unique<XMLAttr>();
  at->name.assign(AttrName.buf.get(), AttrName.len);
  if (AttrValue.len > 0) at->value = TakeDecoded(AttrValue);
  XMLAttr* raw = at.get();
  if (!curattr)
    attribs = std::move(at);
  else
    curattr->next = std::move(at);
  curattr = raw;
}

// A tag has ended with '>'. False when the parse must stop: the element
// would be the 257th open one.
bool EndTag() {
  if (TagState == TAG_START || TagState == TAG_EMPTY) {
    if (BranchPos >= kMaxOpen) return false;
    std::unique_ptr<XMLNode>* link = nullptr;
    if (XMLTree) {
      link = isClosed ? &current->subnode : &current->next;
      if (*link) return false;  // cannot happen with a sound stack; never drop a branch
    }
    auto node = std::make_unique<XMLNode>();
    node->name.assign(TagName.buf.get(), TagName.len);
    node->attr = std::move(attribs);
    curattr = nullptr;
    XMLNode* raw = node.get();
    if (!XMLTree) {
      tree_owner = std::move(node);
      XMLTree = raw;
    } else {
      *link = std::move(node);
    }
    tmp = raw;
    TreeBranchs[BranchPos++] = raw;
    current = raw;
    isClosed = 1;
  }
  if (TagState == TAG_END || TagState == TAG_EMPTY) {
    if (BranchPos >= 1) {
      --BranchPos;
      current = TreeBranchs[BranchPos];
    }
    isClosed = 0;
  }
  if (TagState == TAG_END || TagState == TAG_DECL) {
    attribs.reset();
    curattr = nullptr;
  }
  return true;
}

// Releases the accumulators and the stack; attributes of an unfinished tag
// are dropped.
void Finish() {
  for (Accum* a : {&TagName, &AttrName, &AttrValue, &Text}) {
    a->buf.reset();
    a->len = 0;
  }
  TreeBranchs.reset();
  attribs.reset();
  curattr = nullptr;
}

}  // namespace

void XMLParser_Reset() {
  XMLTree = nullptr;
  tree_owner.reset();
  Finish();
  BranchPos = 0;
  current = nullptr;
  tmp = nullptr;
  isClosed = 0;
  TagState = TAG_UNDECIDED;
  MSState = 1;
}

XMLNode* XMLDecode(const char* buf, size_t length) {
  XMLParser_Reset();
  if (!buf || length < 1) return nullptr;
  for (Accum* a : {&TagName, &AttrName, &AttrValue, &Text}) {
    a->buf = std::make_unique_for_overwrite<char[]>(length);
    a->len = 0;
  }
  TreeBranchs = std::make_unique_for_overwrite<XMLNode*[]>(kMaxOpen);
  MSState = 1;
  TagState = TAG_UNDECIDED;

  const auto* p = reinterpret_cast<const unsigned char*>(buf);
  const unsigned char* const end = p + length;
  bool stop = false;
  while (p < end && !stop) {
    unsigned char c = *p;
    switch (MSState) {
      case 1:
        if (c == '<')
          MSState = 2;
        else if (!IsSpace(c))
          stop = true;
        ++p;
        break;
      case 2:
        AttrName.len = 0;
        if (IsLit(c)) {
          TagName.set(static_cast<char>(c));
          TagState = TAG_START;
          MSState = 4;
        } else if (IsSpace(c)) {
          TagState = TAG_START;
          MSState = 3;
        } else if (c == '?') {
          TagState = TAG_DECL;
          MSState = 3;
        } else if (c == '/') {
          TagState = TAG_END;
          MSState = 3;
        } else {
          stop = true;
        }
        ++p;
        break;
      case 3:
        if (IsLit(c)) {
          TagName.set(static_cast<char>(c));
          MSState = 4;
        } else if (!IsSpace(c)) {
          stop = true;
        }
        ++p;
        break;
      case 4: {
        const unsigned char* q = p;
        while (q < end && InName(*q)) ++q;
        TagName.append(p, static_cast<size_t>(q - p));
        p = q;
        if (p == end) break;
        c = *p++;
        if (IsSpace(c)) {
          MSState = 5;
        } else if (c == '/') {
          TagState = TAG_EMPTY;
          MSState = 10;
        } else if (c == '>') {
          if (EndTag())
            MSState = 11;
          else
            stop = true;
        } else {
          stop = true;
        }
        break;
      }
      case 5:
        if (IsLit(c)) {
          AttrName.set(static_cast<char>(c));
          MSState = 6;
        } else if (c == '/') {
          TagState = TAG_EMPTY;
          MSState = 10;
        } else if (c == '>') {
          if (EndTag())
            MSState = 11;
          else
            stop = true;
        } else if (!IsSpace(c) && c != '?' && TagState != TAG_DECL) {
          stop = true;
        }
        ++p;
        break;
      case 6: {
        const unsigned char* q = p;
        while (q < end && InName(*q)) ++q;
        AttrName.append(p, static_cast<size_t>(q - p));
        p = q;
        if (p == end) break;
        c = *p++;
        if (c == '=')
          MSState = 8;
        else if (IsSpace(c))
          MSState = 7;
        else
          stop = true;
        break;
      }
      case 7:
        if (c == '=')
          MSState = 8;
        else if (!IsSpace(c))
          stop = true;
        ++p;
        break;
      case 8:
        if (c == '"' || c == '\'') {
          AttrValue.len = 0;
          MSState = 9;
        } else if (!IsSpace(c)) {
          stop = true;
        }
        ++p;
        break;
      case 9: {
        // The value ends at the first quote of either kind.
        const unsigned char* q = p;
        while (q < end && *q != '"' && *q != '\'') ++q;
        AttrValue.append(p, static_cast<size_t>(q - p));
        p = q;
        if (p == end) break;
        ++p;
        EndAttr();
        MSState = 5;
        break;
      }
      case 10:
        if (c == '>' && EndTag())
          MSState = 11;
        else
          stop = true;
        ++p;
        break;
      case 11: {
        const auto* q = static_cast<const unsigned char*>(
            std::memchr(p, '<', static_cast<size_t>(end - p)));
        const unsigned char* run_end = q ? q : end;
        if (TagState == TAG_START) Text.append(p, static_cast<size_t>(run_end - p));
        p = run_end;
        if (!q) break;
        ++p;
        if (Text.len > 0) {
          if (tmp) tmp->text = TakeDecoded(Text);
          Text.len = 0;
        }
        TagState = TAG_UNDECIDED;
        MSState = 2;
        break;
      }
      default:
        stop = true;
        break;
    }
  }
  Finish();
  tree_owner.release();  // the tree now belongs to the caller
  return XMLTree;
}
