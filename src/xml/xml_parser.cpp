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
// The grammar is the framer's (core/framing.cpp), so that every packet it
// cuts is read whole: an attribute value ends at the quote that opened it;
// "<!-- -->", "<? ?>" and other "<!...>" markup make no element and are
// passed over where the framer passes over them; a CDATA section's content
// is character data taken as written. Markup of that kind inside an
// element's data leaves the data around it joined.
//
// Cost: linear in the input. A name, a value or a run of character data is
// always one stretch of the packet, so the parser only notes where it
// starts and ends; the record's text is then written once, straight from
// the packet (entities decoded on the way), and nothing else is held. Only
// data broken by markup is joined first, in one buffer kept between parses.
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

constexpr int kMaxOpen = 256;  // entries of the open-element stack

// A stretch of the packet: a name, a value or a run of character data.
struct Span {
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;
  size_t size() const { return static_cast<size_t>(end - begin); }
};

XMLNode* XMLTree = nullptr;
XMLNode* TreeBranchs[kMaxOpen];
int BranchPos = 0;
XMLNode* current = nullptr;
int isClosed = 0;
XMLNode* tmp = nullptr;
XMLAttr* attribs = nullptr;  // in the arena: a dropped list is simply forgotten
XMLAttr* curattr = nullptr;
int TagState = TAG_UNDECIDED;
// An element's data when markup (a comment, a CDATA section, ...) comes
// between its pieces: the pieces decoded and joined. Kept between parses.
std::string TextParts;

constexpr char kCdata[] = "[CDATA[";  // after "<!"
constexpr size_t kCdataLen = sizeof kCdata - 1;

// Byte classes, one table lookup each.
constexpr unsigned char kLit = 1;        // A-Z a-z
constexpr unsigned char kName = 2;       // letters, digits, _ - :
constexpr unsigned char kSpace = 4;      // ' ' \n \r \t

struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      bool lit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      bool num = c >= '0' && c <= '9';
      if (lit) of[c] |= kLit;
      if (lit || num || c == '_' || c == '-' || c == ':') of[c] |= kName;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') of[c] |= kSpace;
    }
  }
};
constexpr ByteClasses kClasses;

// The quote that ends a value opened by quote in [q, end), or end; *amp
// tells whether an '&' came before it. Sixteen bytes at a time where the
// processor offers it: values are most of a roster.
inline const unsigned char* FindValueStop(const unsigned char* q, const unsigned char* end,
                                          unsigned char quote, bool* amp) {
  bool seen = false;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(quote));
  const __m128i ampv = _mm_set1_epi8('&');
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    unsigned stopb = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
    unsigned ampb = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ampv)));
    if (stopb) {
      // An '&' counts only before the quote.
      seen = seen || (ampb & ((stopb & -stopb) - 1));
      *amp = seen;
      return q + __builtin_ctz(stopb);
    }
    seen = seen || ampb;
    q += 16;
  }
#endif
  while (q < end && *q != quote) {
    if (*q == '&') seen = true;
    ++q;
  }
  *amp = seen;
  return q;
}

// The first '<' in [q, end), or end; *amp tells whether an '&' came
// before it. Inline: most runs of data are a few bytes.
inline const unsigned char* FindLt(const unsigned char* q, const unsigned char* end, bool* amp) {
  bool seen = false;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i ampv = _mm_set1_epi8('&');
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    unsigned ltb = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt)));
    unsigned ampb = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ampv)));
    if (ltb) {
      *amp = seen || (ampb & ((ltb & -ltb) - 1));
      return q + __builtin_ctz(ltb);
    }
    seen = seen || ampb;
    q += 16;
  }
#endif
  while (q < end && *q != '<') {
    if (*q == '&') seen = true;
    ++q;
  }
  *amp = seen;
  return q;
}

// The '>' of the first "?>" from q on (q[-1] may be the '?'), or null.
inline const unsigned char* FindPiEnd(const unsigned char* q, const unsigned char* end) {
  while (q < end) {
    const auto* k = static_cast<const unsigned char*>(std::memchr(q, '>', static_cast<size_t>(end - q)));
    if (!k) return nullptr;
    if (k[-1] == '?') return k;
    q = k + 1;
  }
  return nullptr;
}

