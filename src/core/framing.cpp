// Incremental framing of the incoming stream; see framing.h for the rule
// and its cost. Worker context.
#include "core/framing.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kHeaderName[] = "stream:stream";  // after '<'
constexpr int kHeaderNameLen = sizeof kHeaderName - 1;
constexpr char kCdata[] = "[CDATA[";            // after "<!"
constexpr int kCdataLen = sizeof kCdata - 1;
// The consumed front is dropped once it is this large and at least half of
// the buffer.
constexpr size_t kDropAtLeast = 4096;
// Buffer capacity above this is given back once the rest fills less than a
// quarter of it.
constexpr size_t kKeepCapacity = size_t{256} << 10;
// Record arrays keep at most this many entries of capacity when emptied.
constexpr size_t kKeepEntries = 4096;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bit i of lt is set when p[i] is '<'; of tag, when it is '>', '\'' or '"'.
struct Bits {
  uint64_t lt, tag;
};

// Classifies p[0, n), n <= 64.
inline Bits Classify(const char* p, size_t n) {
#if defined(__SSE2__)
  alignas(16) char pad[64];
  if (n < 64) {
    std::memset(pad, 0, sizeof pad);
    std::memcpy(pad, p, n);
    p = pad;
  }
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
  const __m128i apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"');
  Bits b{0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i tag = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, apos)),
                                     _mm_cmpeq_epi8(v, quot));
    const int shift = 16 * k;
    b.lt |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt)))} << shift;
    b.tag |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(tag))} << shift;
  }
  return b;
#else
  Bits b{0, 0};
  for (size_t i = 0; i < n; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    switch (p[i]) {
      case '<': b.lt |= bit; break;
      case '>': case '\'': case '"': b.tag |= bit; break;
      default: break;
    }
  }
  return b;
#endif
}

template <class V>
void Release(V& v) {
  if (v.capacity() > kKeepEntries) {
    V().swap(v);
  } else {
    v.clear();
  }
}

}  // namespace

void Framer::Reset() {
  *this = Framer();
}

size_t Framer::Footprint() const {
  return Pending() + node_pos_.size() * sizeof(uint64_t) + node_next_.size() * sizeof(uint32_t) +
         levels_.size() * sizeof(Level) + cand_.size() * sizeof(uint64_t) +
         (discounts_.size() - disc_head_) * sizeof(uint64_t);
}

size_t Framer::Capacity() const {
  return buf_.capacity() + node_pos_.capacity() * sizeof(uint64_t) +
         node_next_.capacity() * sizeof(uint32_t) + levels_.capacity() * sizeof(Level) +
         cand_.capacity() * sizeof(uint64_t) + discounts_.capacity() * sizeof(uint64_t);
}

// ---------------------------------------------------------------- scanning

// A markup construct ended at pos, changing the depth by delta. In a
// rescan the ends are only sorted again (the faults and discounts of those
// bytes were taken the first time).
template <bool kRescan>
__attribute__((always_inline)) inline void Framer::TagEnd(Tok& t, uint64_t pos, long delta, bool end_tag) {
  t.depth += delta;
  t.st = State::Text;
  if (t.depth == target_) {
    cand_.push_back(pos);
  } else if (t.depth > target_) {
    if (kRescan || filing_) File(pos, t.depth);
  } else if (!kRescan && end_tag && fault_ == Fault::kNone) {
    NoteFault(t, pos);
  }
}

