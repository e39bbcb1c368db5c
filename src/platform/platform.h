// The phone firmware's services as the application sees them: system side
// (contexts, messages, lock, timers, sockets, resolver, files, clock, phone
// information, vibration, inter-program messages) and interface side
// (screens, drawing, 16-bit texts, menus, dialogs, boxes, sound).
//
// The application includes nothing else of the system. Two backends
// implement this interface: sim (tests; virtual time, scripted sockets,
// display list) and host (the program; SDL, BSD sockets, threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <optional>
#include <span>

#include "platform/wtext.h"

namespace plat {

// ---------------------------------------------------------------------------
// Messages to the main task

constexpr int SCREEN_CLOSED = 0x640E;
constexpr int NETWORK_EVENT = 0xDEAE;

constexpr int NET_LINK_UP = 128;
constexpr int NET_LINK_DOWN = 130;
constexpr int ENIP_BUFFER_FREE = 138;
constexpr int ENIP_BUFFER_FREE1 = 139;
constexpr int ENIP_DATA_READ = 140;
constexpr int ENIP_SOCK_CONNECTED = 141;
constexpr int ENIP_CLOSE_DONE = 142;
constexpr int ENIP_PEER_CLOSED = 143;
constexpr int ENIP_DNR_DONE = 148;

// Something the application posts to itself along with a message (the
// framed packet record). A message that carries a payload is told from an
// event code by the payload itself, never by the bits of a data word.
struct MessagePayload {
  virtual ~MessagePayload() = default;
};

struct Message {
  int kind = 0;
  intptr_t data0 = 0;
  intptr_t data1 = 0;
  std::unique_ptr<MessagePayload> payload;  // owned by the receiver
};

// The main task descriptor: one task per run.
struct TaskDesc {
  void (*oncreate)() = nullptr;
  int (*onmessage)(Message& msg) = nullptr;  // firmware interprets 0/1
  void (*onclose)() = nullptr;
};

// Creates the main task; oncreate runs in the interface context.
void CreateMainTask(const TaskDesc* desc);
// Marks the main task for closing; onclose follows after the current message.
void CloseMainTask();
// The task name shown by the firmware's task list (16-bit, at most 139).
void SetTaskName(const std::u16string& name);
// Posts a message to the main task, from either context; delivered in order.
void PostMessage(Message msg);
// Convenience for event codes.
void PostMessage(int kind, intptr_t data0, intptr_t data1);

// ---------------------------------------------------------------------------
// Contexts and the scheduler lock

// Queues fn for the worker context and returns at once. Queued calls run one
// at a time in the order queued, never in the interface context.
void RunInWorker(std::function<void()> fn);

// Mutual exclusion between the two contexts. Never nested.
void LockSched();
void UnlockSched();

class SchedLock {
 public:
  SchedLock() { LockSched(); }
  ~SchedLock() { UnlockSched(); }
  SchedLock(const SchedLock&) = delete;
  SchedLock& operator=(const SchedLock&) = delete;
};

// True while the calling code runs in the worker context.
bool InWorkerContext();

// ---------------------------------------------------------------------------
// Timers: one-shot, 216 ticks per second, callbacks in the interface context.

constexpr int TICKS_PER_SECOND = 216;

struct Timer {
  uint64_t token = 0;  // 0 = not running; owned by the backend
};

// Starts (or restarts, replacing the pending one) the timer.
void TimerStart(Timer* t, long ticks, void (*callback)(Timer*));
// Stops the timer; harmless on a stopped timer.
void TimerStop(Timer* t);
bool TimerRunning(const Timer* t);

// ---------------------------------------------------------------------------
// Network

constexpr int SOCK_ERR_WOULDBLOCK = 201;
constexpr int SOCK_ERR_WOULDBLOCK2 = 214;

// IPv4 addresses are in network byte order, as the firmware keeps them.
int SocketCreate();                                          // handle or -1
int SocketConnect(int sock, uint32_t ip, uint16_t port_net); // -1 refused now
int SocketRecv(int sock, void* buf, int len);  // bytes read; < 1 for none
int SocketSend(int sock, const void* buf, int len);  // bytes taken, or < 0
int SocketLastError();
void SocketClearError();
void SocketShutdown(int sock);  // both directions
void SocketClose(int sock);     // ENIP_CLOSE_DONE follows

// Name resolution. Returns 0 with *result filled (std::nullopt: no result;
// an empty list: a result without addresses), or 201/214 with *req_id set
// (ENIP_DNR_DONE with that id follows; asking again then answers at once),
// or another error code.
int AsyncResolve(const char* host, std::optional<std::vector<uint32_t>>* result,
                 int* req_id);
// A service record: where a service of a domain is offered (host and
// port), with its priority (lower first) and weight (RFC 2782).
struct SrvTarget {
  std::string host;  // without the final dot
  uint16_t port = 0;
  uint16_t priority = 0;
  uint16_t weight = 0;
};
// Looks up the SRV records of name (e.g. "_xmpp-client._tcp.example.org"),
// answered as AsyncResolve answers: 0 with *result (std::nullopt: none,
// or the look-up failed), or 201 with *req_id and ENIP_DNR_DONE with that
// id to follow; asking again then answers at once.
int AsyncResolveSrv(const char* name, std::optional<std::vector<SrvTarget>>* result,
                    int* req_id);
// Dotted decimal text to an IPv4 address (network order); 0 when malformed.
uint32_t StrToIp(const char* text);

// Packet-data link: NET_LINK_UP / NET_LINK_DOWN arrive as messages.
void RestartLink();

// A connect that was accepted but then failed (refused, unreachable, timed
// out) arrives as this event instead of ENIP_SOCK_CONNECTED; the socket is
// unusable and only waits for SocketClose.
constexpr int ENIP_SOCK_ERROR = 144;

// ---------------------------------------------------------------------------
// Encrypted connections: TLS 1.2 or newer in the socket service.
//
// SocketStartTls switches a socket to TLS; on a connected socket (STARTTLS)
// the handshake starts at once, on one whose connect is still under way
// (direct TLS) it starts as soon as the connect completes, and then
// ENIP_SOCK_CONNECTED comes only after the channel is accepted. The
// handshake runs in the background and ends with one event:
//   ENIP_TLS_DONE       the channel is up: the certificate verified against
//                       the system's trust store and names the domain, or
//                       it is the pinned one;
//   ENIP_TLS_UNTRUSTED  the certificate does not verify (unknown issuer,
//                       self-signed, expired): nothing flows until the
//                       application calls SocketTlsAcceptUntrusted (then
//                       ENIP_TLS_DONE follows) or closes the socket;
//   ENIP_TLS_FAILED     no channel (handshake failed, certificate for
//                       another name, a pin that does not match): close it.
// Until ENIP_TLS_DONE no byte of the application is read or written: sends
// fail with SOCK_ERR_WOULDBLOCK and are owed an ENIP_BUFFER_FREE after it.
// Afterwards reads and writes carry plain bytes and the socket events are
// the same as without TLS.
constexpr int ENIP_TLS_DONE = 150;
constexpr int ENIP_TLS_UNTRUSTED = 151;
constexpr int ENIP_TLS_FAILED = 152;

// Why a channel is not up (SocketTlsError).
constexpr int TLS_ERR_NONE = 0;
constexpr int TLS_ERR_HANDSHAKE = 1;  // protocol failure, version, reset
constexpr int TLS_ERR_NAME = 2;       // the certificate names another host
constexpr int TLS_ERR_PIN = 3;        // not the pinned certificate
constexpr int TLS_ERR_UNTRUSTED = 4;  // does not verify (ENIP_TLS_UNTRUSTED)

// domain: the name the certificate must carry (also sent as SNI);
// pinned_sha256: "" or the fingerprint of the one certificate to accept for
// it (in the form of SocketTlsFingerprint; colons and case do not matter).
// 0 when the switch is under way, -1 for an unknown or unsuitable socket.
int SocketStartTls(int sock, const std::string& domain, const std::string& pinned_sha256);
// After ENIP_TLS_UNTRUSTED: use the channel anyway (ENIP_TLS_DONE follows).
void SocketTlsAcceptUntrusted(int sock);
// SHA-256 of the peer's certificate (DER) as 32 upper-case hex pairs joined
// by ':'; "" before the handshake has shown one.
std::string SocketTlsFingerprint(int sock);
// TLS_ERR_* for the socket's channel; *detail (when given) gets the TLS
// library's short reason text, in English, or "".
int SocketTlsError(int sock, std::string* detail = nullptr);
// Channel binding data of the socket's channel once it is up, for SCRAM's
// PLUS mechanisms: type "tls-exporter" (TLS 1.3 only: 32 bytes exported
// with the label "EXPORTER-Channel-Binding" and no context) or
// "tls-server-end-point" (the hash of the server's certificate with the
// hash of its signature, SHA-256 for MD5 and SHA-1). Raw bytes; "" when the
// channel is not up or the type does not apply to it.
std::string SocketTlsChannelBinding(int sock, const std::string& type);

// ---------------------------------------------------------------------------
// Files, by drive-lettered phone paths such as "4:\ZBin\etc\Tavik.bcfg".

constexpr unsigned A_ReadOnly = 0;
constexpr unsigned A_ReadWrite = 2;
constexpr unsigned A_Append = 8;
constexpr unsigned A_Create = 0x100;
constexpr unsigned A_Truncate = 0x200;
constexpr unsigned A_BIN = 0x8000;
constexpr unsigned P_READ = 0x80;
constexpr unsigned P_WRITE = 0x100;

constexpr unsigned FERR_NOT_FOUND = 2;
constexpr unsigned FERR_ACCESS = 13;  // refused path (leaves the drive root)

// Every call sets *err (0 on success) when err is not null.
int FOpen(const char* path, unsigned flags, unsigned perms, unsigned* err);
int FRead(int fd, void* buf, unsigned len, unsigned* err);         // bytes
int FWrite(int fd, const void* buf, unsigned len, unsigned* err);  // bytes
void FClose(int fd, unsigned* err);
long FSize(const char* path, unsigned* err);  // -1 when missing
bool FExists(const char* path);
bool MkDir(const char* path, unsigned* err);  // creates missing parents too
bool FTruncate(int fd, long length, unsigned* err);  // cuts (or extends) to length
bool FSync(int fd, unsigned* err);  // the file's bytes on the drive
// Renames a file, replacing `to` at once when it exists (never a moment
// without one of the two).
bool FRename(const char* from, const char* to, unsigned* err);
bool FRemove(const char* path, unsigned* err);  // a file, not a folder
// Host path of a phone path ("" when refused). For tools and tests only.
std::string HostPathOf(const char* phone_path);

// ---------------------------------------------------------------------------
// Memory (only for C libraries that take allocation hooks)

void* MemAlloc(size_t size);
void MemFree(void* block);

// ---------------------------------------------------------------------------
// Other system services

struct DateTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};
DateTime GetDateTime();

