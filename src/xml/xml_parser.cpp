// XMLDecode: one pass of a small state machine over one framed packet.
//
// Scanner states (labels and comments in XMLDecode):
//   1 before the first tag        7 after an attribute name
//   2 just after '<'              8 after '='
//   3 before a tag name           9 in an attribute value
//   4 in a tag name              10 after '/' inside a tag
//   5 between attributes         11 in character data after '>'
//   6 in an attribute name
// A byte that the current state does not allow stops the parse; the tree
// built so far is the result.
//
// Cost: linear in the input. A name, a value or a run of character data is
// always one stretch of the packet, so the parser only notes where it
// starts and ends; the record's text is then written once, straight from
// the packet (entities decoded on the way), and nothing else is held.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A stretch of the packet: a name, a value or a run of character data.
struct Span {
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;
  size_t size() const { return static_cast<size_t>(end - begin); }
};

XMLNode* XMLTree = nullptr;
std::unique_ptr<XMLNode> tree_owner;  // owns XMLTree while the parse runs
XMLNode* TreeBranchs[kMaxOpen];
int BranchPos = 0;
XMLNode* current = nullptr;
int isClosed = 0;
XMLNode* tmp = nullptr;
std::unique_ptr<XMLAttr> attribs;
XMLAttr* curattr = nullptr;
Span TagName, AttrName, AttrValue;
bool ValueAmp = false;  // AttrValue holds an ampersand
int TagState = TAG_UNDECIDED;

// Byte classes, one table lookup each.
constexpr unsigned char kLit = 1;        // A-Z a-z
constexpr unsigned char kName = 2;       // letters, digits, _ - :
constexpr unsigned char kSpace = 4;      // ' ' \n \r \t
constexpr unsigned char kValueStop = 8;  // a quote of either kind, or '&'

struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      bool lit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      bool num = c >= '0' && c <= '9';
      if (lit) of[c] |= kLit;
      if (lit || num || c == '_' || c == '-' || c == ':') of[c] |= kName;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') of[c] |= kSpace;
      if (c == '"' || c == '\'' || c == '&') of[c] |= kValueStop;
    }
  }
};
constexpr ByteClasses kClasses;

// The first quote of either kind or '&' in [q, end), or end. Sixteen bytes
// at a time where the processor offers it: values are most of a roster.
inline const unsigned char* FindValueStop(const unsigned char* q, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i single = _mm_set1_epi8('\'');
  const __m128i dbl = _mm_set1_epi8('"');
  const __m128i amp = _mm_set1_epi8('&');
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, single), _mm_cmpeq_epi8(v, dbl)),
                               _mm_cmpeq_epi8(v, amp));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (bits) return q + __builtin_ctz(bits);
    q += 16;
  }
#endif
  while (q < end && !(kClasses.of[*q] & kValueStop)) ++q;
  return q;
}

// The first byte in [q, end) that may not be in a name, or end.
inline const unsigned char* SkipName(const unsigned char* q, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i a = _mm_set1_epi8('a');
  const __m128i z_a = _mm_set1_epi8('z' - 'a');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i colon_0 = _mm_set1_epi8(':' - '0');  // digits, then ':'
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i under = _mm_set1_epi8('_');
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // x - lo <= hi - lo, unsigned: x is in [lo, hi].
    __m128i l = _mm_sub_epi8(_mm_or_si128(v, fold), a);
    __m128i d = _mm_sub_epi8(v, zero);
    __m128i ok = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(l, z_a), l),
                              _mm_cmpeq_epi8(_mm_min_epu8(d, colon_0), d));
    ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(v, dash), _mm_cmpeq_epi8(v, under)));
    unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFFu;
    if (bits) return q + __builtin_ctz(bits);
    q += 16;
  }
#endif
  while (q < end && (kClasses.of[*q] & kName)) ++q;
  return q;
}

inline bool IsSpace(unsigned char c) { return kClasses.of[c] & kSpace; }
inline bool IsLit(unsigned char c) { return kClasses.of[c] & kLit; }

// Copies n bytes; a short stretch (most names and values) with a few
// fixed-size moves instead of a library call.
inline void CopyBytes(char* d, const unsigned char* s, size_t n) {
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>(s[i]);
  }
}

void SetText(CompactText& t, Span s) { CopyBytes(t.Prepare(s.size()), s.begin, s.size()); }

