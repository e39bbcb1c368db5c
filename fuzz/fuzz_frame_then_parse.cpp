// The framer and the parser read one grammar: every packet the framer cuts
// is read by XMLDecode to its last byte, with the elements, attribute
// values and texts that a plain reading of the same bytes gives.
//
// Two kinds of input, told by the first byte:
// - even: the input drives a generator of a stream (an optional
//   declaration and stream header, then stanzas, comments, processing
//   instructions and white space between them) whose values hold the other
//   quote, '>', '<' and entities, and whose data holds comments, CDATA
//   sections and processing instructions. The framer must cut it exactly
//   at the end of each top-level item, and each packet must parse to the
//   elements the generator wrote.
// - odd: the bytes themselves are the stream; every packet the plain
//   reading below accepts must parse as it reads it.
// Receive sizes come from the input too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/framing.h"
#include "xml/xml_parser.h"

namespace {

struct Elem {
  std::string name;
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
  std::optional<std::string> text;
  bool operator==(const Elem&) const = default;
};
using Elems = std::vector<Elem>;

[[noreturn]] void Fail() { __builtin_trap(); }

// ------------------------------------------------------------ plain reading

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool NameChar(char c) { return Letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':'; }

std::optional<std::string> NoneIfEmpty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// Reads one packet as well-formed markup (elements may stay open at its
// end, as the stream header does): elements in document order, or none
// when the packet is not of that form. An element's text is its data up to
// its first child or its end, comments and processing instructions left
// out, CDATA content as written; data at the packet's end is dropped. At
// most 256 elements open at once.
std::optional<Elems> PlainRead(const std::string& b) {
  Elems out;
  std::vector<std::string> open;
  std::optional<size_t> owner;  // element whose text is being collected
  std::string text, run;
  auto flush_run = [&] {
    text += Replace_Special_Syms(run);
    run.clear();
  };
  auto end_text = [&] {
    if (owner) {
      flush_run();
      out[*owner].text = NoneIfEmpty(text);
    }
    owner.reset();
    text.clear();
    run.clear();
  };
  auto name_at = [&](size_t& k) -> std::optional<std::string> {
    if (k >= b.size() || !Letter(b[k])) return std::nullopt;
    size_t s = k;
    while (k < b.size() && NameChar(b[k])) ++k;
    return b.substr(s, k - s);
  };
  size_t i = 0;
  while (i < b.size()) {
    if (b[i] != '<') {
      size_t k = b.find('<', i);
      if (k == std::string::npos) k = b.size();
      for (size_t j = i; j < k && open.empty(); ++j)
        if (!Space(b[j])) return std::nullopt;  // data outside every element
      if (owner) run.append(b, i, k - i);
      i = k;
      continue;
    }
    if (b.compare(i, 4, "<!--") == 0) {
      size_t k = b.find("-->", i + 4);
      if (k == std::string::npos) return std::nullopt;
      if (owner) flush_run();
      i = k + 3;
    } else if (b.compare(i, 9, "<![CDATA[") == 0) {
      size_t k = b.find("]]>", i + 9);
      if (k == std::string::npos || open.empty()) return std::nullopt;
      if (owner) {
        flush_run();
        text.append(b, i + 9, k - (i + 9));
      }
      i = k + 3;
    } else if (b.compare(i, 2, "<?") == 0) {
      size_t k = i + 2;
      while (k < b.size() && !(b[k] == '>' && b[k - 1] == '?')) ++k;
      if (k >= b.size()) return std::nullopt;
      if (owner) flush_run();
      i = k + 1;
    } else if (b.compare(i, 2, "<!") == 0) {
      size_t k = b.find('>', i + 2);
      if (k == std::string::npos) return std::nullopt;
      if (owner) flush_run();
      i = k + 1;
    } else if (b.compare(i, 2, "</") == 0) {
      size_t k = i + 2;
      auto name = name_at(k);
      while (k < b.size() && Space(b[k])) ++k;
      if (!name || k >= b.size() || b[k] != '>' || open.empty() || open.back() != *name)
        return std::nullopt;
      end_text();
      open.pop_back();
      i = k + 1;
    } else {
      size_t k = i + 1;
      auto name = name_at(k);
      if (!name || open.size() >= 256) return std::nullopt;
      Elem e;
      e.name = *name;
      for (;;) {
        size_t s = k;
        while (k < b.size() && Space(b[k])) ++k;
        if (k >= b.size()) return std::nullopt;
        if (b[k] == '>' || b.compare(k, 2, "/>") == 0) break;
        if (k == s) return std::nullopt;  // attributes are set apart by white space
        auto an = name_at(k);
        if (!an) return std::nullopt;
        while (k < b.size() && Space(b[k])) ++k;
        if (k >= b.size() || b[k] != '=') return std::nullopt;
        ++k;
        while (k < b.size() && Space(b[k])) ++k;
        if (k >= b.size() || (b[k] != '\'' && b[k] != '"')) return std::nullopt;
        size_t v = b.find(b[k], k + 1);
        if (v == std::string::npos) return std::nullopt;
        e.attrs.emplace_back(*an, NoneIfEmpty(Replace_Special_Syms(b.substr(k + 1, v - k - 1))));
        k = v + 1;
      }
      end_text();
      out.push_back(std::move(e));
      if (b[k] == '/') {
        i = k + 2;
      } else {
        open.push_back(*name);
        owner = out.size() - 1;
        i = k + 1;
      }
    }
  }
  return out;
}

// ------------------------------------------------------------ the parser's tree

// Parses an exact-size copy (a read past the packet is caught); the
// elements in document order, or a trap when the parse did not read every
// byte.
Elems ParseWhole(const std::string& packet) {
  auto copy = std::make_unique_for_overwrite<char[]>(packet.size() + 1);
  std::memcpy(copy.get(), packet.data(), packet.size());
  size_t stopped = 0;
  XMLNode* root = XMLDecode(copy.get(), packet.size(), &stopped);
  if (stopped != packet.size()) Fail();
  Elems out;
  std::vector<const XMLNode*> todo;
  if (root) todo.push_back(root);
  while (!todo.empty()) {
    const XMLNode* n = todo.back();
    todo.pop_back();
    Elem e;
    e.name = n->name.str();
    for (const XMLAttr* a = n->attr.get(); a; a = a->next.get())
      e.attrs.emplace_back(a->name.str(), a->value ? std::optional<std::string>(a->value.str()) : std::nullopt);
    if (n->text) e.text = n->text.str();
    out.push_back(std::move(e));
    if (n->next) todo.push_back(n->next.get());
    if (n->subnode) todo.push_back(n->subnode.get());
  }
  DestroyTree(root);
  return out;
}

// ------------------------------------------------------------ the generator

class Gen {
 public:
  Gen(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  unsigned Take(unsigned m) { return at_ < n_ ? p_[at_++] % m : 0; }
  bool More() const { return at_ < n_; }

  template <size_t N>
  const char* Pick(const char* const (&table)[N]) { return table[Take(N)]; }

  // A value opened by quote, as written and as read.
  void Value(char quote, std::string* raw) {
    static const char* const kPieces[] = {"a", "Ann", " ", "'", "\"", ">", "<", "/", "/>", "=",
                                          "&amp;", "&lt;", "&apos;", "&quot;", "&#39;", "&", "?>",
                                          "-->", "]]>", "<!--", "\xD0\x9F", "\t"};
    for (unsigned n = Take(6); n > 0; --n) {
      const char* piece = Pick(kPieces);
      if (piece[0] == quote && piece[1] == 0) piece = quote == '"' ? "'" : "\"";
      *raw += piece;
    }
  }

  // Markup text without its closer: "-->", "]]>" or "?>" cannot occur in
  // it, nor at its join with the closer.
  std::string Inner(const char* closer) {
    static const char* const kPieces[] = {"x", " ", "-", ">", "]", "?", "<a>", "'", "\"", "<!--",
                                          "&amp;", "<![CDATA[", "</a>", "\n"};
    std::string s;
    for (unsigned n = Take(5); n > 0; --n) s += Pick(kPieces);
    const std::string close = closer;
    for (size_t k; (k = (s + close).find(close)) < s.size();) s.replace(k, 1, "_");
    return s;
  }

  // One element with its content, appended to raw and (in document order)
  // to elems.
  void Element(int depth, std::string* raw, Elems* elems) {
    static const char* const kNames[] = {"message", "iq", "presence", "query", "item", "group",
                                         "body", "x", "a:b", "stream:features", "n-1_2"};
    static const char* const kAttrs[] = {"jid", "name", "type", "id", "xmlns", "to", "from", "a:b"};
    static const char* const kText[] = {"hi", " ", "\n", ">", "'", "\"", "&amp;", "&lt;", "&",
                                        "]]>", "/", "?>", "-->", "Ann's", "\xD0\x9F", "&#65;"};
    static const char* const kSpaces[] = {" ", "  ", "\n", "\t", " \r\n "};
    const std::string name = Pick(kNames);
    const size_t me = elems->size();
    elems->push_back(Elem{name, {}, std::nullopt});
    *raw += "<" + name;
    for (unsigned n = Take(4); n > 0; --n) {
      const char quote = Take(2) ? '"' : '\'';
      const std::string an = Pick(kAttrs);
      *raw += Pick(kSpaces) + an + (Take(4) ? "=" : " = ") + quote;
      std::string v;
      Value(quote, &v);
      *raw += v + quote;
      (*elems)[me].attrs.emplace_back(an, NoneIfEmpty(Replace_Special_Syms(v)));
    }
    if (Take(3) == 0 || depth >= 8) {
      *raw += Take(2) ? "/>" : " />";
      return;
    }
    *raw += ">";
    // Content: the text belongs to the element until its first child.
    bool collecting = true;
    std::string text, run;
    for (unsigned n = Take(7); n > 0; --n) {
      switch (Take(6)) {
        case 0:
        case 1: {
          const char* t = Pick(kText);
          *raw += t;
          if (collecting) run += t;
          break;
        }
        case 2: {
          *raw += "<!--" + Inner("-->") + "-->";
          if (collecting) text += Replace_Special_Syms(run), run.clear();
          break;
        }
        case 3: {
          const std::string c = Inner("]]>");
          *raw += "<![CDATA[" + c + "]]>";
          if (collecting) text += Replace_Special_Syms(run) + c, run.clear();
          break;
        }
        case 4: {
          *raw += std::string("<?") + (Take(2) ? "pi " : "xml-stylesheet ") + Inner("?>") + "?>";
          if (collecting) text += Replace_Special_Syms(run), run.clear();
          break;
        }
        default:
          if (collecting) {
            text += Replace_Special_Syms(run);
            (*elems)[me].text = NoneIfEmpty(text);
            collecting = false;
          }
          Element(depth + 1, raw, elems);
          break;
      }
    }
    if (collecting) (*elems)[me].text = NoneIfEmpty(text + Replace_Special_Syms(run));
    *raw += "</" + name + (Take(4) ? ">" : " >");
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

// A stream and where the framer must cut it.
struct Stream {
  std::string bytes;
  std::vector<size_t> cuts;      // offset just past each top-level item
  std::vector<Elems> items;      // the elements of each
  size_t optional_cut = SIZE_MAX;  // after the declaration: cut only when it came alone
};

Stream Generate(Gen& g) {
  Stream s;
  static const char* const kSpaces[] = {"", " ", "\n", "\r\n", "\t "};
  auto item = [&](const Elems& e) {
    s.cuts.push_back(s.bytes.size());
    s.items.push_back(e);
  };
  if (g.Take(2)) {
    s.bytes += g.Pick(kSpaces);
    s.bytes += g.Take(2) ? "<?xml version='1.0'?>" : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    s.optional_cut = s.bytes.size();
    s.bytes += g.Pick(kSpaces);
    s.bytes +=
        "<stream:stream xmlns='jabber:client' xmlns:stream=\"http://etherx.jabber.org/streams\" "
        "id='a\"b' from=\"it's\">";
    item({Elem{"stream:stream",
               {{"xmlns", "jabber:client"},
                {"xmlns:stream", "http://etherx.jabber.org/streams"},
                {"id", "a\"b"},
                {"from", "it's"}},
               std::nullopt}});
  }
  for (int k = 0; k < 64 && g.More(); ++k) {
    s.bytes += g.Pick(kSpaces);
    switch (g.Take(8)) {
      case 0:
        s.bytes += "<!--" + g.Inner("-->") + "-->";
        item({});
        break;
      case 1:
        s.bytes += "<?pi " + g.Inner("?>") + "?>";
        item({});
        break;
      default: {
        Elems e;
        g.Element(0, &s.bytes, &e);
        item(e);
        break;
      }
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool generated = data[0] % 2 == 0;
  const size_t nsizes = 1 + (data[0] / 2) % 8;
  if (size < 1 + nsizes) return 0;
  const uint8_t* sizes = data + 1;
  const uint8_t* rest = data + 1 + nsizes;
  const size_t rest_len = size - 1 - nsizes;

  Stream s;
  if (generated) {
    Gen g(rest, rest_len);
    s = Generate(g);
  } else {
    s.bytes.assign(reinterpret_cast<const char*>(rest), rest_len);
  }

  Framer framer;
  std::vector<std::string> packets;
  for (size_t k = 0, at = 0; at < s.bytes.size(); ++k) {
    size_t n = 1 + sizes[k % nsizes] % 64;
    if (n > s.bytes.size() - at) n = s.bytes.size() - at;
    framer.Feed(s.bytes.data() + at, n, &packets);
    at += n;
  }

  if (!generated) {
    for (const std::string& p : packets) {
      std::optional<Elems> plain = PlainRead(p);
      if (plain && ParseWhole(p) != *plain) Fail();
    }
    return 0;
  }

  // Generated: the cuts are exactly the items' ends (the declaration's
  // only when it came in a receive of its own), every item is cut, and
  // each packet parses whole to its items' elements.
  if (s.bytes.size() != 0 && framer.Pending() != 0) Fail();
  size_t item = 0, at = 0;
  for (const std::string& p : packets) {
    at += p.size();
    if (at == s.optional_cut) {
      if (!ParseWhole(p).empty()) Fail();
      continue;
    }
    if (item >= s.cuts.size() || s.cuts[item] != at) Fail();  // a cut where no item ends
    const Elems& want = s.items[item++];
    if (ParseWhole(p) != want) Fail();
    std::optional<Elems> plain = PlainRead(p);
    if (!plain || *plain != want) Fail();
  }
  if (item != s.cuts.size()) Fail();
  return 0;
}