// The bytewise tokenizer, for everything but the hot states.
template <bool kRescan>
void Framer::ScanByte(Tok& t, uint64_t pos, char c) {
  switch (t.st) {
    case State::Text:
      if (c == '<') {
        t.st = State::Lt;
        t.tag_start = pos;
      }
      return;
    case State::Lt:
      if (c == '/') {
        t.st = State::Tag;
        t.end_tag = true;
        t.header = false;
        t.prev = c;
      } else if (c == '!') {
        t.st = State::Bang;
      } else if (c == '?') {
        t.st = State::Pi;
        t.match = 0;
        t.pi_xml = false;
        t.prev = c;
      } else {
        t.st = State::Tag;
        t.end_tag = false;
        t.header = true;
        t.match = 0;
        t.prev = 0;
        ScanByte<kRescan>(t, pos, c);  // the first name byte, or '>' of "<>"
      }
      return;
    case State::Tag:
      if (t.header) {
        if (c == kHeaderName[t.match]) {
          if (++t.match == kHeaderNameLen) {
            t.header = false;
            if (!kRescan) Discount(t, pos);
          }
        } else {
          t.header = false;
        }
      }
      if (c == '\'' || c == '"') {
        t.quote = c;
        t.st = State::TagQuote;
      } else if (c == '>') {
        long delta = t.end_tag ? -1 : 1;
        if (t.prev == '/') --delta;  // an empty-element tag
        TagEnd<kRescan>(t, pos, delta, t.end_tag);
        return;
      }
      t.prev = c;
      return;
    case State::TagQuote:
      if (c == t.quote) {
        t.st = State::Tag;
        t.prev = c;
      }
      return;
    case State::Pi:
      if (t.match < 3) {
        t.match = c == "xml"[t.match] ? t.match + 1 : 100;
      } else if (t.match == 3) {
        t.pi_xml = IsSpace(c) || c == '?';
        t.match = 100;
      }
      if (c == '>' && t.prev == '?') {
        // The declaration opens like the stream header; other processing
        // instructions are left out of the count.
        if (t.pi_xml) {
          if (!kRescan) Discount(t, pos);
          TagEnd<kRescan>(t, pos, 1, false);
        } else {
          TagEnd<kRescan>(t, pos, 0, false);
        }
        return;
      }
      t.prev = c;
      return;
    case State::Bang:
      if (c == '-') {
        t.st = State::BangDash;
      } else if (c == '[') {
        t.st = State::CdataOpen;
        t.match = 1;
      } else if (c == '>') {
        TagEnd<kRescan>(t, pos, 0, false);
      } else {
        t.st = State::Decl;
      }
      return;
    case State::BangDash:
      if (c == '-') {
        t.st = State::Comment;
        t.match = 0;
      } else if (c == '>') {
        TagEnd<kRescan>(t, pos, 0, false);
      } else {
        t.st = State::Decl;
      }
      return;
    case State::Comment:  // match counts the dashes just before
      if (c == '>' && t.match >= 2) {
        TagEnd<kRescan>(t, pos, 0, false);
      } else {
        t.match = c == '-' ? t.match + 1 : 0;
      }
      return;
    case State::CdataOpen:
      if (c == kCdata[t.match]) {
        if (++t.match == kCdataLen) {
          t.st = State::Cdata;
          t.match = 0;
        }
      } else if (c == '>') {
        TagEnd<kRescan>(t, pos, 0, false);
      } else {
        t.st = State::Decl;
      }
      return;
    case State::Cdata:  // match counts the ']' just before
      if (c == '>' && t.match >= 2) {
        TagEnd<kRescan>(t, pos, 0, false);
      } else {
        t.match = c == ']' ? t.match + 1 : 0;
      }
      return;
    case State::Decl:
      if (c == '>') TagEnd<kRescan>(t, pos, 0, false);
      return;
  }
}

