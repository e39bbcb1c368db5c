// What the user allowed and what a server domain has shown, kept beside the
// certificate pins (TLS_PIN_FOLDER, one file per domain and kind, named as
// the pins are):
//   NAME.plain  "yes": the user allowed logging in without encryption;
//   NAME.tls    the domain has been reached over TLS (a verified or pinned
//               certificate): from then on it is never accepted without;
//   NAME.plus   the domain offered SCRAM's channel-binding mechanisms: a
//               later offer without them is a downgrade.
// And the question asked before a credential would leave unencrypted.
// Interface context.
#pragma once

#include <string>

// The file of one domain and kind ("plain", "tls", "plus").
std::string Consent_Path(const std::string& domain, const char* kind);

bool Consent_PlainAllowed(const std::string& domain);
bool Consent_AllowPlain(const std::string& domain);  // false when it cannot be saved
void Consent_ForgetPlain(const std::string& domain);
// A pin or a TLS marker exists.
bool Consent_SeenTls(const std::string& domain);
// The domain is up over TLS: the marker is written, a plaintext yes dropped.
void Consent_NoteTls(const std::string& domain);
bool Consent_SeenPlus(const std::string& domain);
void Consent_NotePlus(const std::string& domain);

// Where the login of an unencrypted connection stands.
enum class PlainStep {
  kGoOn,     // allowed: send the credentials now
  kAsked,    // the question is open; go_on runs after a yes
  kRefused,  // refused (the domain had TLS, or a no): the connection closes
};
// Before the first credential on an unencrypted connection to the
// configured server: a domain once seen with TLS is refused as a possible
// attack; a stored yes goes on; else the user is asked once (a yes is
// kept, a no closes the connection and holds the reconnect). go_on runs in
// the interface context, only if the connection is still the one asked
// about.
PlainStep Consent_BeforePlainLogin(void (*go_on)());

// The configured server's domain has been reached over TLS: the
// connection is refused as a possible attack (true), as in
// Consent_BeforePlainLogin.
bool Consent_RefuseIfSeenTls();

// The question is open about the current connection.
bool Consent_QuestionOpen();

// The login cannot go on for a reason another try would repeat: the error
// box and the status text say why, the connection closes, the reconnect
// waits for the user's key.
void Consent_RefuseHeld(const std::string& text_1251);

void Consent_OnClose();  // the connection is gone
void Consent_Reset();    // tests
