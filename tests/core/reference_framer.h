// The plain bracket-counting cut rule, rescanning the whole buffer after
// every receive and moving the rest to the front after every cut.
// Quadratic on purpose: the framer must give the same packets on traffic
// whose every '<' and '>' is markup. Header-only so that the benchmark can
// use it too.
#pragma once

#include <string>
#include <vector>

class ReferenceFramer {
 public:
  void Feed(const char* data, size_t n, std::vector<std::string>* out) {
    buf_.append(data, n);
    int depth = -Count("<?xml version='1.0'?>") - Count("<stream:stream");
    int open = 0;
    size_t i = 0;
    while (i < buf_.size()) {
      char c = buf_[i];
      if (c == '<') {
        ++open;
        // The byte after the last one is the terminator.
        if (i + 1 < buf_.size() && buf_[i + 1] == '/')
          --depth;
        else
          ++depth;
      } else if (c == '>') {
        --open;
        if (i > 0 && buf_[i - 1] == '/') --depth;
        if (depth == 0 && open == 0) {
          out->push_back(buf_.substr(0, i + 1));
          buf_.erase(0, i + 1);
          i = 0;
          continue;
        }
      }
      ++i;
    }
  }
  size_t Pending() const { return buf_.size(); }

 private:
  // Occurrences anywhere in the buffer, each search one byte after the
  // previous match.
  int Count(const char* pat) const {
    int n = 0;
    for (size_t at = buf_.find(pat); at != std::string::npos; at = buf_.find(pat, at + 1)) ++n;
    return n;
  }

  std::string buf_;
};
