// SASL DIGEST-MD5 (RFC 2831 in its XMPP form) and base64.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

struct SASL_Auth_data_t {
  std::optional<std::string> nonce;
  std::optional<std::string> cnonce;
  std::optional<std::string> rspauth;
};
extern SASL_Auth_data_t SASL_Auth_data;

void Decode_Challenge(const char* challenge);
void Send_Login_Packet();
void Process_Auth_Answer(const char* challenge);
void Destroy_SASL_Ctx();
void mkhex(const unsigned char digest[16], char out[33]);
// Returns the length of the result, or -1.
int base64_encode(const void* data, size_t length, std::string* result);
// Returns the number of bytes written to output, or -1 on a malformed group.
int base64_decode(const char* text, std::string* output);
// Tests replace the client-nonce source (empty function: the secure one).
void SASL_SetNonceSource(std::function<std::string()> source);
