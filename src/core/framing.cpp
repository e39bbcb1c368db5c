// Incremental framing of the incoming stream; see framing.h for the rule.
#include "core/framing.h"

#include <cstring>

namespace {

constexpr char kHeaderName[] = "stream:stream";  // after '<'
constexpr int kHeaderNameLen = sizeof kHeaderName - 1;
constexpr char kCdata[] = "[CDATA[";            // after "<!"
constexpr int kCdataLen = sizeof kCdata - 1;
// The consumed front is dropped once it is this large and at least half of
// the buffer.
constexpr size_t kDropAtLeast = 4096;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void Framer::Reset() {
  *this = Framer();
}

Framer::Ends& Framer::EndsAt(long depth) {
  while (depth + ends_zero_ < 0) {
    ends_.emplace_front();
    ++ends_zero_;
  }
  size_t i = static_cast<size_t>(depth + ends_zero_);
  if (i >= ends_.size()) ends_.resize(i + 1);
  return ends_[i];
}

// A markup construct ended at abs_pos, changing the depth by delta.
void Framer::TagEnd(uint64_t abs_pos, long delta) {
  depth_ += delta;
  EndsAt(depth_).pos.push_back(abs_pos);
  st_ = State::Text;
}

void Framer::ScanByte(uint64_t pos, char c) {
  switch (st_) {
    case State::Text:
      if (c == '<') {
        st_ = State::Lt;
        tag_start_ = pos;
      }
      return;
    case State::Lt:
      if (c == '/') {
        st_ = State::Tag;
        end_tag_ = true;
        header_ = false;
        prev_ = c;
      } else if (c == '!') {
        st_ = State::Bang;
      } else if (c == '?') {
        st_ = State::Pi;
        match_ = 0;
        pi_xml_ = false;
        prev_ = c;
      } else {
        st_ = State::Tag;
        end_tag_ = false;
        header_ = true;
        match_ = 0;
        prev_ = 0;
        ScanByte(pos, c);  // the first name byte, or '>' of "<>"
      }
      return;
    case State::Tag:
      if (header_) {
        if (c == kHeaderName[match_]) {
          if (++match_ == kHeaderNameLen) {
            header_ = false;
            discounts_.push_back(tag_start_);
          }
        } else {
          header_ = false;
        }
      }
      if (c == '\'' || c == '"') {
        quote_ = c;
        st_ = State::TagQuote;
      } else if (c == '>') {
        long delta = end_tag_ ? -1 : 1;
        if (prev_ == '/') --delta;  // an empty-element tag
        TagEnd(pos, delta);
        return;
      }
      prev_ = c;
      return;
    case State::TagQuote:
      if (c == quote_) {
        st_ = State::Tag;
        prev_ = c;
      }
      return;
    case State::Pi:
      if (match_ < 3) {
        match_ = c == "xml"[match_] ? match_ + 1 : 100;
      } else if (match_ == 3) {
        pi_xml_ = IsSpace(c) || c == '?';
        match_ = 100;
      }
      if (c == '>' && prev_ == '?') {
        // The declaration opens like the stream header; other processing
        // instructions are left out of the count.
        if (pi_xml_) {
          discounts_.push_back(tag_start_);
          TagEnd(pos, 1);
        } else {
          TagEnd(pos, 0);
        }
        return;
      }
      prev_ = c;
      return;
    case State::Bang:
      if (c == '-') {
        st_ = State::BangDash;
      } else if (c == '[') {
        st_ = State::CdataOpen;
        match_ = 1;
      } else if (c == '>') {
        TagEnd(pos, 0);
      } else {
        st_ = State::Decl;
      }
      return;
    case State::BangDash:
      if (c == '-') {
        st_ = State::Comment;
        match_ = 0;
      } else if (c == '>') {
        TagEnd(pos, 0);
      } else {
        st_ = State::Decl;
      }
      return;
    case State::Comment:  // match_ counts the dashes just before
      if (c == '>' && match_ >= 2) {
        TagEnd(pos, 0);
      } else {
        match_ = c == '-' ? match_ + 1 : 0;
      }
      return;
    case State::CdataOpen:
      if (c == kCdata[match_]) {
        if (++match_ == kCdataLen) {
          st_ = State::Cdata;
          match_ = 0;
        }
      } else if (c == '>') {
        TagEnd(pos, 0);
      } else {
        st_ = State::Decl;
      }
      return;
    case State::Cdata:  // match_ counts the ']' just before
      if (c == '>' && match_ >= 2) {
        TagEnd(pos, 0);
      } else {
        match_ = c == ']' ? match_ + 1 : 0;
      }
      return;
    case State::Decl:
      if (c == '>') TagEnd(pos, 0);
      return;
  }
}

void Framer::Feed(const char* data, size_t n, std::vector<std::string>* out) {
  buf_.append(data, n);
  for (size_t i = 0; i < n; ++i) {
    // Character data and quoted values are skipped in one search.
    if (st_ == State::Text || st_ == State::TagQuote) {
      const char want = st_ == State::Text ? '<' : quote_;
      const void* hit = std::memchr(data + i, want, n - i);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const char*>(hit) - data);
    }
    ScanByte(scanned_ + i, data[i]);
  }
  scanned_ += n;

  // Every tag end whose depth, counted from base_ and less the discounts in
  // the buffer, is 0 is a cut.
  long target = base_depth_ + static_cast<long>(discounts_.size());
  if (target + ends_zero_ < 0 || target + ends_zero_ >= static_cast<long>(ends_.size())) return;
  Ends& e = ends_[static_cast<size_t>(target + ends_zero_)];
  bool cut = false;
  for (; e.head < e.pos.size(); ++e.head) {
    uint64_t p = e.pos[e.head];
    if (p < base_) continue;  // before an earlier cut
    out->emplace_back(buf_, base_ - buf_abs_, p + 1 - base_);
    base_ = p + 1;
    cut = true;
  }
  if (!cut) return;
  base_depth_ = target;
  while (!discounts_.empty() && discounts_.front() < base_) discounts_.pop_front();
  DropConsumed();
}

void Framer::DropConsumed() {
  size_t consumed = base_ - buf_abs_;
  if (consumed < kDropAtLeast || consumed < buf_.size() / 2) return;
  buf_.erase(0, consumed);
  buf_abs_ = base_;
  for (Ends& e : ends_) {
    while (e.head < e.pos.size() && e.pos[e.head] < base_) ++e.head;
    if (e.head == e.pos.size()) {
      e.pos.clear();
    } else {
      e.pos.erase(e.pos.begin(), e.pos.begin() + static_cast<long>(e.head));
    }
    e.head = 0;
  }
}
