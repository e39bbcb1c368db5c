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
// starts and ends. The packet is copied once into the tree's arena (or,
// for XMLDecodeInPlace, used as it is) and every record's text is kept
// there, terminated in place (entities decoded in place): no text is
// copied on its own. Only data broken by
// markup is joined first, in one buffer kept between parses, and copied.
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

// The parser's state. A parse works on a copy of its own, which the
// compiler keeps in registers, and leaves it here when it ends.
struct ParserState {
  XMLNode* XMLTree = nullptr;  // the first element made: the result
  int BranchPos = 0;           // entries on TreeBranchs
  XMLNode* current = nullptr;  // where the next element is linked
  int isClosed = 0;            // 1: it becomes current's first child; 0: its next sibling
  XMLNode* tmp = nullptr;      // the element made last
  XMLAttr* attribs = nullptr;  // in the arena: a dropped list is simply forgotten
  XMLAttr* curattr = nullptr;
  int TagState = TAG_UNDECIDED;
};
ParserState parser;
XMLNode* TreeBranchs[kMaxOpen];  // the open elements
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

// The first byte in [q, end) that may not be in a name, or end. Names are
// short: four bytes a step, one table lookup each.
inline const unsigned char* SkipName(const unsigned char* q, const unsigned char* end) {
  while (end - q >= 4) {
    if (!(kClasses.of[q[0]] & kName)) return q;
    if (!(kClasses.of[q[1]] & kName)) return q + 1;
    if (!(kClasses.of[q[2]] & kName)) return q + 2;
    if (!(kClasses.of[q[3]] & kName)) return q + 3;
    q += 4;
  }
  while (q < end && (kClasses.of[*q] & kName)) ++q;
  return q;
}

inline bool IsSpace(unsigned char c) { return kClasses.of[c] & kSpace; }
inline bool IsLit(unsigned char c) { return kClasses.of[c] & kLit; }

// Copies n bytes; a short stretch (most names and values) with a few
// fixed-size moves instead of a library call.
inline void CopyBytes(char* d, const unsigned char* s, size_t n) {
  if (n > 32) {
    std::memcpy(d, s, n);
  } else if (n > 16) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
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

// Appends the decoded bytes [b, e) to TextParts.
void AppendDecoded(const unsigned char* b, const unsigned char* e) {
  const size_t old = TextParts.size();
  const size_t n = static_cast<size_t>(e - b);
  TextParts.resize(old + n);
  TextParts.resize(old + XML_DecodeEntities(reinterpret_cast<const char*>(b), n, TextParts.data() + old));
}

// Where a parse keeps its texts: the packet's copy in the tree's arena, or
// the packet itself. Every name, value and run of data is kept in place
// there, terminated where it ends (the byte after such a stretch is always
// markup: a quote, '=', '<', '>', '/' or a space, read before it is
// overwritten) and decoded in place when it holds an entity (a decoded
// text is never longer). Offsets are the packet's.
struct TextStore {
  char* bytes;
  const unsigned char* packet;
  __attribute__((always_inline)) void Keep(CompactText& t, const unsigned char* b, const unsigned char* e) const {
    char* d = bytes + (b - packet);
    const size_t n = static_cast<size_t>(e - b);
    d[n] = '\0';
    t.InitBorrowed(d, n);
  }
  void KeepDecoded(CompactText& t, const unsigned char* b, const unsigned char* e) const {
    char* d = bytes + (b - packet);
    const size_t n = XML_DecodeEntities(d, static_cast<size_t>(e - b), d);
    d[n] = '\0';
    t.InitBorrowed(d, n);
  }
};

// An attribute value [value_b, value_e) has ended: the attribute joins the
// pending list.
__attribute__((always_inline)) inline void EndAttr(ParserState& st, const TextStore& store,
                                                   const unsigned char* name_b, const unsigned char* name_e,
                                                   const unsigned char* value_b, const unsigned char* value_e,
                                                   bool value_amp) {
  XMLAttr* at = XML_ArenaAttr();
  store.Keep(at->name, name_b, name_e);
  if (value_e > value_b) {
    if (value_amp) {
      store.KeepDecoded(at->value, value_b, value_e);
    } else {
      store.Keep(at->value, value_b, value_e);
    }
  }
  if (!st.curattr) {
    st.attribs = at;
  } else {
    st.curattr->next.reset(at);
  }
  st.curattr = at;
}

// A tag named [name_b, name_e) has ended with '>'. False when the parse
// must stop: the element would be the 257th open one.
__attribute__((always_inline)) inline bool EndTag(ParserState& st, const TextStore& store,
                                                  const unsigned char* name_b, const unsigned char* name_e) {
  if (st.TagState == TAG_START || st.TagState == TAG_EMPTY) {
    if (st.BranchPos >= kMaxOpen) return false;
    std::unique_ptr<XMLNode>* link = nullptr;
    if (st.XMLTree) {
      link = st.isClosed ? &st.current->subnode : &st.current->next;
      if (*link) return false;  // cannot happen with a sound stack; never drop a branch
    }
    XMLNode* raw = XML_ArenaNode();
    store.Keep(raw->name, name_b, name_e);
    raw->attr.reset(st.attribs);
    st.attribs = nullptr;
    st.curattr = nullptr;
    if (!st.XMLTree) {
      st.XMLTree = raw;
    } else {
      link->reset(raw);
    }
    st.tmp = raw;
    TreeBranchs[st.BranchPos++] = raw;
    st.current = raw;
    st.isClosed = 1;
  }
  if (st.TagState == TAG_END || st.TagState == TAG_EMPTY) {
    if (st.BranchPos >= 1) {
      --st.BranchPos;
      st.current = TreeBranchs[st.BranchPos];
    }
    st.isClosed = 0;
  }
  if (st.TagState == TAG_END) {  // attributes of an end tag reach no element
    st.attribs = nullptr;
    st.curattr = nullptr;
  }
  return true;
}

// The parse has ended: the pending attributes of an unfinished tag are
// dropped with the arena's other unused bytes, the state stays in the
// module, and the tree now belongs to the caller.
XMLNode* Finish(ParserState& st) {
  st.attribs = nullptr;
  st.curattr = nullptr;
  parser = st;
  XML_ArenaAdopt(st.XMLTree);
  return st.XMLTree;
}

}  // namespace

