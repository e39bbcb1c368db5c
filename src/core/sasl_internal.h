// Pieces of the digest login shared between its files and its tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t SASL_CNONCE_LEN = 19;

// A fresh client nonce from the cryptographic source.
std::string SASL_MakeSecureNonce();

// The 32 hex digits of the digest response (a2_prefix "AUTHENTICATE") or of
// the expected rspauth (a2_prefix empty), RFC 2831 with an empty realm,
// qop "auth" and nonce count 00000001.
std::string SASL_DigestHex(std::string_view user, std::string_view password,
                           std::string_view server, std::string_view nonce,
                           std::string_view cnonce, std::string_view a2_prefix);
