// SCRAM client steps over the crypto library's HMAC, digest and PBKDF2.
#include "core/scram.h"

#include <cstdlib>

#include "core/sasl.h"
#include "platform/crypto.h"

namespace {

// Any value other than kSha1 selects SHA-256, so a third ScramHash value would need its own case
// here.
plat::Digest Md(ScramHash h) {
  return h == ScramHash::kSha1 ? plat::Digest::kSha1 : plat::Digest::kSha256;
}

std::string Hmac(ScramHash h, std::string_view key, std::string_view data) {
  return plat::HmacOf(Md(h), key, data);
}

std::string Hash(ScramHash h, std::string_view data) { return plat::DigestOf(Md(h), data); }

std::string B64(std::string_view bytes) {
  std::string out;
  base64_encode(bytes.data(), bytes.size(), &out);
  return out;
}

// Strict base64: the whole text, in its one canonical form.
std::optional<std::string> UnB64(std::string_view text) {
  // The decoder takes a NUL-terminated string, which a view into the middle of a message is not;
  // hence the copy.
  std::string in(text);
  std::string out;
  // Encoding the decoded bytes again must give the input back. This also refuses text with an
  // embedded NUL, where the decoder sees only the front part.
  if (base64_decode(in.c_str(), &out) < 0 || B64(out) != in) return std::nullopt;
  return out;
}

// The value of the attribute at the front of *rest ("k=value," or
// "k=value" at the end), which must be named key; *rest moves past it.
std::optional<std::string_view> TakeAttr(std::string_view* rest, char key) {
  // The key has to match the very next attribute, so callers fix the order of the attributes by
  // the order of their calls. On a mismatch *rest stays where it was.
  if (rest->size() < 2 || (*rest)[0] != key || (*rest)[1] != '=') return std::nullopt;
  size_t comma = rest->find(',');
  // The value starts at index 2, so its length is the comma's index less 2: for "r=abc,s=xy" the
  // comma is at 5, the value is the 3 characters "abc" and *rest becomes "s=xy". A value may be
  // empty; callers check for that.
  std::string_view value = rest->substr(2, comma == std::string_view::npos ? comma : comma - 2);
  *rest = comma == std::string_view::npos ? std::string_view() : rest->substr(comma + 1);
  return value;
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

const char* Scram_MechanismName(ScramHash hash, bool plus) {
  if (hash == ScramHash::kSha1) return plus ? "SCRAM-SHA-1-PLUS" : "SCRAM-SHA-1";
  return plus ? "SCRAM-SHA-256-PLUS" : "SCRAM-SHA-256";
}

std::string Scram_EscapeName(std::string_view user) {
  std::string out;
  // One pass over the input, so the "=" of an escape just written is not escaped again: "a=b,c"
  // becomes "a=3Db=2Cc".
  for (char c : user) {
    if (c == '=')
      out += "=3D";
    else if (c == ',')
      out += "=2C";
    else
      out += c;
  }
  return out;
}

std::string Scram_MakeNonce() {
  unsigned char buf[18];
  plat::RandomBytes(buf, sizeof buf);
  return B64(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

// Clears *st first, so nothing of an earlier exchange survives; the views passed in must therefore
// not point into *st.
std::string Scram_ClientFirst(ScramState* st, ScramHash hash, std::string_view user,
                              std::string_view nonce, std::string_view binding_type,
                              std::string_view binding_data) {
  *st = ScramState{};
  st->hash = hash;
  st->client_nonce = nonce;
  // Kept without the gs2 header because the signed text in Scram_ClientFinal starts with this bare
  // form; the header is covered there through "c=".
  st->client_first_bare = "n=" + Scram_EscapeName(user) + ",r=" + std::string(nonce);
  if (!binding_type.empty()) {
    st->gs2_header = "p=" + std::string(binding_type) + ",,";
    st->binding_data = binding_data;
  }
  return st->gs2_header + st->client_first_bare;
}

std::optional<std::string> Scram_ClientFinal(ScramState* st, std::string_view server_first,
                                             std::string_view password, std::string* error) {
  // A step that fails below leaves the signature empty, and Scram_VerifyServerFinal refuses an
  // empty one.
  st->server_signature.clear();
  auto bad = [error](const char* why) -> std::optional<std::string> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::string_view rest = server_first;
  // A mandatory extension ("m=") is not known to us: the exchange ends.
  std::optional<std::string_view> nonce = TakeAttr(&rest, 'r');
  if (!nonce) return bad("server-first without nonce");
  // The server must add characters of its own: a nonce equal to ours is refused as well as one
  // with another beginning.
  if (nonce->size() <= st->client_nonce.size() ||
      nonce->substr(0, st->client_nonce.size()) != st->client_nonce)
    return bad("server nonce does not extend ours");
  std::optional<std::string_view> salt_b64 = TakeAttr(&rest, 's');
  std::optional<std::string> salt = salt_b64 ? UnB64(*salt_b64) : std::nullopt;
  if (!salt || salt->empty()) return bad("bad salt");
  std::optional<std::string_view> count = TakeAttr(&rest, 'i');
  // Digits only, since strtoul would also take a sign or leading spaces. At most 9 of them keeps
  // the value below 1000000000, which fits unsigned long and int before the range checks below.
  if (!count || count->empty() || count->size() > 9 ||
      count->find_first_not_of("0123456789") != std::string_view::npos)
    return bad("bad iteration count");
  unsigned long iterations = std::strtoul(std::string(*count).c_str(), nullptr, 10);
  if (iterations < 1) return bad("bad iteration count");
  if (iterations > SCRAM_MAX_ITERATIONS) return bad("iteration count too high");

  // This is the slow step, so every check of the message comes before it.
  std::string salted = plat::Pbkdf2(Md(st->hash), password, *salt, static_cast<int>(iterations));
  if (salted.empty()) return bad("key derivation failed");
  std::string_view salted_key(salted);

  std::string without_proof =
      "c=" + B64(st->gs2_header + st->binding_data) + ",r=" + std::string(*nonce);
  // The server's message goes in exactly as received, including anything after "i=" that was not
  // parsed; both sides must sign the same bytes.
  std::string auth_message =
      st->client_first_bare + "," + std::string(server_first) + "," + without_proof;
  std::string client_key = Hmac(st->hash, salted_key, "Client Key");
  std::string stored_key = Hash(st->hash, client_key);
  std::string client_signature = Hmac(st->hash, stored_key, auth_message);
  std::string proof = client_key;
  // Both strings are output of the same hash, 20 or 32 bytes, so the index fits both. The server
  // can undo the XOR with its own copy of the signature and hash the result to compare it with the
  // stored key.
  for (size_t i = 0; i < proof.size(); ++i) proof[i] ^= client_signature[i];
  std::string server_key = Hmac(st->hash, salted_key, "Server Key");
  st->server_signature = Hmac(st->hash, server_key, auth_message);
  // salted_key is a view of these bytes, so the wipe has to come after both keys are derived from
  // it.
  plat::Cleanse(salted.data(), salted.size());
  return without_proof + ",p=" + B64(proof);
}

bool Scram_VerifyServerFinal(const ScramState& st, std::string_view server_final,
                             std::string* error) {
  std::string_view rest = server_final;
  if (server_final.substr(0, 2) == "e=") {
    // The error text ends at the first comma: in "e=invalid-proof,x" the comma is at 15, which
    // leaves 13 characters.
    std::string_view e = rest.substr(2, rest.find(',') == std::string_view::npos
                                            ? std::string_view::npos
                                            : rest.find(',') - 2);
    if (error) *error = "server error: " + std::string(e);
    return false;
  }
  std::optional<std::string_view> v = TakeAttr(&rest, 'v');
  std::optional<std::string> sig = v ? UnB64(*v) : std::nullopt;
  if (!sig) return Fail(error, "bad server-final message");
  // Without a completed Scram_ClientFinal there is no expected signature and nothing can match.
  // The lengths are compared first, so SecretsEqual gets strings of equal size.
  if (st.server_signature.empty() || sig->size() != st.server_signature.size() ||
      !plat::SecretsEqual(*sig, st.server_signature))
    return Fail(error, "bad server signature");
  return true;
}
