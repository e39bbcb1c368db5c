// The system and interface services that go straight to the backend.
#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

// Forwards the application's system calls to whichever backend CurrentBackend() returns at that
// moment; no state is kept here. Calls that take pointers or callbacks mostly check them first, so
// a bad argument is answered here and never reaches the backend. The vibration and idle icon
// setters also update the status state held in internal and then request a redraw, so the picture
// on screen follows the device.
void RunInWorker(std::function<void()> fn) {
  // An empty function is dropped here, since calling one in the worker would throw
  // std::bad_function_call.
  if (fn) CurrentBackend().RunInWorker(std::move(fn));
}
void LockSched() { CurrentBackend().Lock(); }
void UnlockSched() { CurrentBackend().Unlock(); }
bool InWorkerContext() { return CurrentBackend().InWorker(); }

int SocketCreate() { return CurrentBackend().SocketCreate(); }
int SocketConnect(int sock, uint32_t ip, uint16_t port_net) {
  return CurrentBackend().SocketConnect(sock, ip, port_net);
}
int SocketRecv(int sock, void* buf, int len) {
  // A length of 0 is refused as well, unlike in SocketSend. This -1 leaves SocketLastError as it
  // was, because the backend is not asked.
  if (!buf || len <= 0) return -1;
  return CurrentBackend().SocketRecv(sock, buf, len);
}
int SocketSend(int sock, const void* buf, int len) {
  if (!buf || len < 0) return -1;
  return CurrentBackend().SocketSend(sock, buf, len);
}
int SocketLastError() { return CurrentBackend().SocketLastError(); }
void SocketClearError() { CurrentBackend().SocketClearError(); }
void SocketShutdown(int sock) { CurrentBackend().SocketShutdown(sock); }
void SocketClose(int sock) { CurrentBackend().SocketClose(sock); }

int AsyncResolve(const char* host, std::optional<std::vector<uint32_t>>* result, int* req_id) {
  // -1 is neither 0 nor 201/214, so callers take the error path: *result stays untouched and no
  // ENIP_DNR_DONE is owed.
  if (!host || !result || !req_id) return -1;
  return CurrentBackend().AsyncResolve(host, result, req_id);
}

int AsyncResolveSrv(const char* name, std::optional<std::vector<SrvTarget>>* result,
                    int* req_id) {
  if (!name || !result || !req_id) return -1;
  return CurrentBackend().AsyncResolveSrv(name, result, req_id);
}

void RestartLink() { CurrentBackend().RestartLink(); }

int SocketStartTls(int sock, const std::string& domain, const std::string& pinned_sha256) {
  return CurrentBackend().SocketStartTls(sock, domain, pinned_sha256);
}
void SocketTlsAcceptUntrusted(int sock) { CurrentBackend().SocketTlsAcceptUntrusted(sock); }
std::string SocketTlsFingerprint(int sock) { return CurrentBackend().SocketTlsFingerprint(sock); }
int SocketTlsError(int sock, std::string* detail) {
  return CurrentBackend().SocketTlsError(sock, detail);
}
std::string SocketTlsChannelBinding(int sock, const std::string& type) {
  return CurrentBackend().SocketTlsChannelBinding(sock, type);
}

DateTime GetDateTime() { return CurrentBackend().GetDateTime(); }
std::string GetPhoneInfo(int item) { return CurrentBackend().PhoneInfo(item); }
int IsRightPlatform() { return 1; }

void SetVibraPower(int power) {
  CurrentBackend().SetVibraPower(power);
  // The status gets the new power before the redraw is requested, so that drawing can't show the
  // old one.
  internal::SetStatusVibra(power);
  internal::RequestRedraw();
}

void SendIpc(const char* receiver, const char* sender, int subcode) {
  CurrentBackend().SendIpc(receiver ? receiver : "", sender ? sender : "", subcode);
}

int IsPhoneBusy() { return CurrentBackend().IsPhoneBusy(); }

void SetIdleIcon(const std::string& picture_path) {
  internal::SetStatusIdleIcon(picture_path);
  // The status keeps the phone path while the backend gets a host path. HostPathOf gives "" for a
  // refused path, so the backend then sees the same value as for a cleared icon.
  CurrentBackend().SetIdleIcon(picture_path.empty() ? "" : HostPathOf(picture_path.c_str()));
  internal::RequestRedraw();
}

bool IsUserAway() { return CurrentBackend().UserAway(); }
// Screen ids are positive, so 0 means none is open; the answer is then false without asking the
// backend.
bool IsIdleScreenOnTop() { return TopScreenId() != 0 && CurrentBackend().IdleScreenShown(); }

bool IsKeypadUnlocked() { return CurrentBackend().IsKeypadUnlocked(); }
void LockKeypad() { CurrentBackend().LockKeypad(); }

}  // namespace plat
