// The five predefined XML entities in both directions.
#include <cstring>

#include "xml/xml_internal.h"
#include "xml/xml_parser.h"

namespace {

struct ReplChar {
  char entity[7];
  unsigned char len;
  char ch;
};

// Tried in this order when decoding.
const ReplChar Repl_chars[5] = {
    {"&apos;", 6, '\''}, {"&quot;", 6, '"'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'},
};

// The character of the entity at s[*i] (an ampersand), advancing *i past
// what was consumed: the whole entity, or only the ampersand when no row
// matches. At most 6 bytes are compared and never beyond n.
char GetSpecialSym(const char* s, size_t n, size_t* i) {
  size_t rest = n - *i;
  for (const ReplChar& r : Repl_chars) {
    if (rest >= r.len && std::memcmp(s + *i, r.entity, r.len) == 0) {
      *i += r.len;
      return r.ch;
    }
  }
  ++*i;
  return '&';
}

// Row of Repl_chars for a special character, or -1.
int GetSpecialSymMaskN(char c) {
  switch (c) {
    case '\'': return 0;
    case '"': return 1;
    case '<': return 2;
    case '>': return 3;
    case '&': return 4;
    default: return -1;
  }
}

}  // namespace

size_t XML_DecodeEntitiesInPlace(char* s, size_t n) {
  auto* amp = static_cast<char*>(std::memchr(s, '&', n));
  if (!amp) return n;
  size_t i = static_cast<size_t>(amp - s);
  size_t j = i;
  while (i < n) {
    if (s[i] == '&') {
      s[j++] = GetSpecialSym(s, n, &i);  // j <= i before, so nothing unread is overwritten
    } else {
      s[j++] = s[i++];
    }
  }
  return j;
}

std::string Replace_Special_Syms(std::string_view s) {
  std::string out(s);
  out.resize(XML_DecodeEntitiesInPlace(out.data(), out.size()));
  out.shrink_to_fit();
  return out;
}

std::string Mask_Special_Syms(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    int row = GetSpecialSymMaskN(c);
    n += row < 0 ? 1 : Repl_chars[row].len;
  }
  std::string out;
  out.reserve(n);
  for (char c : s) {
    int row = GetSpecialSymMaskN(c);
    if (row < 0)
      out.push_back(c);
    else
      out.append(Repl_chars[row].entity, Repl_chars[row].len);
  }
  return out;
}
