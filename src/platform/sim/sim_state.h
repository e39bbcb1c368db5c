// The sim backend's state, shared by its source files.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/common/backend.h"
#include "platform/sim/sim.h"

namespace sim {

struct SockState {
  SockScript script;
  std::string inbox;    // bytes the server sent, not yet read
  std::string written;  // bytes the client wrote
  long limit = -1;      // bytes the socket still takes; -1 unlimited
  int send_error = 0;
  uint32_t ip = 0;
  uint16_t port = 0;
  bool connecting = false, connected = false, peer_closed = false;
  bool shut = false, closed = false;
  // TLS
  TlsInfo tls;
  bool tls_held = false;     // started and not up: nothing flows
  bool tls_failed = false;
  bool connect_owed = false; // direct TLS: ENIP_SOCK_CONNECTED after it
  bool send_owed = false;    // a send was held: ENIP_BUFFER_FREE after it
  int tls_error = 0;
  std::string tls_detail, fingerprint;
  std::map<std::string, std::string> bindings;  // channel binding data by type
};

struct State {
  uint64_t now = 0;
  std::deque<std::function<void()>> worker;
  bool in_worker = false;
  bool lock_held = false;
  int lock_count = 0;

  SockScript next_socket;
  std::map<int, SockState> sockets;
  int next_handle = 1;
  int last_socket = -1;
  int last_error = 0;

  DnrScript dnr;
  std::map<int, std::string> pending_dnr;  // request id -> host
  std::map<std::string, std::optional<std::vector<uint32_t>>> resolved;
  std::string last_host;
  int resolve_calls = 0;
  // SRV answers by name (answered at once), the names asked in order, and
  // addresses of single hosts that take precedence over the script.
  std::map<std::string, std::optional<std::vector<plat::SrvTarget>>> srv;
  std::vector<std::string> srv_asked;
  std::map<std::string, uint32_t> host_addresses;
  bool link_restarted = false;

  plat::DateTime date;
  int busy = 0;
  int vibra = 0;
  std::vector<std::pair<uint64_t, int>> vibra_log;
  std::vector<IpcRecord> ipc;
  bool keypad_locked = false;
  bool idle_screen_shown = true;
  bool user_away = false;
  std::u16string task_name;

  int glyph_width = 6;
  std::string root;
};

extern State g;

// The sound device (sim_sound.cpp).
void SoundPlay(const std::string& host_path);
void SoundReset();

// Forgets the box and sound records handed to tests (Reset).
void ClearRecords();

// The channel of a sim socket is up: what waited for it is posted.
void TlsChannelUp(int sock, SockState& s);

class SimBackend : public plat::Backend {
 public:
  uint64_t NowTicks() override;
  void WakeMainLoop() override;
  void RunInWorker(std::function<void()> fn) override;
  bool InWorker() override;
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
  int SocketTlsError(int sock, std::string* detail) override;
  std::string SocketTlsChannelBinding(int sock, const std::string& type) override;
  plat::DateTime GetDateTime() override;
  std::string PhoneInfo(int item) override;
  void SetVibraPower(int power) override;
  void SendIpc(const char* receiver, const char* sender, int subcode) override;
  int IsPhoneBusy() override;
  void SetIdleIcon(const std::string& host_path) override;
  bool IdleScreenShown() override;
  bool UserAway() override { return g.user_away; }
  bool IsKeypadUnlocked() override;
  void LockKeypad() override;
  void SetTaskName(const std::u16string& name) override;
  void BeginFrame() override;
  void EndFrame() override;
  void RasterRect(int x1, int y1, int x2, int y2, plat::Color frame, plat::Color fill) override;
  void RasterText(const std::u16string& text, int x1, int y1, int x2, int y2, int font, int attrs,
                  plat::Color color, std::optional<plat::Color> bg) override;
  void RasterPicture(int x, int y, const std::string& host_path) override;
  bool PictureSize(const std::string& host_path, int* w, int* h) override;
  int FontHeight(int font) override;
  int CharWidth(char16_t ch, int font) override;
  void PlayFile(const std::string& host_path, int volume) override;
  void OpenWithProgram(const std::string& host_path) override;
};

}  // namespace sim