// Phone information items (7: software version, 9: model).
std::string GetPhoneInfo(int item);
// Non-zero on the platform the application is built for.
int IsRightPlatform();
// Vibration motor power; 0 switches it off.
void SetVibraPower(int power);
// Inter-program message (task 0x4209, message 0xDEB0, sub-code) by names.
void SendIpc(const char* receiver, const char* sender, int subcode);
// Busy test of the alert code: 0 when the phone may signal.
int IsPhoneBusy();

// The application's status icon in the status bar (a picture path, or "").
void SetIdleIcon(const std::string& picture_path);
// Whether the idle screen, where that icon is shown, is on top and a top
// screen exists. Off the phone the status bar plays the idle screen: it is
// drawn over every screen, so this holds while any screen is open and the
// backend shows the bar.
bool IsIdleScreenOnTop();

// Whether the user has left the application's screens: on the phone its
// own standby screen is on top; on the host the window is minimised,
// hidden or without the focus. A change posts a message to the main task.
bool IsUserAway();

// ---------------------------------------------------------------------------
// Interface: screens

constexpr int KEY_DOWN = 403;
constexpr int LONG_PRESS = 405;

// Firmware key codes.
constexpr int LEFT_SOFT = 0x01;
constexpr int RIGHT_SOFT = 0x04;
constexpr int GREEN_BUTTON = 0x0B;
constexpr int RED_BUTTON = 0x0C;
constexpr int ENTER_BUTTON = 0x1A;
constexpr int UP_BUTTON = 0x3B;
constexpr int DOWN_BUTTON = 0x3C;
constexpr int LEFT_BUTTON = 0x3D;
constexpr int RIGHT_BUTTON = 0x3E;
// '0'..'9', '*' (0x2A), '#' (0x23) are their ASCII codes.