// The '>' of the first "cc>" that lies wholly in [q, end) ("-->" or
// "]]>"), or null.
inline const unsigned char* FindCloser(const unsigned char* q, const unsigned char* end, unsigned char c) {
  q += 2;
  while (q < end) {
    const auto* k = static_cast<const unsigned char*>(std::memchr(q, '>', static_cast<size_t>(end - q)));
    if (!k) return nullptr;
    if (k[-1] == c && k[-2] == c) return k;
    q = k + 1;
  }
  return nullptr;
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

void SetText(CompactText& t, Span s) { CopyBytes(XML_ArenaText(t, s.size()), s.begin, s.size()); }

// The same for a stretch of the packet, which ends at end: a short one
// with one load and one store when 16 bytes lie before the end.
inline void SetPacketText(CompactText& t, Span s, const unsigned char* end) {
  const size_t n = s.size();
  if (n <= 15 && end - s.begin >= 16) {
    t.SetShort(reinterpret_cast<const char*>(s.begin), n);
  } else {
    SetText(t, s);
  }
}

// The stretch with its entities decoded, written once into the text; amp
// tells whether it holds an ampersand at all.
void SetDecoded(CompactText& t, Span s, bool amp, const unsigned char* end) {
  const char* p = reinterpret_cast<const char*>(s.begin);
  size_t n = s.size();
  if (!amp) {
    SetPacketText(t, s, end);
    return;
  }
  XML_DecodeEntities(p, n, XML_ArenaText(t, XML_DecodeEntities(p, n, nullptr)));
}

// Appends the stretch with its entities decoded to TextParts.
void AppendDecoded(Span s) {
  const size_t old = TextParts.size();
  TextParts.resize(old + s.size());
  TextParts.resize(old + XML_DecodeEntities(reinterpret_cast<const char*>(s.begin), s.size(), TextParts.data() + old));
}

// An attribute value has ended: append the attribute to the pending list.
void EndAttr(Span AttrName, Span AttrValue, bool ValueAmp, const unsigned char* end) {
  XMLAttr* at = XML_ArenaAttr();
  SetPacketText(at->name, AttrName, end);
  if (AttrValue.size() > 0) SetDecoded(at->value, AttrValue, ValueAmp, end);
  if (!curattr)
    attribs = at;
  else
    curattr->next.reset(at);
  curattr = at;
}

// A tag has ended with '>'. False when the parse must stop: the element
// would be the 257th open one.
bool EndTag(Span TagName, const unsigned char* end) {
  if (TagState == TAG_START || TagState == TAG_EMPTY) {
    if (BranchPos >= kMaxOpen) return false;
    std::unique_ptr<XMLNode>* link = nullptr;
    if (XMLTree) {
      link = isClosed ? &current->subnode : &current->next;
      if (*link) return false;  // cannot happen with a sound stack; never drop a branch
    }
    XMLNode* raw = XML_ArenaNode();
    SetPacketText(raw->name, TagName, end);
    raw->attr.reset(attribs);
    attribs = nullptr;
    curattr = nullptr;
    if (!XMLTree) {
      XMLTree = raw;
    } else {
      link->reset(raw);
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
  if (TagState == TAG_END) {
    attribs = nullptr;
    curattr = nullptr;
  }
  return true;
}

// Forgets the pending attributes: those of an unfinished tag are dropped.
void Finish() {
  attribs = nullptr;
  curattr = nullptr;
}

}  // namespace

void XMLParser_Reset() {
  XMLTree = nullptr;
  Finish();
  BranchPos = 0;
  current = nullptr;
  tmp = nullptr;
  isClosed = 0;
  TagState = TAG_UNDECIDED;
}

XMLNode* XMLDecode(const char* buf, size_t length) { return XMLDecode(buf, length, nullptr); }

XMLNode* XMLDecode(const char* buf, size_t length, size_t* stopped_at) {
  XMLParser_Reset();
  if (stopped_at) *stopped_at = 0;
  if (!buf || length < 1) return nullptr;
  TagState = TAG_UNDECIDED;

  // Each state is a label and each move a jump to it, so that no byte pays
  // for a dispatch on the state. The end of the packet goes to done; a byte
  // the state does not allow goes to stop with p just past it.
  const auto* const begin = reinterpret_cast<const unsigned char*>(buf);
  const auto* p = begin;
  const unsigned char* const end = p + length;
  const unsigned char* q;
  unsigned char c, quote;
  bool keep = false;   // the character data belongs to tmp (it follows a start tag)
  bool parts = false;  // TextParts holds the data so far (markup came between)
  bool text_amp = false;  // [p, q) holds an '&'
  // The stretches of the tag being read; ValueAmp: AttrValue holds an '&'.
  Span TagName, AttrName, AttrValue;
  bool ValueAmp = false;

  // 1: before the first tag.
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) goto done;
  if (*p != '<') goto stop_here;
  q = p;
  goto at_lt;

s2:  // just after '<' of a tag (not "<!" or "<?")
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
  } else if (c == '/') {
    TagState = TAG_END;
  } else {
    goto stop;
  }
  // 3: before a tag name.
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) goto done;
  if (!IsLit(*p)) goto stop_here;
  TagName.begin = p++;