// The stretch with its entities decoded, written once into the text; amp
// tells whether it holds an ampersand at all.
void SetDecoded(CompactText& t, Span s, bool amp) {
  const char* p = reinterpret_cast<const char*>(s.begin);
  size_t n = s.size();
  if (!amp) {
    CopyBytes(t.Prepare(n), s.begin, n);
    return;
  }
  XML_DecodeEntities(p, n, t.Prepare(XML_DecodeEntities(p, n, nullptr)));
}

// An attribute value has ended: append the attribute to the pending list.
void EndAttr() {
  auto at = std::make_unique<XMLAttr>();
  SetText(at->name, AttrName);
  if (AttrValue.size() > 0) SetDecoded(at->value, AttrValue, ValueAmp);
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
    SetText(node->name, TagName);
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

// Forgets the stretches of the packet; attributes of an unfinished tag are
// dropped.
void Finish() {
  TagName = AttrName = AttrValue = Span{};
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
}

XMLNode* XMLDecode(const char* buf, size_t length) {
  XMLParser_Reset();
  if (!buf || length < 1) return nullptr;
  TagState = TAG_UNDECIDED;

  // Each state is a label and each move a jump to it, so that no byte pays
  // for a dispatch on the state. The end of the packet and any byte the
  // state does not allow go to done.
  const auto* p = reinterpret_cast<const unsigned char*>(buf);
  const unsigned char* const end = p + length;
  const unsigned char* q;
  unsigned char c;

  // 1: before the first tag.
  while (p < end && IsSpace(*p)) ++p;
  if (p == end || *p++ != '<') goto done;

s2:  // just after '<'
  if (p == end) goto done;
  c = *p;
  AttrName = Span{};
  if (IsLit(c)) {
    TagName.begin = p++;
    TagState = TAG_START;
    goto s4;
  }
  ++p;
  if (IsSpace(c)) {
    TagState = TAG_START;
  } else if (c == '?') {
    TagState = TAG_DECL;
  } else if (c == '/') {
    TagState = TAG_END;
  } else {
    goto done;
  }
  // 3: before a tag name.
  while (p < end && IsSpace(*p)) ++p;
  if (p == end || !IsLit(*p)) goto done;
  TagName.begin = p++;

s4:  // in a tag name
  p = SkipName(p, end);
  TagName.end = p;
  if (p == end) goto done;
  c = *p++;
  if (c == '>') goto end_tag;
  if (c == '/') goto s10;
  if (!IsSpace(c)) goto done;

s5:  // between attributes
  for (;;) {
    if (p == end) goto done;
    c = *p++;
    if (IsLit(c)) break;
    if (c == '>') goto end_tag;
    if (c == '/') goto s10;
    if (!IsSpace(c) && c != '?' && TagState != TAG_DECL) goto done;
  }
  // 6: in an attribute name.
  AttrName.begin = p - 1;
  p = SkipName(p, end);
  AttrName.end = p;
  if (p == end) goto done;
  c = *p++;
  if (c != '=') {
    // 7: after the name, before '='.
    if (!IsSpace(c)) goto done;
    while (p < end && IsSpace(*p)) ++p;
    if (p == end || *p++ != '=') goto done;
  }
  // 8: after '='.
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) goto done;
  c = *p++;
  if (c != '"' && c != '\'') goto done;
  // 9: in the value, which ends at the first quote of either kind.
  AttrValue.begin = p;
  ValueAmp = false;
  for (q = p;; ++q) {
    q = FindValueStop(q, end);
    if (q == end || *q != '&') break;
    ValueAmp = true;
  }
  AttrValue.end = q;
  if (q == end) goto done;
  p = q + 1;
  EndAttr();
  goto s5;

s10:  // after '/' inside a tag
  TagState = TAG_EMPTY;
  if (p == end || *p++ != '>') goto done;

end_tag:  // '>' has ended a tag
  if (!EndTag()) goto done;
  // 11: in character data after '>'.
  if (p == end) goto done;
  if (*p != '<') {
    q = static_cast<const unsigned char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!q) goto done;
    // Only the data right after a start tag is kept.
    if (TagState == TAG_START && tmp)
      SetDecoded(tmp->text, Span{p, q}, std::memchr(p, '&', static_cast<size_t>(q - p)) != nullptr);
    p = q;
  }
  ++p;
  TagState = TAG_UNDECIDED;
  goto s2;

done:
  Finish();
  tree_owner.release();  // the tree now belongs to the caller
  return XMLTree;
}