struct KeyEvent {
  int kind = KEY_DOWN;  // KEY_DOWN or LONG_PRESS
  int code = 0;
};

// A screen's key table: the action of a key event.
struct KeyBinding {
  int kind;
  int code;
  int (*action)();
};

// The result of the action bound to ev in table, 0 when none is.
inline int RunKeyBinding(std::span<const KeyBinding> table, const KeyEvent& ev) {
  for (const KeyBinding& k : table)
    if (k.kind == ev.kind && k.code == ev.code) return k.action();
  return 0;
}

struct Rect {
  int x = 0, y = 0, x2 = 0, y2 = 0;  // both corners included
};

struct Screen;

// The screen callback table, in slot order.
struct ScreenMethods {
  void (*onRedraw)(Screen* s) = nullptr;
  int (*onCreate)(Screen* s) = nullptr;  // 0 on success
  void (*onClose)(Screen* s) = nullptr;
  void (*onFocus)(Screen* s) = nullptr;
  void (*onUnfocus)(Screen* s) = nullptr;
  // 1 close the screen, 0 handled (redraw), -1 handled (nothing more)
  int (*onKey)(Screen* s, const KeyEvent& ev) = nullptr;
  void (*onDestroy)(Screen* s) = nullptr;
  int (*method8)() = nullptr;
  int (*method9)() = nullptr;
};

