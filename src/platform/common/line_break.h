// Breaking a text into the lines that fit a width.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::internal {

// How a text breaks. The default is the dialogs' and boxes' rule; the chat
// window breaks at the width only, on every character of `breaks`, and
// keeps what its own rule does not drop.
struct BreakRules {
  bool at_spaces = true;              // break at the last space of a line
  std::u16string_view breaks = u"\n";  // each ends the line and is dropped
  std::u16string_view dropped = u"\r"; // ignored where they stand
};

// Greedy line breaking, O(length): by the default rules a line ends at '\n',
// before a character that would pass the width (at the last space when there
// is one), never between the halves of a surrogate pair; '\r' is dropped. A
// text that ends with a break has no empty last line; an empty text is one
// empty line.
std::vector<std::u16string> BreakLines(const std::u16string& text, int width,
                                       const std::function<int(char16_t)>& char_width,
                                       const BreakRules& rules = BreakRules());

}  // namespace plat::internal
