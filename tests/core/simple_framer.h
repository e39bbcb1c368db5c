// The framer's rule written plainly: after every receive the whole buffer
// is tokenized again from its front, the declarations and stream headers
// in it are counted, and the depth walk is cut where it comes back to 0.
// Quadratic on purpose; the tests and the fuzz target compare the framer
// with it on arbitrary bytes. Header-only so that both can use it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/framing.h"

class SimpleFramer {
 public:
  Framer::Fault Feed(const char* data, size_t n, std::vector<std::string>* out) {
    const size_t judged = buf_.size();  // tag ends before this were judged earlier
    buf_.append(data, n);
    std::vector<Mark> marks;
    std::vector<size_t> discounts;  // where each declaration or header is recognised
    Tokenize(&marks, &discounts);

    // depth starts at minus the discounts; a cut leaves it at 0.
    long depth = -static_cast<long>(discounts.size());
    size_t front = 0, later = 0, fault_at = 0;
    std::vector<size_t> ends;  // of the packets cut now
    bool fault_now = false;
    for (const Mark& m : marks) {
      depth += m.delta;
      while (later < discounts.size() && discounts[later] < m.end) ++later;
      // At stream level means below the level as it stood at this '>':
      // the discounts recognised after it did not count yet.
      if (m.end_tag && m.end >= judged && fault_ == Framer::Fault::kNone &&
          depth + static_cast<long>(discounts.size() - later) < 0) {
        fault_ = IsStreamEnd(m) ? Framer::Fault::kStreamClosed : Framer::Fault::kStrayEndTag;
        fault_at = m.end;
        fault_now = true;
      }
      if (depth == 0) {
        out->push_back(buf_.substr(front, m.end + 1 - front));
        front = m.end + 1;
        ends.push_back(m.end);
      }
    }
    clean_ = 0;
    for (size_t e : ends)
      if (fault_now ? e < fault_at : fault_ == Framer::Fault::kNone) ++clean_;
    buf_.erase(0, front);
    return fault_;
  }
  size_t Pending() const { return buf_.size(); }
  size_t CleanPackets() const { return clean_; }

 private:
  struct Mark {
    size_t start;  // '<'
    size_t end;    // '>'
    int delta;
    bool end_tag;
  };

  static bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  bool IsStreamEnd(const Mark& m) const {
    size_t k = m.start + 2;
    while (k < m.end && !Space(buf_[k]) && buf_[k] != '/') ++k;
    return buf_.compare(m.start + 2, k - (m.start + 2), "stream:stream") == 0;
  }

  // Markup: start and end tags (quoted values may hold '>'), "<!-- -->",
  // "<![CDATA[ ]]>", other "<!...>", and "<? ?>"; an XML declaration counts
  // as an opening, like the stream header's start tag.
  void Tokenize(std::vector<Mark>* marks, std::vector<size_t>* discounts) const {
    const std::string& b = buf_;
    size_t i = 0;
    while (true) {
      size_t lt = b.find('<', i);
      if (lt == std::string::npos || lt + 1 >= b.size()) return;
      size_t p = lt + 1;
      if (b[p] == '?') {
        // "<?" ... "?>", the '?' of "<?" may serve as the one before '>'.
        size_t k = p + 1;
        while (k < b.size() && !(b[k] == '>' && b[k - 1] == '?')) ++k;
        if (k >= b.size()) return;
        bool xml = b.compare(p + 1, 3, "xml") == 0 && p + 4 < k &&
                   (Space(b[p + 4]) || b[p + 4] == '?');
        if (xml) discounts->push_back(k);
        marks->push_back({lt, k, xml ? 1 : 0, false});
        i = k + 1;
      } else if (b[p] == '!') {
        size_t k = p + 1, stop;
        if (b.compare(k, 2, "--") == 0) {
          stop = b.find("-->", k + 2);  // the dashes of "<!--" do not close it
          if (stop != std::string::npos) stop += 2;
        } else if (k < b.size() && b[k] == '[') {
          size_t m = 0;
          while (k < b.size() && m < 7 && b[k] == "[CDATA["[m]) ++k, ++m;
          if (m == 7) {
            stop = b.find("]]>", k);
            if (stop != std::string::npos) stop += 2;
          } else {
            stop = b.find('>', k);  // not CDATA after all: up to the next '>'
          }
        } else {
          // "<!" or "<!-" with anything but the opening's next byte: up to
          // the next '>' (at the buffer's end, "<!-" may still open a comment).
          if (k + 1 == b.size() && b[k] == '-') return;
          stop = b.find('>', k);
        }
        if (stop == std::string::npos) return;
        marks->push_back({lt, stop, 0, false});
        i = stop + 1;
      } else {
        const bool end_tag = b[p] == '/';
        if (!end_tag && b.compare(p, 13, "stream:stream") == 0 && p + 13 <= b.size())
          discounts->push_back(p + 12);
        size_t k = end_tag ? p + 1 : p;
        char quote = 0;
        for (; k < b.size(); ++k) {
          if (quote) {
            if (b[k] == quote) quote = 0;
          } else if (b[k] == '\'' || b[k] == '"') {
            quote = b[k];
          } else if (b[k] == '>') {
            break;
          }
        }
        if (k >= b.size()) return;
        int delta = end_tag ? -1 : 1;
        if (b[k - 1] == '/') --delta;
        marks->push_back({lt, k, delta, end_tag});
        i = k + 1;
      }
    }
  }

  std::string buf_;
  Framer::Fault fault_ = Framer::Fault::kNone;
  size_t clean_ = 0;
};
