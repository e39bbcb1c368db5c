// Encrypted connections for the session: STARTTLS on the stream with
// version 1.0, direct TLS to port 5223, the question about a certificate
// that does not verify, and the pinned certificates on the drive (one file
// per domain). The TLS itself is the platform's socket service; this module
// decides when to ask for it and what its events mean. Interface context,
// except where a function says worker context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/session_state.h"

// The long-standing port of TLS from the first byte.
constexpr uint32_t TLS_DIRECT_PORT = 5223;

// Where the switch stands (Session().tls, TLS_*) and whether the bytes travel
// inside TLS (Session().encrypted) are in the session record.

// The folder of the pinned certificates, and one domain's file in it: the
// domain in lower case with every byte outside [a-z0-9-.] (and a leading
// '.') written as %XX, or a hash of it when that would be too long.
constexpr char TLS_PIN_FOLDER[] = "4:\\ZBin\\Tavik\\certs\\";
std::string Tls_PinPath(const std::string& domain);
// The domain's pin file: none, a good pin (one line, 32 bytes in hex with
// or without ':'), or damaged (anything else, or a file that cannot be
// read). A damaged file is refused at the handshake, by name, and the
// refusal asks whether to remove it.
enum class PinRead { None, Good, Damaged };
PinRead Tls_ReadPin(const std::string& domain, std::string* pin);
// The fingerprint pinned for the domain, if any good one.
std::optional<std::string> Tls_LoadPin(const std::string& domain);
bool Tls_SavePin(const std::string& domain, const std::string& fingerprint);

// Worker context, on a new socket before its connect: direct TLS when the
// port is TLS_DIRECT_PORT. False when the platform refuses it.
// ByPort: when the port setting is TLS_DIRECT_PORT; Always: a target that
// DNS names for TLS from the first byte; Never: one named for STARTTLS.
enum class TlsDirect : uint8_t { ByPort, Always, Never };
bool Tls_StartDirect(int sock, TlsDirect how = TlsDirect::ByPort);

// The features steps: with STARTTLS offered on a plain stream, asks for it
// and returns true (nothing else is negotiated on this stream).
bool Tls_Negotiate(bool offered);

// A <failure/> of the TLS namespace while STARTTLS was asked.
void Tls_OnFailure();

// ENIP_TLS_DONE, ENIP_TLS_UNTRUSTED and ENIP_TLS_FAILED of the session's socket.
void Tls_OnSocketEvent(int code);

// The connection is gone (ENIP_CLOSE_DONE) or starts again.
void Tls_OnClose();

void Tls_Register();  // the "proceed" row
void Tls_Reset();     // tests
