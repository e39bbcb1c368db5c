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
// Cost: every byte is scanned once. The scan classifies 64 bytes at a time
// (SSE2 on x86-64, a plain loop elsewhere) into a bitmap of the four bytes
// that can change the tokenizer's state outside comments and the like
// (< > ' ") and walks only the set bits. A receive's cuts are the tag ends
// that come back to the stream level, noted while scanning. Only a
// discount (a declaration or stream header) arriving behind unfinished
// markup can turn earlier tag ends into cuts: then the uncut bytes are
// scanned once more, and from there on every deeper tag end is filed under
// its depth until the framer is level again. Nothing is filed for tag ends
// below the stream level. The consumed front of the buffer is dropped only
// when it is at least half the buffer, so cutting is linear overall; a
// large packet takes the buffer's storage with it, so no capacity is left
// behind. Stream offsets are 64-bit; filed records are indexed by 32 bits,
// far more than any receive cap lets through.
//
// Stream-level end tags: an end tag that takes the depth below the stream
// level (no element of the stream is open) is a fault of the stream, which
// the caller ends: the server's "</stream:stream>" is kStreamClosed, any
// other end tag kStrayEndTag. The packets stay those of the cut rule; the
// first fault met is kept (and returned by every Feed) until Reset().
//
// Typical use (worker context):
//   PacketRun packets;
//   Framer::Fault f = framer.Feed(data, n, &packets);
//   post the first framer.CleanPackets() packets;
//   if (f != Framer::Fault::kNone) close the stream (and reconnect);
//   if (framer.Footprint() > cap) give the stream up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Packets laid end to end in one block, as the worker hands them over:
// no allocation per packet, and one copy of each out of the framer.
struct PacketRun {
  std::string bytes;
  std::vector<uint32_t> ends;  // where each packet ends in bytes
  size_t Count() const { return ends.size(); }
  std::string_view Packet(size_t i) const {
    const uint32_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(from, ends[i] - from);
  }
  // The first byte of packet i, to be parsed in place.
  char* PacketData(size_t i) { return bytes.data() + (i == 0 ? 0 : ends[i - 1]); }
  // Keeps the first n packets.
  void KeepFirst(size_t n) {
    if (n >= ends.size()) return;
    bytes.resize(n == 0 ? 0 : ends[n - 1]);
    ends.resize(n);
  }
};

class Framer {
 public:
  enum class Fault : uint8_t {
    kNone,
    kStreamClosed,  // "</stream:stream>" at stream level: the server ended the stream
    kStrayEndTag,   // another end tag at stream level: the stream is broken
  };

  // Appends one receive's bytes and appends every packet it completes to
  // *out, in stream order. Returns fault(): the first stream-level end tag
  // met so far (kNone while there is none).
  Fault Feed(const char* data, size_t n, std::vector<std::string>* out);
  // The same, the packets appended to *out end to end. A large packet
  // takes the buffer with it when *out was empty (the packets after it in
  // the receive are copied behind it).
  Fault Feed(const char* data, size_t n, PacketRun* out);
  // The first stream-level end tag of the stream, kept until Reset().
  Fault fault() const { return fault_; }
  // How many of the packets the last Feed appended end before the fault
  // (all of them while there is none; none once it came in an earlier
  // receive). The packets after it hold or follow the offending end tag.
  size_t CleanPackets() const { return clean_; }
  // Bytes waiting for the next receive (not yet cut into a packet).
  size_t Pending() const { return buf_.size() - (base_ - buf_abs_); }
  // Pending() plus the bytes of the framer's own records (tag ends filed by
  // depth, discounts, cut candidates): what the receive side holds for
  // this stream, to compare with the receive cap. Equal to Pending() on a
  // well-formed stream.
  size_t Footprint() const;
  // Bytes reserved by the buffer and the records. Capacity left over from
  // a large packet is given back once it is cut.
  size_t Capacity() const;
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

  // The tokenizer at one stream offset, with the running depth there.
  struct Tok {
    State st = State::Text;
    char quote = 0;
    char prev = 0;           // previous byte inside the current markup (slow path)
    int match = 0;           // bytes matched of a fixed text
    bool end_tag = false;    // the tag began with "</"
    bool pi_xml = false;     // the processing instruction is an XML declaration
    bool header = false;     // the tag's name so far matches "stream:stream"
    uint64_t tag_start = 0;  // stream offset of the current markup's '<'
    long depth = 0;          // running depth since the stream began
  };

  template <class Sink>
  Fault FeedInto(const char* data, size_t n, Sink& sink);
  template <bool kRescan>
  void Scan(Tok& t, uint64_t from, uint64_t to);
  template <bool kRescan>
  void ScanByte(Tok& t, uint64_t pos, char c);
  template <bool kRescan>
  void TagEnd(Tok& t, uint64_t pos, long delta, bool end_tag);
  void Discount(Tok& t, uint64_t pos);
  void NoteFault(const Tok& t, uint64_t pos);
  void StartFiling(uint64_t upto);
  void File(uint64_t pos, long depth);
  void TakeLevel(long depth);
  void ClearFiled();
  void CompactFiled();
  void DropConsumed();

  std::string buf_;        // bytes from absolute offset buf_abs_ on
  uint64_t buf_abs_ = 0;   // stream offset of buf_[0]
  uint64_t base_ = 0;      // stream offset of the first uncut byte
  uint64_t scanned_ = 0;   // stream offset of the first unscanned byte

  Tok tok_;                // the tokenizer at scanned_
  long base_depth_ = 0;    // depth at base_
  long target_ = 0;        // the stream level: base_depth_ + discounts at or after base_

  // Stream offsets of discounted markup at or after base_, from disc_head_ on.
  std::vector<uint64_t> discounts_;
  size_t disc_head_ = 0;
  // Tag ends at or after base_ whose depth is target_: the cuts of this
  // receive unless a discount raises the level first.
  std::vector<uint64_t> cand_;

  // Filing: while on, every tag end deeper than target_ is filed under its
  // depth (a list per depth, linked through the node arrays). While off,
  // the uncut bytes before plain_from_ hold no tag end at or above the
  // stream level, and filing starts by scanning again from plain_from_
  // with plain_tok_, the tokenizer there.
  bool filing_ = false;
  uint64_t plain_from_ = 0;
  Tok plain_tok_;
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Level {
    uint32_t head = kNone, tail = kNone;
  };
  std::vector<uint64_t> node_pos_;
  std::vector<uint32_t> node_next_;
  std::vector<Level> levels_;  // levels_[i] holds depth i + level_base_
  long level_base_ = 0;
  uint64_t last_filed_ = 0;    // offset of the latest filed tag end
  uint64_t rescan_credit_ = 0; // bytes that may still be scanned a second time
  size_t compacted_ = 0;       // nodes after the last compaction

  Fault fault_ = Fault::kNone;
  uint64_t fault_pos_ = 0;     // offset of the fault's '>'
  bool fault_now_ = false;     // the fault came in this receive
  size_t clean_ = 0;
};
