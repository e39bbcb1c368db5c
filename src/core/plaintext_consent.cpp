// The plaintext answers and the domain markers (see plaintext_consent.h).
// Each is one small file read at most once per connection.
#include "core/plaintext_consent.h"

#include <string>

#include "core/domain_file_name.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "core/tls_session.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"


namespace {

// Decides whether a login may go on over a connection without encryption, using small marker files
// per domain and, where they do not settle it, a yes/no box. Consent_BeforePlainLogin looks for
// earlier TLS first, then for a stored yes; otherwise it parks the caller's next step in pending
// and the socket in asked_sock, and Answer later runs or drops that step. Consent_OnClose cancels
// the parked step, so a late answer cannot act on another connection. Noting TLS for a domain also
// deletes its stored yes.
int asked_sock = -1;         // the socket the open question is about
void (*pending)() = nullptr;  // what a yes goes on with
bool box_open = false;        // the question is on the screen

// A missing, unreadable or empty file gives an empty string, which matches no marker word, so it
// counts as not set.
std::string ReadSmall(const std::string& path) {
  unsigned err = 0;
  int fd = plat::FOpen(path.c_str(), plat::A_ReadOnly | plat::A_BIN, plat::P_READ, &err);
  if (fd < 0) return "";
  char buf[64];
  int n = plat::FRead(fd, buf, sizeof buf, &err);
  plat::FClose(fd, &err);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

bool WriteSmall(const std::string& path, const std::string& text) {
  unsigned err = 0;
  if (!plat::FExists(TLS_PIN_FOLDER)) plat::MkDir(TLS_PIN_FOLDER, &err);
  int fd = plat::FOpen(path.c_str(),
                       plat::A_ReadWrite | plat::A_Create | plat::A_Truncate | plat::A_BIN,
                       plat::P_READ | plat::P_WRITE, &err);
  if (fd < 0) return false;
  int n = text.empty() ? 0 : plat::FWrite(fd, text.data(), static_cast<unsigned>(text.size()), &err);
  plat::FClose(fd, &err);
  // A short write counts as a failure, as does a file that cannot be opened.
  return n == static_cast<int>(text.size());
}

// The word must fill the whole first line: for "yes", both "yes" and "yes\n" match, while
// "yesterday" does not, since its fourth character is neither the end nor a newline.
bool Says(const std::string& path, const char* word) {
  std::string t = ReadSmall(path);
  std::string w(word);
  return t.compare(0, w.size(), w) == 0 && (t.size() == w.size() || t[w.size()] == '\n');
}

std::string Domain() { return SettingText(JABBER_SERVER); }

// The login cannot go on: say why, close, and wait for the user's key.
void Refuse(const std::string& text_1251, bool box) {
  Session_SetLogin(JS_ERROR);
  if (box) plat::ErrorBox(1, text_1251.c_str());
  logmsg_set_locked(text_1251.c_str());
  // The hold is set before the close is queued, so it is already in place when the socket goes.
  Session_HoldReconnect(true);
  SMART_REDRAW();
  plat::RunInWorker([] { end_socket(); });
}

void Answer(int answer) {
  box_open = false;
  void (*go_on)() = pending;
  pending = nullptr;
  // The test for -1 is needed because a cleared asked_sock equals the socket value of a closed
  // connection.
  if (asked_sock != Session().sock || Session().sock == -1 || !go_on) return;
  asked_sock = -1;
  // The box reports yes as 0; any other answer refuses.
  if (answer != 0) {
    Refuse(A1251("Вход отменён: сервер ") + Domain() +
               A1251(" не предлагает шифрования.\nЗелёная клавиша: войти снова"),
           false);
    return;
  }
  // A failed save does not stop this login, but the question comes back on a later connection.
  if (!Consent_AllowPlain(Domain())) logmsg_append_locked(A1251("\nCan't save the answer!"));
  Session_SetPlaintext(true);
  go_on();
}

}  // namespace

std::string Consent_Path(const std::string& domain, const char* kind) {
  return std::string(TLS_PIN_FOLDER) + DomainFileName(domain) + "." + kind;
}

bool Consent_PlainAllowed(const std::string& domain) {
  return Says(Consent_Path(domain, "plain"), "yes");
}

bool Consent_AllowPlain(const std::string& domain) {
  return WriteSmall(Consent_Path(domain, "plain"), "yes\n");
}

void Consent_ForgetPlain(const std::string& domain) {
  unsigned err = 0;
  if (plat::FExists(Consent_Path(domain, "plain").c_str()))
    plat::FRemove(Consent_Path(domain, "plain").c_str(), &err);
}

bool Consent_SeenTls(const std::string& domain) {
  // A pin file, even a damaged one, was written for a TLS connection.
  std::string pin;
  return Says(Consent_Path(domain, "tls"), "tls") || Tls_ReadPin(domain, &pin) != PinRead::None;
}

void Consent_NoteTls(const std::string& domain) {
  // The marker is written only if it does not already read "tls", but the plaintext yes is dropped
  // every time.
  if (!Says(Consent_Path(domain, "tls"), "tls")) WriteSmall(Consent_Path(domain, "tls"), "tls\n");
  Consent_ForgetPlain(domain);
}

bool Consent_SeenPlus(const std::string& domain) {
  return Says(Consent_Path(domain, "plus"), "plus");
}

void Consent_NotePlus(const std::string& domain) {
  if (!Consent_SeenPlus(domain)) WriteSmall(Consent_Path(domain, "plus"), "plus\n");
}

bool Consent_QuestionOpen() {
  return pending != nullptr && asked_sock != -1 && asked_sock == Session().sock;
}

bool Consent_RefuseIfSeenTls() {
  const std::string domain = Domain();
  if (!Consent_SeenTls(domain)) return false;
  Refuse(A1251("Сервер ") + domain +
             A1251(" раньше соединялся с шифрованием, а теперь не предлагает его. "
                   "Возможна атака! Соединение отклонено."),
         true);
  return true;
}

void Consent_RefuseHeld(const std::string& text_1251) { Refuse(text_1251, true); }

PlainStep Consent_BeforePlainLogin(void (*go_on)()) {
  const std::string domain = Domain();
  // This runs before the stored yes is read, so a leftover yes cannot override earlier TLS.
  if (Consent_RefuseIfSeenTls()) return PlainStep::kRefused;
  if (Consent_PlainAllowed(domain)) {
    Session_SetPlaintext(true);
    return PlainStep::kGoOn;
  }
  asked_sock = Session().sock;
  pending = go_on;
  logmsg_append_locked(A1251("\nНет шифрования: ждём ответа"));
  SMART_REDRAW();
  // A question still open from a connection that has gone since is now
  // about this one.
  if (box_open) return PlainStep::kAsked;
  box_open = true;
  std::string text = A1251("Сервер ") + domain +
                     A1251(" не предлагает шифрования: пароль уйдёт в открытом виде. Продолжить?");
  plat::YesNoBox(text.c_str(), Answer);
  return PlainStep::kAsked;
}

// box_open stays as it is because the box may still be on the screen; the next question then
// reuses that box instead of opening a second one.
void Consent_OnClose() {
  Session_SetPlaintext(false);
  asked_sock = -1;
  pending = nullptr;
}

void Consent_Reset() {
  Consent_OnClose();
  box_open = false;
}