// Scans the stream bytes [from, to), all in the buffer. Character data,
// tags and quoted values are walked 64 bytes at a time over the bitmap of
// < > ' "; the markup after '<' that opens a comment, CDATA, a processing
// instruction or the stream header goes bytewise.
template <bool kRescan>
void Framer::Scan(Tok& t, uint64_t from, uint64_t to) {
  const char* s = buf_.data();
  size_t i = static_cast<size_t>(from - buf_abs_);
  const size_t end = static_cast<size_t>(to - buf_abs_);
  while (i < end) {
    if (!(t.st == State::Text || t.st == State::TagQuote || (t.st == State::Tag && !t.header))) {
      ScanByte<kRescan>(t, buf_abs_ + i, s[i]);
      ++i;
      continue;
    }
    // One block of up to 64 bytes from i; its set bits are walked while
    // the state stays one of the three hot ones.
    const size_t blk = i;
    const size_t len = std::min<size_t>(64, end - i);
    const Bits b = Classify(s + blk, len);
    const size_t stop = blk + len;
    uint64_t m;
    size_t j;
    if (t.st == State::Tag) goto in_tag;
    if (t.st == State::TagQuote) goto in_quote;
  in_text:
    m = i < stop ? b.lt & (~uint64_t{0} << (i - blk)) : 0;
    if (!m) {
      i = stop;
      continue;  // still Text
    }
    j = blk + static_cast<size_t>(__builtin_ctzll(m));
    t.tag_start = buf_abs_ + j;
    if (j + 1 == end) {
      t.st = State::Lt;
      i = end;
      continue;
    }
    {
      const char c1 = s[j + 1];
      if (c1 == '/') {
        t.st = State::Tag;
        t.end_tag = true;
        t.header = false;
        i = j + 2;
      } else if (c1 == '!' || c1 == '?' ||
                 (c1 == kHeaderName[0] &&
                  (end - (j + 1) < static_cast<size_t>(kHeaderNameLen) ||
                   (s[j + 3] == kHeaderName[2] &&  // "str": not "status", "show", ...
                    std::memcmp(s + j + 1, kHeaderName, kHeaderNameLen) == 0)))) {
        t.st = State::Lt;  // bytewise from the byte after '<'
        i = j + 1;
        continue;
      } else {
        t.st = State::Tag;  // a start tag; its first byte may be '>' or a quote
        t.end_tag = false;
        t.header = false;
        i = j + 1;
      }
    }
  in_tag:
    m = i < stop ? b.tag & (~uint64_t{0} << (i - blk)) : 0;
    if (!m) {
      i = std::max(i, stop);
      continue;  // still Tag
    }
    j = blk + static_cast<size_t>(__builtin_ctzll(m));
    i = j + 1;
    if (s[j] == '>') {
      long delta = t.end_tag ? -1 : 1;
      if (s[j - 1] == '/') --delta;  // an empty-element tag
      TagEnd<kRescan>(t, buf_abs_ + j, delta, t.end_tag);
      goto in_text;
    }
    t.st = State::TagQuote;
    t.quote = s[j];
  in_quote:
    m = i < stop ? b.tag & (~uint64_t{0} << (i - blk)) : 0;
    while (m && s[blk + static_cast<size_t>(__builtin_ctzll(m))] != t.quote) m &= m - 1;
    if (!m) {
      i = stop;
      continue;  // still TagQuote
    }
    i = blk + static_cast<size_t>(__builtin_ctzll(m)) + 1;
    t.st = State::Tag;
    goto in_tag;
  }
}

// ---------------------------------------------------------------- depth records

// A declaration or stream header was recognised at pos: the stream level
// rises by one, so the tag ends one deeper become the cuts.
void Framer::Discount(Tok& t, uint64_t pos) {
  if (!filing_) StartFiling(pos);
  discounts_.push_back(t.tag_start);
  ++target_;
  cand_.clear();
  TakeLevel(target_);
}

// Files the uncut tag ends before upto that lie deeper than the stream
// level, scanning again what was not filed, and files from then on.
void Framer::StartFiling(uint64_t upto) {
  filing_ = true;
  ClearFiled();
  level_base_ = target_ + 1;
  uint64_t from = plain_from_;
  Tok t = plain_tok_;
  if (from < base_) {
    from = base_;
    t = Tok();
    t.depth = base_depth_;
  }
  cand_.clear();
  Scan<true>(t, from, upto);
}

void Framer::File(uint64_t pos, long depth) {
  const size_t i = static_cast<size_t>(depth - level_base_);
  if (i >= levels_.size()) levels_.resize(i + 1);
  const uint32_t n = static_cast<uint32_t>(node_pos_.size());
  node_pos_.push_back(pos);
  node_next_.push_back(kNone);
  Level& l = levels_[i];
  if (l.tail == kNone) {
    l.head = n;
  } else {
    node_next_[l.tail] = n;
  }
  l.tail = n;
  last_filed_ = pos;
}