// Screen states kept in Screen::state.
constexpr int SCREEN_CLOSED_STATE = 0;
constexpr int SCREEN_CREATED = 1;
constexpr int SCREEN_FOCUSED = 2;

struct Screen {
  int id = 0;
  int state = 0;
  Rect rc;
  const ScreenMethods* methods = nullptr;
  void* user = nullptr;        // the screen's own record, freed by onDestroy
  std::string kind = "main";   // what the control channel reports: main, chat
};

// Creates a full screen on top of the others; returns its id (positive,
// unique in the run). onCreate runs first (a non-zero result refuses the
// screen: onDestroy runs and 0 is returned), then the previous top loses
// the focus (onUnfocus) and the new one gains it (onFocus). Closing runs
// onClose and onDestroy, refocuses the new top and posts SCREEN_CLOSED
// (data0 = id) to the main task. A callback may close its own screen.
int CreateScreen(const Rect& rc, const ScreenMethods* methods, void* user,
                 const char* kind);

// Metrics
int ScreenW();
int ScreenH();
int HeaderH();
int SoftkeyH();
constexpr int STATUS_BAR_H = 24;

void RedrawTop();              // redraw request for the top screen
bool IsScreenOnTop(int id);
void CloseScreen(int id);
void CloseTopScreen();
int TopScreenId();
// The header text (Windows-1251) of the top screen: a menu's or a dialog's
// title; "" for a screen without a header, or when none is open.
std::string TopScreenTitle();
void IdleTimerOff();
bool IsKeypadUnlocked();
void LockKeypad();
void OpenWithAssociatedProgram(const WSHDR& path);

// ---------------------------------------------------------------------------
// Drawing. Colours are RGBA with alpha 100 meaning opaque.

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 100;
  bool operator==(const Color&) const = default;
};

constexpr int FONT_SMALL = 8;   // lists and chat lines
constexpr int FONT_MEDIUM = 4;  // dialogs

void DrawRect(int x1, int y1, int x2, int y2, Color frame, Color fill);
void DrawText(const WSHDR& text, int x1, int y1, int x2, int y2, int font,
              int attrs, Color color, std::optional<Color> bg = std::nullopt);
void DrawPicture(int x, int y, const char* path);
int PictureW(const char* path);  // 0 when missing
int PictureH(const char* path);
int FontHeight(int font);
int CharWidth(char16_t ch, int font);

// ---------------------------------------------------------------------------
// Soft keys, menus, dialogs, boxes

constexpr int SK_LEFT = 0x18;
constexpr int SK_RIGHT = 0x01;
constexpr int SK_CENTRE = 0x3D;

constexpr int PIC_CHECKED = 0xE116;
constexpr int PIC_UNCHECKED = 0xE117;
constexpr int PIC_ACTION = 0xE118;  // the mark of the centre key: do it

struct SoftKey {
  int code = 0;
  std::string text_1251;  // Windows-1251
  int picture = 0;        // firmware picture instead of a text, when not 0
};

struct Icon {
  std::string path;  // picture file, or
  int picture = 0;   // a firmware picture (PIC_CHECKED, PIC_UNCHECKED)
};

