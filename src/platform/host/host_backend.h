// The host backend: the program's implementation of the platform seam.
// The interface context is the main thread; the worker context, the network
// thread and the resolver thread are its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "platform/common/backend.h"

namespace plat_host {

class HostBackend : public plat::Backend {
 public:
  HostBackend();
  ~HostBackend() override;

  // Starts the worker, network and resolver threads.
  void Start();
  // Stops them (pending worker calls are dropped, sockets closed).
  void Stop();

  uint64_t NowTicks() override;
  void WakeMainLoop() override;
  void RunInWorker(std::function<void()> fn) override;
  bool InWorker() override;
  bool HoldPost(plat::Message& msg) override;
  void Lock() override;
  void Unlock() override;

  int SocketCreate() override;
  int SocketConnect(int sock, uint32_t ip, uint16_t port_net) override;
  int SocketRecv(int sock, void* buf, int len) override;
  int SocketSend(int sock, const void* buf, int len) override;
  int SocketLastError() override;
  void SocketClearError() override;
  void SocketShutdown(int sock) override;
  void SocketClose(int sock) override;
  int AsyncResolve(const char* host, std::optional<std::vector<uint32_t>>* result,
                   int* req_id) override;
  int AsyncResolveSrv(const char* name, std::optional<std::vector<plat::SrvTarget>>* result,
                      int* req_id) override;
  void RestartLink() override;
  int SocketStartTls(int sock, const std::string& domain, const std::string& pin) override;
  void SocketTlsAcceptUntrusted(int sock) override;
  std::string SocketTlsFingerprint(int sock) override;
  std::string SocketTlsChannelBinding(int sock, const std::string& type) override;
  int SocketTlsError(int sock, std::string* detail) override;

  plat::DateTime GetDateTime() override;
  std::string PhoneInfo(int item) override;
  void SetVibraPower(int power) override;
  void SendIpc(const char* receiver, const char* sender, int subcode) override;
  int IsPhoneBusy() override;
  void SetIdleIcon(const std::string& host_path) override;
  bool IdleScreenShown() override;
  bool UserAway() override;
  bool IsKeypadUnlocked() override;
  void LockKeypad() override;
  void SetTaskName(const std::u16string& name) override;

  void BeginFrame() override;
  void EndFrame() override;
  void RasterRect(int x1, int y1, int x2, int y2, plat::Color frame, plat::Color fill) override;
  void RasterText(const std::u16string& text, int x1, int y1, int x2, int y2, int font,
                  int attrs, plat::Color color, std::optional<plat::Color> bg) override;
  void RasterPicture(int x, int y, const std::string& host_path) override;
  bool PictureSize(const std::string& host_path, int* w, int* h) override;
  int FontHeight(int font) override;
  int CharWidth(char16_t ch, int font) override;

  void PlayFile(const std::string& host_path, int volume) override;
  void OpenWithProgram(const std::string& host_path) override;

  // ---- host side
  int VibraPower() const { return vibra_; }
  const std::string& IdleIcon() const { return idle_icon_; }
  const std::u16string& TaskName() const { return task_name_; }
  // A key press clears the keypad lock (the emulator has no unlock chord).
  void UnlockKeypad() { keypad_locked_ = false; }
  void SetExeDir(const std::string& d) { exe_dir_ = d; }
  // Waits up to ms milliseconds for a wake-up; clears the wake flag.
  void WaitForWake(int ms);

 private:
  std::chrono::steady_clock::time_point start_;
  std::atomic<int> vibra_{0};
  std::string idle_icon_;
  std::u16string task_name_;
  bool keypad_locked_ = false;
  std::string exe_dir_;
};

// Wakes the main loop (any thread, also while no backend object exists).
void WakeMain();
// The main loop has woken and is about to look at what is due: the next
// WakeMain notifies again. Call before delivering messages.
void ClearWake();
// Called by WakeMain in addition to the wake flag (the window's event
// queue); nullptr for none.
void SetWakeHook(void (*hook)());

// The backend the program runs on (set by the program's start).
HostBackend* Current();
void SetCurrent(HostBackend* b);

}  // namespace plat_host
