// The entity-capabilities verification string: the identities sorted by
// category, type, language and name, the features sorted, then every
// extended form sorted by its FORM_TYPE, each field sorted by var with its
// values sorted; every item ends with '<'. Sorting is by octet.
#include "queries/caps_hash.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "core/sasl.h"
#include "platform/crypto.h"
#include "xml/xml_parser.h"

namespace {

// A missing attribute reads as an empty string, so an identity without a language or name still
// yields its slashes in the hash input.
std::string Attr(const XMLNode* n, const char* name) {
  const char* v = XML_Attr(n, name);
  return v ? v : "";
}

bool Named(const XMLNode* n, const char* name) { return n->name.view() == name; }

// Reports through has_type whether a FORM_TYPE field was met, since an empty form_type alone could
// also mean that the field was there without a value.
DiscoForm ReadForm(const XMLNode* x, bool* has_type) {
  DiscoForm form;
  *has_type = false;
  for (const XMLNode* f = x->subnode.get(); f; f = f->next.get()) {
    if (!Named(f, "field")) continue;
    std::vector<std::string> values;
    // A value element without text is kept as an empty string, which still adds a bare '<' to the
    // hash input.
    for (const XMLNode* v = f->subnode.get(); v; v = v->next.get())
      if (Named(v, "value")) values.push_back(XML_Text(v) ? XML_Text(v) : "");
    std::string var = Attr(f, "var");
    if (var == "FORM_TYPE") {
      *has_type = true;
      // FORM_TYPE stays out of form.fields because Caps_HashInput writes it first, ahead of the
      // sorted fields; only its first value counts.
      if (!values.empty()) form.form_type = values.front();
    } else {
      form.fields.push_back({var, std::move(values)});
    }
  }
  return form;
}

}  // namespace

// Keeps document order and duplicates, leaving the sorting to Caps_HashInput; a null query gives
// an empty result.
DiscoInfo Caps_ReadDiscoInfo(const XMLNode* query) {
  DiscoInfo info;
  if (!query) return info;
  for (const XMLNode* c = query->subnode.get(); c; c = c->next.get()) {
    if (Named(c, "identity")) {
      info.identities.push_back(
          {Attr(c, "category"), Attr(c, "type"), Attr(c, "xml:lang"), Attr(c, "name")});
    } else if (Named(c, "feature")) {
      info.features.push_back(Attr(c, "var"));
    } else if (Named(c, "x") && Attr(c, "xmlns") == "jabber:x:data") {
      bool has_type = false;
      DiscoForm form = ReadForm(c, &has_type);
      // A form without FORM_TYPE is left out and so does not affect the hash.
      if (has_type) info.forms.push_back(std::move(form));
    }
  }
  return info;
}

std::string Caps_HashInput(const DiscoInfo& in) {
  // Sorting works on a copy, so the caller's lists keep their order. One identity client/mobile
  // with no language or name, plus a feature "a", gives "client/mobile//<a<".
  DiscoInfo info = in;
  std::sort(info.identities.begin(), info.identities.end(),
            [](const DiscoIdentity& a, const DiscoIdentity& b) {
              return std::tie(a.category, a.type, a.lang, a.name) <
                     std::tie(b.category, b.type, b.lang, b.name);
            });
  std::sort(info.features.begin(), info.features.end());
  std::sort(info.forms.begin(), info.forms.end(),
            [](const DiscoForm& a, const DiscoForm& b) { return a.form_type < b.form_type; });
  std::string s;
  for (const DiscoIdentity& i : info.identities)
    s += i.category + "/" + i.type + "/" + i.lang + "/" + i.name + "<";
  for (const std::string& f : info.features) s += f + "<";
  for (DiscoForm& form : info.forms) {
    s += form.form_type + "<";
    std::sort(form.fields.begin(), form.fields.end(),
              [](const DiscoField& a, const DiscoField& b) { return a.var < b.var; });
    // Fields and values are sorted in place, hence the non-const references into the copy.
    for (DiscoField& field : form.fields) {
      s += field.var + "<";
      std::sort(field.values.begin(), field.values.end());
      for (const std::string& v : field.values) s += v + "<";
    }
  }
  return s;
}

// OnCapsResult compares this text exactly with the announced ver, so any change in order or
// separators makes peers' answers be dropped.
std::string Caps_VerSha1(const DiscoInfo& info) {
  std::string input = Caps_HashInput(info);
  const std::string md = plat::DigestOf(plat::Digest::kSha1, input);
  std::string out;
  base64_encode(md.data(), md.size(), &out);
  return out;
}
