// Pieces of the digest login shared between its files and its tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t SASL_CNONCE_LEN = 19;

// A fresh client nonce from the cryptographic source.
std::string SASL_MakeSecureNonce();

// The 32 hex digits of the RFC 2831 digest with qop "auth" and nonce count
// 00000001: the response (a2_prefix "AUTHENTICATE") or the expected
// rspauth (a2_prefix empty).
std::string SASL_DigestHex(std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view nonce,
                           std::string_view cnonce, std::string_view a2_prefix,
                           std::string_view digest_uri);