s4:  // in a tag name
  p = SkipName(p, end);
  TagName.end = p;
  if (p == end) goto done;
  c = *p++;
  if (c == '>') goto end_tag;
  if (c == '/') goto s10;
  if (!IsSpace(c)) goto stop;

s5:  // between attributes
  for (;;) {
    if (p == end) goto done;
    c = *p++;
    if (IsLit(c)) break;
    if (c == '>') goto end_tag;
    if (c == '/') goto s10;
    if (!IsSpace(c) && c != '?') goto stop;
  }
  // 6: in an attribute name.
  AttrName.begin = p - 1;
  p = SkipName(p, end);
  AttrName.end = p;
  if (p == end) goto done;
  c = *p++;
  if (c != '=') {
    // 7: after the name, before '='.
    if (!IsSpace(c)) goto stop;
    while (p < end && IsSpace(*p)) ++p;
    if (p == end) goto done;
    if (*p++ != '=') goto stop;
  }
  // 8: after '='.
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) goto done;
  quote = *p++;
  if (quote != '"' && quote != '\'') goto stop;
  // 9: in the value, which ends at the quote that opened it, as the framer
  // reads it: the other kind of quote is data.
  AttrValue.begin = p;
  q = FindValueStop(p, end, quote, &ValueAmp);
  AttrValue.end = q;
  if (q == end) goto done;
  p = q + 1;
  EndAttr(AttrName, AttrValue, ValueAmp, end);
  goto s5;

s10:  // after '/' inside a tag
  TagState = TAG_EMPTY;
  if (p == end) goto done;
  if (*p++ != '>') goto stop;

end_tag:  // '>' has ended a tag
  if (!EndTag(TagName, end)) goto stop;
  // Only the data right after a start tag is kept.
  keep = TagState == TAG_START && tmp;
  parts = false;

s11:  // in character data after '>'
  if (p == end) goto done;
  text_amp = false;
  q = *p == '<' ? p : FindLt(p, end, &text_amp);
  if (q == end) goto done;  // data still being collected is dropped

at_lt:  // q is at '<'; [p, q) is character data
  if (q + 1 < end && (q[1] == '!' || q[1] == '?')) {
    // A comment, processing instruction, CDATA section or other "<!"
    // markup, read as the framer reads it: it makes no element and leaves
    // the data around it as it was. A CDATA section's content is data,
    // taken as written.
    if (keep && q > p) {
      if (!parts) TextParts.clear();
      parts = true;
      AppendDecoded(Span{p, q});
    }
    const unsigned char* const mark = q + 2;
    const unsigned char* close;  // the markup's '>'
    if (q[1] == '?') {
      // Up to "?>"; the '?' of "<?" may be the one before '>'.
      close = FindPiEnd(mark, end);
    } else if (end - mark >= 2 && mark[0] == '-' && mark[1] == '-') {
      close = FindCloser(mark + 2, end, '-');
    } else if (static_cast<size_t>(end - mark) >= kCdataLen && std::memcmp(mark, kCdata, kCdataLen) == 0) {
      close = FindCloser(mark + kCdataLen, end, ']');
      if (close && keep && close - 2 > mark + kCdataLen) {
        if (!parts) TextParts.clear();
        parts = true;
        TextParts.append(reinterpret_cast<const char*>(mark + kCdataLen),
                         static_cast<size_t>(close - 2 - (mark + kCdataLen)));
      }
    } else {
      close = static_cast<const unsigned char*>(std::memchr(mark, '>', static_cast<size_t>(end - mark)));
    }
    if (!close) goto done;
    p = close + 1;
    goto s11;
  }
  // A tag begins: the data before it is complete.
  if (keep) {
    if (!parts) {
      if (q > p) SetDecoded(tmp->text, Span{p, q}, text_amp, end);
    } else {
      AppendDecoded(Span{p, q});
      if (!TextParts.empty()) SetText(tmp->text, Span{reinterpret_cast<const unsigned char*>(TextParts.data()),
                                                      reinterpret_cast<const unsigned char*>(TextParts.data()) + TextParts.size()});
    }
    keep = false;
  }
  p = q + 1;
  TagState = TAG_UNDECIDED;
  goto s2;

stop:  // the byte before p is not allowed here
  --p;
stop_here:  // the byte at p is not allowed here
  Finish();
  XML_ArenaAdopt(XMLTree);  // the tree now belongs to the caller
  if (stopped_at) *stopped_at = static_cast<size_t>(p - begin);
  return XMLTree;

done:  // the whole packet was read
  Finish();
  XML_ArenaAdopt(XMLTree);  // the tree now belongs to the caller
  if (stopped_at) *stopped_at = length;
  return XMLTree;
}
