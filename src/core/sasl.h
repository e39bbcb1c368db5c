// SASL: DIGEST-MD5 (RFC 2831 in its XMPP form), SCRAM-SHA-256 and
// SCRAM-SHA-1 (scram.h), PLAIN inside TLS; and base64.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct SASL_Auth_data_t {
  std::optional<std::string> nonce;
  std::optional<std::string> cnonce;
  std::optional<std::string> rspauth;
};
extern SASL_Auth_data_t SASL_Auth_data;

// The mechanism of the exchange under way (SASL_MECH_*).
constexpr uint8_t SASL_MECH_NONE = 0;
constexpr uint8_t SASL_MECH_DIGEST_MD5 = 1;
constexpr uint8_t SASL_MECH_SCRAM_SHA1 = 2;
constexpr uint8_t SASL_MECH_SCRAM_SHA256 = 3;
constexpr uint8_t SASL_MECH_PLAIN = 4;
constexpr uint8_t SASL_MECH_SCRAM_SHA1_PLUS = 5;    // with channel binding
constexpr uint8_t SASL_MECH_SCRAM_SHA256_PLUS = 6;  // with channel binding
extern std::atomic<uint8_t> SASL_Mechanism;  // set in the worker (SASL_Start), read by the interface
bool SASL_IsScram();
// The wire name of SASL_Mechanism ("" for none), and the channel binding
// type of the SCRAM exchange of this connection ("" without one).
const char* SASL_MechanismName();
std::string SASL_ChannelBindingType();

// Worker context: the auth request of a SCRAM mechanism (with the
// client-first message; JS_SASL_STARTED) or of PLAIN (with the name and the
// password; JS_SASL_ACK_SENT, the success is awaited). A PLUS mechanism
// binds the exchange to the channel: binding_type names the binding
// ("tls-exporter", "tls-server-end-point"), binding_data holds its bytes.
void SASL_Start(uint8_t mechanism, const std::string& binding_type = "",
                const std::string& binding_data = "");
// A SCRAM challenge: the server-first message in JS_SASL_STARTED (moves to
// JS_SASL_RESPONSE_SENT at once; the key derivation runs in the worker
// context, which then sends the client-final message), the server-final
// in JS_SASL_RESPONSE_SENT (checked, answered empty, JS_SASL_ACK_SENT). A
// message that does not do closes the connection.
void Scram_Process_Challenge(const char* text_b64);
// The success of a SCRAM exchange in JS_SASL_RESPONSE_SENT, with the
// server-final message: true when the server's signature is right; else
// the connection is closed, as for a wrong rspauth.
bool Scram_Process_Success(const char* text_b64);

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
