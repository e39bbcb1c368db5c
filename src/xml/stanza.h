// The one stanza writer: a fixed template whose %s places are filled with
// values, every value XML-escaped, so no caller escapes on its own. XML that
// was itself built here goes in as Raw(...). Templates are the program's own
// texts, never outside ones. Linear in the result.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

struct StanzaArg {
  StanzaArg(std::string_view v) : text(v) {}  // NOLINT: values convert implicitly
  StanzaArg(const char* v) : text(v ? v : "") {}  // NOLINT
  StanzaArg(const std::string& v) : text(v) {}  // NOLINT
  std::string_view text;
  bool raw = false;
};

// XML already built (by StanzaText or a fixed literal): put in as it is.
inline StanzaArg Raw(std::string_view xml) {
  StanzaArg a(xml);
  a.raw = true;
  return a;
}

// Fills the %s places of tmpl in order ("%%" writes one '%'). A template with
// more places than values leaves the rest empty; extra values are ignored.
std::string StanzaText(std::string_view tmpl, std::initializer_list<StanzaArg> args);