void XMLParser_Reset() { parser = ParserState(); }

namespace {

// The parse of [buf, buf + length), which is not empty; the texts are kept
// in store, which holds the same bytes: the packet's copy, or the packet
// itself (a stretch is terminated and decoded only once it has been read).
XMLNode* Parse(const char* buf, size_t length, char* store, size_t* stopped_at);

}  // namespace

XMLNode* XMLDecode(const char* buf, size_t length) { return XMLDecode(buf, length, nullptr); }

XMLNode* XMLDecode(const char* buf, size_t length, size_t* stopped_at) {
  XMLParser_Reset();
  if (stopped_at) *stopped_at = 0;
  if (!buf || length < 1) return nullptr;
  char* const copy = static_cast<char*>(XML_ArenaTake(length + 1));
  std::memcpy(copy, buf, length);
  copy[length] = '\0';
  return Parse(buf, length, copy, stopped_at);
}

XMLNode* XMLDecodeInPlace(char* buf, size_t length) {
  XMLParser_Reset();
  if (!buf || length < 1) return nullptr;
  return Parse(buf, length, buf, nullptr);
}

namespace {

XMLNode* Parse(const char* buf, size_t length, char* store, size_t* stopped_at) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(buf);
  const unsigned char* const end = begin + length;
  const TextStore texts{store, begin};
  ParserState st;

  // Each state is a label and each move a jump to it, so that no byte pays
  // for a dispatch on the state. The end of the packet goes to done; a byte
  // the state does not allow goes to stop with p just past it.
  const unsigned char* p = begin;
  const unsigned char* q;
  unsigned char c, quote;
  bool keep = false;      // the character data belongs to tmp (it follows a start tag)
  bool parts = false;     // TextParts holds the data so far (markup came between)
  bool text_amp = false;  // [p, q) holds an '&'
  // The stretches of the tag being read: TagName is [name_b, name_e),
  // AttrName [attr_b, attr_e), AttrValue [p, q) when its quote is found;
  // value_amp: AttrValue holds an '&'.
  const unsigned char* name_b = nullptr;
  const unsigned char* name_e = nullptr;
  const unsigned char* attr_b;
  const unsigned char* attr_e;
  bool value_amp;

  // 1: before the first tag.
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) goto done;
  if (*p != '<') goto stop_here;
  q = p;
  goto at_lt;

s2:  // just after '<' of a tag (not "<!" or "<?")
  if (p == end) goto done;
  c = *p;
  if (IsLit(c)) {
    name_b = p++;
    st.TagState = TAG_START;
    goto s4;
  }
  ++p;
  if (IsSpace(c)) {
    st.TagState = TAG_START;
  } else if (c == '/') {
    st.TagState = TAG_END;
  } else {
    goto stop;
  }
  // 3: before a tag name.
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) goto done;
  if (!IsLit(*p)) goto stop_here;
  name_b = p++;

s4:  // in a tag name
  p = SkipName(p, end);
  name_e = p;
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
  attr_b = p - 1;
  p = SkipName(p, end);
  attr_e = p;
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
  q = FindValueStop(p, end, quote, &value_amp);
  if (q == end) goto done;
  EndAttr(st, texts, attr_b, attr_e, p, q, value_amp);
  p = q + 1;
  goto s5;

s10:  // after '/' inside a tag
  st.TagState = TAG_EMPTY;
  if (p == end) goto done;
  if (*p++ != '>') goto stop;

end_tag:  // '>' has ended a tag
  if (!EndTag(st, texts, name_b, name_e)) goto stop;
  // Only the data right after a start tag is kept.
  keep = st.TagState == TAG_START;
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
      AppendDecoded(p, q);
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
      if (q > p) {
        if (text_amp) {
          texts.KeepDecoded(st.tmp->text, p, q);
        } else {
          texts.Keep(st.tmp->text, p, q);
        }
      }
    } else {
      AppendDecoded(p, q);
      if (!TextParts.empty()) {
        const auto* t = reinterpret_cast<const unsigned char*>(TextParts.data());
        CopyBytes(XML_ArenaText(st.tmp->text, TextParts.size()), t, TextParts.size());
      }
    }
    keep = false;
  }
  p = q + 1;
  st.TagState = TAG_UNDECIDED;
  goto s2;

stop:  // the byte before p is not allowed here
  --p;
stop_here:  // the byte at p is not allowed here
  if (stopped_at) *stopped_at = static_cast<size_t>(p - begin);
  goto finish;

done:  // the whole packet was read
  if (stopped_at) *stopped_at = length;

finish:
  return Finish(st);
}

}  // namespace
