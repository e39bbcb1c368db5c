// SCRAM-SHA-1 and SCRAM-SHA-256 (RFC 5802, RFC 7677) for the client, with
// or without channel binding (the -PLUS mechanisms), as functions of their
// inputs: the client-first message, the client-final message with its
// proof from the server-first message, and the check of the server's
// signature. Without binding the gs2 header is "n,,"; with it
// "p=TYPE,," and the binding data go into the final message's "c=".
// Any context; the cost is the salted password: `iterations` rounds of
// HMAC over the password (bounded by SCRAM_MAX_ITERATIONS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class ScramHash { kSha1, kSha256 };

// The mechanism's name on the wire: "SCRAM-SHA-1", "SCRAM-SHA-256", or
// with plus "SCRAM-SHA-1-PLUS", "SCRAM-SHA-256-PLUS".
const char* Scram_MechanismName(ScramHash hash, bool plus = false);

// More rounds than this are refused: a server could otherwise make the
// client compute for minutes.
constexpr uint32_t SCRAM_MAX_ITERATIONS = 600000;

struct ScramState {
  ScramHash hash = ScramHash::kSha256;
  std::string client_nonce;
  std::string client_first_bare;  // "n=NAME,r=NONCE"
  std::string gs2_header = "n,,"; // or "p=TYPE,,"
  std::string binding_data;       // raw channel binding bytes, with "p="
  std::string server_signature;   // expected, raw bytes; set by the final step
};

// The name as the messages carry it: "=" and "," written as "=3D" and "=2C".
std::string Scram_EscapeName(std::string_view user);

// A fresh client nonce: 24 printable characters (base64 of 18 bytes from the
// crypto library's random source; no ",").
std::string Scram_MakeNonce();

// Starts an exchange: fills *st and returns the client-first message
// "n,,n=NAME,r=NONCE", or with a binding type (such as "tls-exporter")
// "p=TYPE,,n=NAME,r=NONCE", the data kept for the final message.
std::string Scram_ClientFirst(ScramState* st, ScramHash hash, std::string_view user,
                              std::string_view nonce, std::string_view binding_type = {},
                              std::string_view binding_data = {});

// Reads the server-first message ("r=NONCE,s=SALT,i=COUNT"; the nonce must
// extend the client's) and returns the client-final message
// "c=BINDING,r=NONCE,p=PROOF" (BINDING is "biws", base64 of "n,,", without
// channel binding; else base64 of the gs2 header and the data); keeps the expected server signature in *st.
// Empty, with *error set, when the message is malformed or unacceptable.
std::optional<std::string> Scram_ClientFinal(ScramState* st, std::string_view server_first,
                                             std::string_view password, std::string* error);

// Checks the server-final message "v=SIGNATURE" against *st; false with
// *error set for another signature, a malformed message or the server's
// "e=" error (named in *error).
bool Scram_VerifyServerFinal(const ScramState& st, std::string_view server_final,
                             std::string* error);
