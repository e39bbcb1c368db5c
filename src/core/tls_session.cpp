// Encrypted connections for the session (see tls_session.h). A pin file
// holds one line, the certificate's SHA-256 fingerprint as the platform
// writes it ("AB:CD:..."). Cost: a pin is one small file read per
// connection.
#include "core/tls_session.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/connection.h"
#include "core/dispatch.h"
#include "core/domain_file_name.h"
#include "core/login.h"
#include "core/plaintext_consent.h"
#include "core/send_queue.h"
#include "core/session_control.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"


namespace {

bool direct = false;      // this connection speaks TLS from its first byte
int question_sock = -1;   // the socket the open certificate question is about
std::string damaged_pin;  // the damaged pin file this handshake met, or ""
std::string asked_removal;  // the pin file the open removal question is about

// A damaged pin file matches no certificate: the handshake is given a pin
// that no fingerprint has, so the platform refuses the certificate before
// any byte of the stream, and Failed names the file.
constexpr char kMatchesNothing[] = "0";

// The pin to hand to the platform's handshake for the server's domain.
std::string PinForHandshake() {
  std::string pin;
  PinRead r = Tls_ReadPin(SettingText(JABBER_SERVER), &pin);
  damaged_pin = r == PinRead::Damaged ? Tls_PinPath(SettingText(JABBER_SERVER)) : std::string();
  return r == PinRead::Damaged ? std::string(kMatchesNothing) : pin;
}

std::string Domain() { return SettingText(JABBER_SERVER); }

// The connection cannot be used: say why, close it. A refusal that another
// try would only repeat (a changed pin, another host's certificate, the
// user's no) waits for the user's reconnect key.
void Refuse(const char* text_1251, bool box, bool hold) {
  Session_SetTls(TLS_FAILED);
  Session_SetLogin(JS_ERROR);
  if (box) plat::ErrorBox(1, text_1251);
  logmsg_set_locked(text_1251);
  if (hold) Session_HoldReconnect(true);
  SMART_REDRAW();
  plat::RunInWorker([] { end_socket(); });
}

void Answer(int answer) {
  if (Session().tls != TLS_QUESTION || question_sock != Session().sock || Session().sock == -1) return;
  int s = Session().sock;
  if (answer != 0) {
    Refuse(A1251("Сертификат не принят"), false, true);
    return;
  }
  std::string fp = plat::SocketTlsFingerprint(s);
  if (!Tls_SavePin(Domain(), fp)) logmsg_append_locked(A1251("\nCan't save the certificate!"));
  Session_SetTls(TLS_HANDSHAKE);
  plat::RunInWorker([s] { plat::SocketTlsAcceptUntrusted(s); });
}

void Ask(int s) {
  std::string fp = plat::SocketTlsFingerprint(s);
  char text[256];
  std::snprintf(text, sizeof text, A1251("Сертификат сервера не проверен. SHA-256: %s. Доверять?"),
                fp.c_str());
  Session_SetTls(TLS_QUESTION);
  question_sock = s;
  logmsg_append_locked(A1251("\nTLS: untrusted certificate"));
  SMART_REDRAW();
  plat::YesNoBox(text, Answer);
}

void RemovalAnswer(int answer) {
  std::string path;
  path.swap(asked_removal);
  if (answer != 0 || path.empty()) return;
  unsigned err = 0;
  plat::FRemove(path.c_str(), &err);
  Do_Reconnect();  // with no pin now: the certificate question follows
}

void Failed(int s) {
  std::string detail;
  int err = plat::SocketTlsError(s, &detail);
  if (err == plat::TLS_ERR_PIN && !damaged_pin.empty()) {
    // The file is named, and the user may remove it.
    std::string text = std::string(A1251("Файл сертификата испорчен! Соединение отклонено.")) + "\n" +
                       damaged_pin;
    Refuse(text.c_str(), false, true);
    asked_removal = damaged_pin;
    std::string question = A1251("Файл сертификата испорчен: ") + damaged_pin + A1251(". Удалить его?");
    plat::YesNoBox(question.c_str(), RemovalAnswer);
  } else if (err == plat::TLS_ERR_PIN) {
    Refuse(A1251("Сертификат сервера изменился! Соединение отклонено."), true, true);
  } else if (err == plat::TLS_ERR_NAME) {
    Refuse(A1251("Сертификат выдан для другого сервера! Соединение отклонено."), true, true);
  } else {
    // A failed handshake may pass: the usual reconnect follows.
    std::string text = "TLS error!\n" + detail;
    Refuse(text.c_str(), false, false);
  }
}

bool OnProceed(XMLNode*) {
  if (Session().tls != TLS_ASKED) return false;
  Session_SetTls(TLS_HANDSHAKE);
  std::string pin = PinForHandshake();
  std::string domain = Domain();
  plat::RunInWorker([pin, domain] {
    // Nothing received before the handshake may count as received inside it.
    Connection_DropPending();
    if (plat::SocketStartTls(Session().sock, domain, pin) != 0) {
      plat::PostMessage(plat::NETWORK_EVENT, plat::ENIP_TLS_FAILED, Session().sock);
    }
  });
  return false;
}

}  // namespace

