// Cutting the incoming byte stream into complete top-level elements.
//
// The cut rule counts element depth by angle brackets: a start tag adds
// one, an end tag takes one, an empty-element tag is even. The XML
// declaration and the stream header open without closing, so every one of
// them present in the buffer is discounted from the starting depth. After
// each receive the buffer is cut at every tag end where the depth (counted
// from the buffer's front, minus the discount) is 0; the bytes after the
// last cut wait for the next receive.
//
// Only markup is counted: a '>' inside a quoted attribute value or in
// character data is data, and comments, CDATA sections and processing
// instructions change no depth. Any XML declaration ("<?xml" with single or
// double quotes, with an encoding) is discounted like the stream header.
//
// Cost: every byte is scanned once; each tag end is filed once under its
// depth, so a receive finds its cuts without rescanning the buffer, and a
// change of the discount (a new stream header) finds the earlier tag ends
// it affects by one lookup. The consumed front of the buffer is dropped
// only when it is at least half the buffer, so cutting is linear overall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class Framer {
 public:
  // Appends one receive's bytes and appends every packet it completes to
  // *out, in stream order.
  void Feed(const char* data, size_t n, std::vector<std::string>* out);
  // Bytes waiting for the next receive (not yet cut into a packet).
  size_t Pending() const { return buf_.size() - (base_ - buf_abs_); }
  // Releases the buffer and starts over.
  void Reset();

 private:
  enum class State : uint8_t {
    Text,         // character data
    Lt,           // after '<', kind of markup not known yet
    Bang,         // after "<!"
    BangDash,     // after "<!-"
    Comment,      // inside "<!-- ... -->"
    CdataOpen,    // reading "[CDATA["
    Cdata,        // inside a CDATA section
    Decl,         // "<!" markup other than a comment or CDATA, up to '>'
    Pi,           // inside "<? ... ?>"
    Tag,          // inside a start or end tag, outside quotes
    TagQuote,     // inside a quoted attribute value
  };

  void ScanByte(uint64_t abs_pos, char c);
  void TagEnd(uint64_t abs_pos, long delta);
  void DropConsumed();
  struct Ends;
  Ends& EndsAt(long depth);

  std::string buf_;        // bytes from absolute offset buf_abs_ on
  uint64_t buf_abs_ = 0;   // stream offset of buf_[0]
  uint64_t base_ = 0;      // stream offset of the first uncut byte
  uint64_t scanned_ = 0;   // stream offset of the first unscanned byte

  // Tokenizer
  State st_ = State::Text;
  char quote_ = 0;
  char prev_ = 0;          // previous byte inside the current markup
  int match_ = 0;          // bytes matched of a fixed text
  bool end_tag_ = false;   // the tag began with "</"
  bool pi_xml_ = false;    // the processing instruction is an XML declaration
  bool header_ = false;    // the tag's name so far matches "stream:stream"
  uint64_t tag_start_ = 0; // stream offset of the current markup's '<'

  // Depth
  long depth_ = 0;         // running depth since the stream began
  long base_depth_ = 0;    // depth at base_
  // Stream offsets of discounted markup (declarations, stream headers) at
  // or after base_, in order.
  std::deque<uint64_t> discounts_;
  // Tag ends at or after base_ by the running depth after them: ends_[i]
  // holds depth i - ends_zero_.
  struct Ends {
    std::vector<uint64_t> pos;
    size_t head = 0;
  };
  std::deque<Ends> ends_;
  long ends_zero_ = 0;
};
