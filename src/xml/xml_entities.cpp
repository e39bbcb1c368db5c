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
// what was consumed: the whole entity, or only the ampersand when none of
// the five is there. No entity is the start of another, so the byte after
// the ampersand picks the one row to compare; never read beyond n.
char GetSpecialSym(const char* s, size_t n, size_t* i) {
  const char* e = s + *i;
  size_t rest = n - *i;
  const ReplChar* row = nullptr;
  if (rest >= 4) {
    switch (e[1]) {
      case 'a':
        row = e[2] == 'p' ? &Repl_chars[0] : &Repl_chars[4];
        break;
      case 'q':
        row = &Repl_chars[1];
        break;
      case 'l':
        row = &Repl_chars[2];
        break;
      case 'g':
        row = &Repl_chars[3];
        break;
      default:
        break;
    }
  }
  if (row && rest >= row->len && std::memcmp(e, row->entity, row->len) == 0) {
    *i += row->len;
    return row->ch;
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

size_t XML_DecodeEntities(const char* s, size_t n, char* out) {
  size_t i = 0;
  size_t j = 0;
  while (i < n) {
    if (s[i] == '&') {
      char c = GetSpecialSym(s, n, &i);
      if (out) out[j] = c;
      ++j;
      continue;
    }
    const auto* amp = static_cast<const char*>(std::memchr(s + i, '&', n - i));
    size_t k = amp ? static_cast<size_t>(amp - s) : n;
    // j <= i throughout: in place, the run moves down and overwrites
    // nothing unread.
    if (out && out + j != s + i) std::memmove(out + j, s + i, k - i);
    j += k - i;
    i = k;
  }
  return j;
}

std::string Replace_Special_Syms(std::string_view s) {
  std::string out(s);
  out.resize(XML_DecodeEntities(out.data(), out.size(), out.data()));
  out.shrink_to_fit();
  return out;
}

void Append_Masked(std::string& out, std::string_view s) {
  for (char c : s) {
    int row = GetSpecialSymMaskN(c);
    if (row < 0)
      out.push_back(c);
    else
      out.append(Repl_chars[row].entity, Repl_chars[row].len);
  }
}

std::string Mask_Special_Syms(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    int row = GetSpecialSymMaskN(c);
    n += row < 0 ? 1 : Repl_chars[row].len;
  }
  std::string out;
  out.reserve(n);
  Append_Masked(out, s);
  return out;
}
