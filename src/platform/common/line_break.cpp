// The one line breaker of every text drawn in lines: dialogs, boxes and the
// host renderer.
#include "platform/common/line_break.h"

namespace plat::internal {

// Builds each line in cur with its running width cur_w, while last_space holds an index into cur,
// not into text. With every character 1 wide and width 5, "ab cdef" fills "ab cd"; the e does not
// fit, so "ab" is stored and "cd" carries over, giving "ab" and "cdef".
std::vector<std::u16string> BreakLines(const std::u16string& text, int width,
                                       const std::function<int(char16_t)>& char_width,
                                       const BreakRules& rules) {
  std::vector<std::u16string> lines;
  std::u16string cur;
  int cur_w = 0;
  size_t last_space = std::u16string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (rules.breaks.find(c) != std::u16string_view::npos) {
      lines.push_back(cur);
      cur.clear();
      cur_w = 0;
      last_space = std::u16string::npos;
      continue;
    }
    if (rules.dropped.find(c) != std::u16string_view::npos) continue;
    // Both halves of a pair are appended together, measured by the first half alone.
    size_t units = (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
    int cw = char_width(c);
    // A character wider than the whole width still goes on an empty line, so no empty line is
    // pushed before it.
    if (cur_w + cw > width && !cur.empty()) {
      if (rules.at_spaces && last_space != std::u16string::npos && c != u' ') {
        std::u16string rest = cur.substr(last_space + 1);
        cur.resize(last_space);
        lines.push_back(cur);
        cur = rest;
        cur_w = 0;
        for (char16_t r : cur) cur_w += char_width(r);
      } else {
        lines.push_back(cur);
        cur.clear();
        cur_w = 0;
      }
      // What is carried over followed the last space, so it holds no earlier place to break.
      last_space = std::u16string::npos;
      if (rules.at_spaces && c == u' ') continue;  // a break swallows its space
    }
    if (c == u' ') last_space = cur.size();
    cur.append(text, i, units);
    cur_w += cw;
    i += units - 1;
  }
  if (!cur.empty() || lines.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace plat::internal