// Key codes a menu's or dialog's key callback receives: SK_LEFT (0x18) for
// the left soft key, SK_RIGHT (0x01) for the right soft key, SK_CENTRE
// (0x3D) for the centre press (ENTER_BUTTON), and the raw codes for every
// other key (GREEN_BUTTON 0x0B, RED_BUTTON, UP/DOWN, digits, '*', '#'). The
// joystick's LEFT_BUTTON/RIGHT_BUTTON never reach these callbacks (LEFT's
// raw code would read as SK_CENTRE): a dialog moves its cursor with them.
// A dialog's callback also gets DLG_EXIT_CODE when the user leaves it (the
// right soft key or the red key, after the callback returned 0 for that key).
// Callback results: 1 closes; -1 consumes the key; 0 leaves it to the
// default: a menu moves its cursor with up/down (wrapping) and closes on
// the right soft key or red key; a dialog moves the focus with up/down.
struct MenuDesc {
  int (*onkey)(int menu_id, const KeyEvent& ev) = nullptr;  // 1 closes
  void (*ghook)(int menu_id, int cmd) = nullptr;            // 10: focused
  void (*itemproc)(int menu_id, int n) = nullptr;           // makes item n
  std::vector<SoftKey> softkeys;
  std::string header_1251;
  Rect header_rc;
};

constexpr int MENU_HOOK_FOCUSED = 10;

// Creates a menu of n items on top; returns its id.
int CreateMenu(const MenuDesc& desc, int n_items);
// Called from the item callback: sets item n's text and icon.
void SetMenuItem(int menu_id, int n, const WSHDR& text, const Icon& icon);
int GetCurMenuItem(int menu_id);
void RefreshMenu(int menu_id);

// Input dialogs
constexpr int FIELD_LABEL = 1;
constexpr int FIELD_TEXT = 3;
constexpr int FIELD_FLAGS = 0x40;
constexpr int DLG_HOOK_DESTROYED = 3;
constexpr int DLG_HOOK_BEFORE_DRAW = 7;
constexpr int DLG_HOOK_FOCUSED = 10;
constexpr int DLG_EXIT_CODE = 0xFF0;

struct DialogField {
  int kind = FIELD_TEXT;
  int flags = FIELD_FLAGS;
  WSHDR text;
  int maxlen = 0;
};

struct DialogDesc {
  // key callback: 1 closes the dialog
  int (*onkey)(int dlg_id, const KeyEvent& ev) = nullptr;
  void (*hook)(int dlg_id, int cmd) = nullptr;
  void (*onreturn)(int dlg_id) = nullptr;
  std::vector<SoftKey> softkeys;
  Rect rc;
  int font = FONT_MEDIUM;
  Rect header_rc;
  std::string header_1251;
};

// A label field showing 8-bit Windows-1251 text, in a text of capacity
// characters.
DialogField LabelField(const char* text_1251, size_t capacity = 64);
int CreateInputDialog(const DialogDesc& desc, std::vector<DialogField> fields);
WSHDR GetDialogField(int dlg_id, int n);
void SetDialogField(int dlg_id, int n, const WSHDR& text);
int GetDialogCursor(int dlg_id);      // position in the focused field
void SetDialogCursor(int dlg_id, int pos);
int GetDialogFocus(int dlg_id);       // focused field index
void SetDialogSoftKey(int dlg_id, const SoftKey& sk);

// Boxes (8-bit Windows-1251 texts), drawn over the top screen. A notice
// goes away at any key or after two seconds; an error box at any key. A
// yes/no box answers 0 (yes) for the left soft key or the centre press and
// 1 (no) for the right soft key or the red key; other keys do nothing.
void ShowMSG(int flag, const char* text_1251);  // notice; returns at once
// A notice that stands for one source (any address the caller owns): while
// the source's notice is up, the next one replaces its text and restarts
// its time, so the source never has more than one box. Returns true when
// it replaced one. Interface context (in the worker: a plain notice).
bool ShowOwnedMSG(const void* source, int flag, const char* text_1251);
bool OwnedMSGUp(const void* source);  // the source's notice is up
void ErrorBox(int flag, const char* text_1251);
// answer: 0 = yes
void YesNoBox(const char* text_1251, void (*callback)(int answer));

// Header and input rectangles of the standard dialog layout
Rect patch_header();
Rect patch_input();

// ---------------------------------------------------------------------------
// Sound: plays folder + name once at volume 0..6.
void PlayFile(const WSHDR& folder, const WSHDR& name, int volume);

}  // namespace plat
