// The verification string of an entity-capabilities element: the SHA-1 of
// the identities, features and extended forms of a disco#info answer, in
// base64. Any context; linear in the answer plus the sorting.
#pragma once

#include <string>
#include <vector>

struct XMLNode;

struct DiscoIdentity {
  std::string category, type, lang, name;
};

struct DiscoField {
  std::string var;
  std::vector<std::string> values;
};

struct DiscoForm {
  std::string form_type;  // the FORM_TYPE field's value
  std::vector<DiscoField> fields;  // FORM_TYPE left out
};

struct DiscoInfo {
  std::vector<DiscoIdentity> identities;
  std::vector<std::string> features;
  std::vector<DiscoForm> forms;
};

// Reads the children of a disco#info query element. Forms without a hidden
// FORM_TYPE field are left out, as the hash leaves them out.
DiscoInfo Caps_ReadDiscoInfo(const XMLNode* query);
// The text that is hashed ("category/type/lang/name<...feature<...").
std::string Caps_HashInput(const DiscoInfo& info);
// base64 of the SHA-1 of Caps_HashInput.
std::string Caps_VerSha1(const DiscoInfo& info);
