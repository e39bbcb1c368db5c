// One key=value pair out of a comma-separated list.
#include "xml/text_codec.h"

// Finds the first occurrence of key, requires '=' right after it, and copies what follows up to
// the next comma or the end of text.
std::optional<std::string> Get_Param_Value(std::string_view text, std::string_view key,
                                           bool quoted) {
  size_t pos = text.find(key);
  if (pos == std::string_view::npos) return std::nullopt;
  size_t eq = pos + key.size();
  if (eq >= text.size() || text[eq] != '=') return std::nullopt;
  std::string_view value = text.substr(eq + 1);
  size_t comma = value.find(',');
  if (comma != std::string_view::npos) value = value.substr(0, comma);
  // Fewer than two characters cannot hold both quotes and give an empty value.
  if (quoted) value = value.size() < 2 ? std::string_view() : value.substr(1, value.size() - 2);
  return std::string(value);
}
