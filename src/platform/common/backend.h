// The seam between the shared platform code (common/) and a backend (sim/
// or host/). The shared code keeps the message queue, the timers, the
// screen stack with menus, dialogs and boxes, the display list, 16-bit
// texts and the drive files; a backend supplies time, the worker context,
// the lock, sockets, the resolver, pixels, fonts, sound and the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {

class Backend {
 public:
  virtual ~Backend() = default;

  // Time in ticks (216 per second) since the backend started.
  virtual uint64_t NowTicks() = 0;
  // Something is due in the interface context (a posted message, a timer
  // change, a redraw request): wake the main loop. Any thread.
  virtual void WakeMainLoop() = 0;

  // Contexts and lock
  virtual void RunInWorker(std::function<void()> fn) = 0;
  virtual bool InWorker() = 0;
  // A message posted on this thread may be kept and handed over later with
  // others (in posting order, one queue lock and one wake-up for all):
  // true when the backend took it. By default every post goes at once.
  virtual bool HoldPost(Message&) { return false; }
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  // Sockets and resolver (see platform.h for the results)
  virtual int SocketCreate() = 0;
  virtual int SocketConnect(int sock, uint32_t ip, uint16_t port_net) = 0;
  virtual int SocketRecv(int sock, void* buf, int len) = 0;
  virtual int SocketSend(int sock, const void* buf, int len) = 0;
  virtual int SocketLastError() = 0;
  virtual void SocketClearError() = 0;
  virtual void SocketShutdown(int sock) = 0;
  virtual void SocketClose(int sock) = 0;
  virtual int AsyncResolve(const char* host,
                           std::optional<std::vector<uint32_t>>* result,
                           int* req_id) = 0;
  // SRV records (see platform.h); a backend without them answers none.
  virtual int AsyncResolveSrv(const char*, std::optional<std::vector<plat::SrvTarget>>* result,
                              int* req_id) {
    *result = std::nullopt;
    *req_id = 0;
    return 0;
  }
  virtual void RestartLink() = 0;
  // TLS on a socket (see platform.h); a backend without it refuses.
  virtual int SocketStartTls(int, const std::string&, const std::string&) { return -1; }
  virtual void SocketTlsAcceptUntrusted(int) {}
  virtual std::string SocketTlsFingerprint(int) { return ""; }
  virtual int SocketTlsError(int, std::string* detail) {
    if (detail) detail->clear();
    return TLS_ERR_HANDSHAKE;
  }
  virtual std::string SocketTlsChannelBinding(int, const std::string&) { return ""; }

  // Clock and phone
  virtual DateTime GetDateTime() = 0;
  virtual std::string PhoneInfo(int item) = 0;
  virtual void SetVibraPower(int power) = 0;
  virtual void SendIpc(const char* receiver, const char* sender, int subcode) = 0;
  virtual int IsPhoneBusy() = 0;
  virtual void SetIdleIcon(const std::string& host_path) = 0;
  // Whether the status icon is on view (the phone's idle screen on top).
  virtual bool IdleScreenShown() { return true; }
  // The user left the application's screens (see plat::IsUserAway).
  virtual bool UserAway() { return false; }
  virtual bool IsKeypadUnlocked() = 0;
  virtual void LockKeypad() = 0;
  virtual void SetTaskName(const std::u16string& name) = 0;

  // Pixels and fonts. Frames are drawn between BeginFrame and EndFrame.
  virtual void BeginFrame() = 0;
  virtual void EndFrame() = 0;
  virtual void RasterRect(int x1, int y1, int x2, int y2, Color frame, Color fill) = 0;
  virtual void RasterText(const std::u16string& text, int x1, int y1, int x2, int y2,
                          int font, int attrs, Color color, std::optional<Color> bg) = 0;
  virtual void RasterPicture(int x, int y, const std::string& host_path) = 0;
  virtual bool PictureSize(const std::string& host_path, int* w, int* h) = 0;
  virtual int FontHeight(int font) = 0;
  virtual int CharWidth(char16_t ch, int font) = 0;

  // Sound and outside programs (host paths)
  virtual void PlayFile(const std::string& host_path, int volume) = 0;
  virtual void OpenWithProgram(const std::string& host_path) = 0;
};

// The backend in use; set once at start (sim::Reset or the host main).
Backend& CurrentBackend();
void SetBackend(Backend* b);

// ---- what a backend's main loop drives (interface context)

// Delivers posted messages to the main task; returns how many.
int DeliverPendingMessages();
// The same, ending early once out_of_time() says so after a message (the
// rest waits for the next call); before(msg), when given, runs before each
// message is handed to the task.
int DeliverPendingMessages(const std::function<bool()>& out_of_time,
                           const std::function<void(const Message&)>& before = nullptr);
// Queues messages in their order under one lock, with one wake-up.
void PostHeldMessages(std::vector<Message>* msgs);
// Fires due timers in due order; returns how many fired.
int FireDueTimers();
// Tick at which the next timer is due, or none.
std::optional<uint64_t> NextTimerDue();
// A key event for the top screen, menu, dialog or box.
void DeliverKey(const KeyEvent& ev);
// Text typed into the focused input field, inserted at the cursor up to the
// field's maximum length; U+0008 deletes the character before the cursor
// (the host sends it for Backspace).
void TypeText(const std::u16string& text);
// Redraw pending (RedrawTop, a new or closed screen, ...)?
bool RedrawPending();
// Draws the top screen, the notices over it and the status bar: into the
// display list and through the backend's raster calls.
void RenderDisplay();
// Answers an open yes/no box; false when none is open.
bool AnswerTopYesNo(int answer);
// The main task has been closed (onclose ran): the program should end.
bool MainTaskEnded();

// ---- drives: phone paths map to ROOT/<drive digit>/<path>
void SetDriveRoot(const std::string& host_folder);
const std::string& DriveRoot();
// Drive `drive` (a letter) names host_folder instead of ROOT/<drive>: the
// program binds the folder of a settings file given by its host path.
void BindDriveFolder(char drive, const std::string& host_folder);

// Returns every piece of shared state to the start (tests, restarts).
void ResetCommon();

}  // namespace plat