// The uncut tag ends filed at depth become the candidates.
void Framer::TakeLevel(long depth) {
  if (!filing_ || depth < level_base_) return;
  const size_t i = static_cast<size_t>(depth - level_base_);
  if (i >= levels_.size()) return;
  for (uint32_t n = levels_[i].head; n != kNone; n = node_next_[n])
    if (node_pos_[n] >= base_) cand_.push_back(node_pos_[n]);
  levels_[i] = Level();
}

void Framer::ClearFiled() {
  Release(node_pos_);
  Release(node_next_);
  Release(levels_);
  compacted_ = 0;
}

// Drops the filed ends that were cut or lie at or above the stream level.
void Framer::CompactFiled() {
  std::vector<uint64_t> pos;
  std::vector<uint32_t> next;
  std::vector<Level> levels;
  const long new_base = target_ + 1;
  for (size_t i = static_cast<size_t>(std::max(new_base - level_base_, 0L)); i < levels_.size(); ++i) {
    Level l;
    for (uint32_t n = levels_[i].head; n != kNone; n = node_next_[n]) {
      if (node_pos_[n] < base_) continue;
      const uint32_t m = static_cast<uint32_t>(pos.size());
      pos.push_back(node_pos_[n]);
      next.push_back(kNone);
      if (l.tail == kNone) {
        l.head = m;
      } else {
        next[l.tail] = m;
      }
      l.tail = m;
    }
    levels.push_back(l);
  }
  node_pos_.swap(pos);
  node_next_.swap(next);
  levels_.swap(levels);
  level_base_ = new_base;
  compacted_ = node_pos_.size();
}

// The first stream-level end tag: the server's stream end, or a stray one.
void Framer::NoteFault(const Tok& t, uint64_t pos) {
  const size_t name = static_cast<size_t>(t.tag_start - buf_abs_) + 2;
  const size_t stop = static_cast<size_t>(pos - buf_abs_);
  size_t k = name;
  while (k < stop && !IsSpace(buf_[k]) && buf_[k] != '/') ++k;
  const bool stream = k - name == static_cast<size_t>(kHeaderNameLen) &&
                      buf_.compare(name, k - name, kHeaderName) == 0;
  fault_ = stream ? Fault::kStreamClosed : Fault::kStrayEndTag;
  fault_pos_ = pos;
  fault_now_ = true;
}

// ---------------------------------------------------------------- receive

namespace {

// Where Feed puts the packets it cuts: a vector of texts, or a run.
struct VectorSink {
  std::vector<std::string>* out;
  // [from, from + len) of buf is a packet.
  void Copy(const std::string& buf, size_t from, size_t len) { out->emplace_back(buf, from, len); }
  // A large packet takes the buffer, trimmed to [from, from + len).
  bool CanTake(size_t) const { return true; }
  void Take(std::string&& buf, size_t from, size_t len) {
    out->push_back(std::move(buf));
    out->back().resize(from + len);
    out->back().erase(0, from);
  }
};

struct RunSink {
  PacketRun* out;
  bool was_empty;  // the run holds only packets of this receive
  void Copy(const std::string& buf, size_t from, size_t len) {
    out->bytes.append(buf, from, len);
    out->ends.push_back(static_cast<uint32_t>(out->bytes.size()));
  }
  // The packets of this receive lie end to end in the buffer, just before
  // from: the buffer becomes the run, when the run held nothing else. Once
  // taken, the run's bytes are no longer the buffer's: later packets of
  // the receive are copied after them.
  bool CanTake(size_t) const { return was_empty; }
  void Take(std::string&& buf, size_t from, size_t len) {
    const size_t before = out->bytes.size();
    was_empty = false;
    out->bytes = std::move(buf);
    out->bytes.resize(from + len);
    out->bytes.erase(0, from - before);
    out->ends.push_back(static_cast<uint32_t>(out->bytes.size()));
  }
};

}  // namespace

