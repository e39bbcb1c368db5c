// The stanza writer: templates filled with escaped values.
#include "xml/stanza.h"

#include "xml/xml_parser.h"


// Walks the template once, copying plain bytes and putting the next argument at each %s, through
// Append_Masked unless it is raw. Inserted text is not scanned again, so a "%s" inside a value
// stays as it is.
std::string StanzaText(std::string_view tmpl, std::initializer_list<StanzaArg> args) {
  std::string out;
  size_t want = tmpl.size();
  for (const StanzaArg& a : args) want += a.text.size();
  out.reserve(want);
  const StanzaArg* next = args.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (c == '%' && i + 1 < tmpl.size()) {
      if (tmpl[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (tmpl[i + 1] == 's') {
        if (next != args.end()) {
          if (next->raw)
            out += next->text;
          else
            Append_Masked(out, next->text);
          ++next;
        }
        // Passes the 's' even when no value is left.
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