std::string Tls_PinPath(const std::string& domain) {
  return std::string(TLS_PIN_FOLDER) + DomainFileName(domain) + ".sha256";
}

PinRead Tls_ReadPin(const std::string& domain, std::string* pin) {
  pin->clear();
  std::string path = Tls_PinPath(domain);
  unsigned err = 0;
  int fd = plat::FOpen(path.c_str(), plat::A_ReadOnly | plat::A_BIN, plat::P_READ, &err);
  if (fd < 0) return err == plat::FERR_NOT_FOUND ? PinRead::None : PinRead::Damaged;
  char buf[256];
  int n = plat::FRead(fd, buf, sizeof buf, &err);
  plat::FClose(fd, &err);
  // One line: 32 bytes in hex, with or without ':' between them.
  std::string line(buf, n > 0 ? static_cast<size_t>(n) : 0);
  line = line.substr(0, line.find_first_of("\r\n"));
  size_t digits = 0;
  for (char c : line) {
    if (std::isxdigit(static_cast<unsigned char>(c))) ++digits;
    else if (c != ':') return PinRead::Damaged;
  }
  if (digits != 64 || n >= static_cast<int>(sizeof buf)) return PinRead::Damaged;
  *pin = line;
  return PinRead::Good;
}

std::optional<std::string> Tls_LoadPin(const std::string& domain) {
  std::string pin;
  if (Tls_ReadPin(domain, &pin) != PinRead::Good) return std::nullopt;
  return pin;
}

bool Tls_SavePin(const std::string& domain, const std::string& fingerprint) {
  if (fingerprint.empty()) return false;
  unsigned err = 0;
  if (!plat::FExists(TLS_PIN_FOLDER)) plat::MkDir(TLS_PIN_FOLDER, &err);
  std::string path = Tls_PinPath(domain);
  int fd = plat::FOpen(path.c_str(),
                       plat::A_ReadWrite | plat::A_Create | plat::A_Truncate | plat::A_BIN,
                       plat::P_READ | plat::P_WRITE, &err);
  if (fd < 0) return false;
  std::string line = fingerprint + "\n";
  int n = plat::FWrite(fd, line.data(), static_cast<unsigned>(line.size()), &err);
  plat::FClose(fd, &err);
  return n == static_cast<int>(line.size());
}

bool Tls_StartDirect(int s, TlsDirect how) {
  direct = false;
  if (how == TlsDirect::Never) return true;
  if (how == TlsDirect::ByPort && JABBER_PORT != TLS_DIRECT_PORT) return true;
  std::string pin = PinForHandshake();
  if (plat::SocketStartTls(s, Domain(), pin) != 0) return false;
  direct = true;
  Session_SetTls(TLS_HANDSHAKE);
  logmsg_append_locked(A1251("\nDirect TLS..."));
  return true;
}

bool Tls_Negotiate(bool offered) {
  if (!offered || Session().tls != TLS_NONE) return false;
  Session_SetTls(TLS_ASKED);
  plat::RunInWorker([] { SendAnswer("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"); });
  logmsg_append_locked(A1251("\nStartTLS..."));
  return true;
}

void Tls_OnFailure() {
  if (Session().tls != TLS_ASKED) return;
  Refuse(A1251("TLS error!\nrefused by the server"), false, false);
}

void Tls_OnSocketEvent(int code) {
  int s = Session().sock;
  if (code == plat::ENIP_TLS_DONE) {
    if (Session().tls != TLS_HANDSHAKE) return;
    Session_SetTls(TLS_ON);
    Session_SetEncrypted(true);
    // Reached over TLS once: never again without it.
    Consent_NoteTls(Domain());
    logmsg_append_locked(A1251("\nTLS:  +"));
    SMART_REDRAW();
    // STARTTLS: a new stream inside the channel. Direct TLS: the connected
    // event follows and sends the first header.
    if (!direct) plat::RunInWorker([] { Send_Welcome_Packet_SASL(); });
  } else if (code == plat::ENIP_TLS_UNTRUSTED) {
    if (Session().tls == TLS_HANDSHAKE) Ask(s);
  } else if (code == plat::ENIP_TLS_FAILED) {
    if (Session().tls == TLS_HANDSHAKE) Failed(s);
  }
}

void Tls_OnClose() {
  Session_SetEncrypted(false);
  Session_SetTls(TLS_NONE);
  direct = false;
  question_sock = -1;
  Consent_OnClose();
}

void Tls_Register() { Dispatch_OnElement("proceed", OnProceed); }

void Tls_Reset() {
  Tls_OnClose();
  Consent_Reset();
  damaged_pin.clear();
  asked_removal.clear();
}