Framer::Fault Framer::Feed(const char* data, size_t n, std::vector<std::string>* out) {
  VectorSink sink{out};
  return FeedInto(data, n, sink);
}

Framer::Fault Framer::Feed(const char* data, size_t n, PacketRun* out) {
  RunSink sink{out, out->bytes.empty() && out->ends.empty()};
  return FeedInto(data, n, sink);
}

template <class Sink>
Framer::Fault Framer::FeedInto(const char* data, size_t n, Sink& sink) {
  if (n) buf_.append(data, n);
  fault_now_ = false;
  rescan_credit_ += n;
  Scan<false>(tok_, scanned_, scanned_ + n);
  scanned_ += n;

  // Every tag end at the stream level, counted from base_ with the
  // discounts in the buffer, is a cut.
  size_t cuts = 0;
  size_t clean = 0;
  for (size_t k = 0; k < cand_.size(); ++k) {
    const uint64_t p = cand_[k];
    const size_t from = static_cast<size_t>(base_ - buf_abs_);
    const size_t len = static_cast<size_t>(p + 1 - base_);
    if (len >= kKeepCapacity && len >= buf_.size() / 2 && sink.CanTake(len)) {
      // A large packet takes the buffer itself, and the buffer starts
      // again with the rest (the packets after it are copied from there):
      // no second copy of the packet.
      std::string rest(buf_, from + len);
      sink.Take(std::move(buf_), from, len);
      buf_.swap(rest);
      buf_abs_ = p + 1;
    } else {
      sink.Copy(buf_, from, len);
    }
    ++cuts;
    base_ = p + 1;
    if (fault_now_ && p < fault_pos_) ++clean;
  }
  const bool cut = !cand_.empty();
  cand_.clear();
  if (!fault_now_) clean = fault_ == Fault::kNone ? cuts : 0;
  clean_ = clean;

  if (cut) {
    base_depth_ = target_;
    while (disc_head_ < discounts_.size() && discounts_[disc_head_] < base_) ++disc_head_;
    if (disc_head_ == discounts_.size()) {
      Release(discounts_);
      disc_head_ = 0;
    } else if (disc_head_ >= kKeepEntries && disc_head_ * 2 >= discounts_.size()) {
      discounts_.erase(discounts_.begin(), discounts_.begin() + static_cast<long>(disc_head_));
      disc_head_ = 0;
    }
    // Discounts behind the last cut count again from the new front.
    target_ = base_depth_ + static_cast<long>(discounts_.size() - disc_head_);
    if (target_ > base_depth_) TakeLevel(target_);
    if (cand_.capacity() > kKeepEntries && cand_.empty()) Release(cand_);
    DropConsumed();
  }
  if (filing_) {
    if (node_pos_.empty() || last_filed_ < base_) {
      // Level again: nothing uncut is filed, so stop filing until the
      // next discount.
      ClearFiled();
      filing_ = false;
      plain_from_ = scanned_;
      plain_tok_ = tok_;
    } else if (disc_head_ == discounts_.size() && Pending() <= rescan_credit_) {
      // No discount waits, and scanning the uncut bytes again at the next
      // one is paid for by bytes scanned once: stop filing (a stream
      // header followed by a large stanza in one receive).
      rescan_credit_ -= Pending();
      ClearFiled();
      filing_ = false;
      plain_from_ = base_;
      plain_tok_ = Tok();
      plain_tok_.depth = base_depth_;
    } else if (node_pos_.size() > 2 * compacted_ + kKeepEntries) {
      CompactFiled();
    }
  }
  return fault_;
}

void Framer::DropConsumed() {
  const size_t consumed = static_cast<size_t>(base_ - buf_abs_);
  if (consumed < kDropAtLeast || consumed < buf_.size() / 2) return;
  if (buf_.capacity() > kKeepCapacity && (buf_.size() - consumed) * 4 < buf_.capacity()) {
    std::string rest(buf_, consumed);  // gives the large capacity back
    buf_.swap(rest);
  } else {
    buf_.erase(0, consumed);
  }
  buf_abs_ = base_;
}
