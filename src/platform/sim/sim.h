// The sim backend's controls, for unit and scenario tests only.
//
// One thread; virtual time in ticks that the test advances; a worker queue
// that the test runs; in-memory sockets whose far side the test scripts; an
// in-memory resolver; files under a temporary folder; a display list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/common/display_list.h"

namespace sim {

// Back to the start state: no task, no screens, empty queues, time 0, a new
// empty drive folder, default glyph metrics. Call at the start of each test.
void Reset();

// ---- time, timers, messages, worker
uint64_t Now();                   // ticks since Reset
void Advance(long ticks);         // fires due timers in order, delivering
                                  // messages posted by their callbacks
int RunWorkerOne();               // runs one queued worker call; 1 if it ran
int RunWorkerUntilIdle();         // runs queued calls; returns how many
size_t WorkerQueueLength();
int DeliverMessages();            // delivers posted messages; returns count
// Runs worker calls and delivers messages until both queues are empty.
void Pump();
bool TaskExists();
bool TaskClosed();                // onclose has run
std::u16string TaskName();
// How many times the scheduler lock was taken (nested locking fails the
// test through ADD_FAILURE-like abort with a message).
int LockCount();
bool LockHeld();

// ---- sockets
struct SockScript {
  bool refuse_connect = false;    // SocketConnect returns -1
  bool fail_create = false;       // SocketCreate returns -1
  bool no_tls = false;            // SocketStartTls returns -1
};
void SetNextSocket(const SockScript& s);
// Connect accepted: deliver ENIP_SOCK_CONNECTED for the socket.
void CompleteConnect(int sock);
// Server bytes arrive: queued for SocketRecv and ENIP_DATA_READ posted.
void ServerSend(int sock, const std::string& bytes);
// Bytes the client has written so far (and forget them when take is true).
std::string ClientWritten(int sock, bool take = true);
// The socket takes at most n more bytes, then SocketSend fails with 201.
void SetSendLimit(int sock, long n);           // -1: unlimited
// Lift the limit and post ENIP_BUFFER_FREE.
void BufferFree(int sock);
void PeerClose(int sock);                      // posts ENIP_PEER_CLOSED
bool SocketClosed(int sock);                   // SocketClose was called
bool SocketShutdownCalled(int sock);
int LastSocket();                              // -1 when none made
uint32_t ConnectedIp(int sock);
uint16_t ConnectedPortNet(int sock);
void SetSendError(int sock, int err);          // next send fails with err
// The accepted connect fails later: posts ENIP_SOCK_ERROR (err: last error).
void ConnectFails(int sock, int err = 111);

// ---- TLS: the test plays the handshake's end. Bytes stay plain on both
// sides (ServerSend, ClientWritten); until the channel is up the client's
// sends are held (would block, ENIP_BUFFER_FREE owed) and nothing is read.
// A direct-TLS socket (TLS asked before the connect completed) reports
// ENIP_SOCK_CONNECTED only after ENIP_TLS_DONE.
struct TlsInfo {
  bool started = false;    // SocketStartTls was called
  bool direct = false;     // before the connect completed
  std::string domain, pin; // what the client passed
  bool accepted_untrusted = false;  // SocketTlsAcceptUntrusted was called
  bool up = false;         // ENIP_TLS_DONE posted
};
TlsInfo Tls(int sock);
// The handshake ends well: ENIP_TLS_DONE (then ENIP_SOCK_CONNECTED for
// direct TLS, ENIP_BUFFER_FREE when a send was held, ENIP_DATA_READ when
// server bytes wait).
void TlsDone(int sock, const std::string& fingerprint = "");
// The certificate does not verify: ENIP_TLS_UNTRUSTED; the client's
// SocketTlsAcceptUntrusted then acts as TlsDone.
void TlsUntrusted(int sock, const std::string& fingerprint,
                  const std::string& detail = "self-signed certificate");
// No channel: ENIP_TLS_FAILED with error (plat::TLS_ERR_*).
void TlsFail(int sock, int error, const std::string& detail = "",
             const std::string& fingerprint = "");
// The channel binding data the socket's channel gives for type once it is
// up (SocketTlsChannelBinding); a type never set gives "".
void TlsBinding(int sock, const std::string& type, const std::string& data);

// ---- resolver
struct DnrScript {
  int code = 0;                                // 0, 201/214, or an error
  std::optional<std::vector<uint32_t>> result; // for code 0
  int req_id = 0;                              // for 201/214
};
void SetResolver(const DnrScript& s);
// For a deferred request: the next AsyncResolve answers with result, and
// ENIP_DNR_DONE with req_id is posted.
void CompleteResolve(int req_id, std::optional<std::vector<uint32_t>> result);
// SRV records of a name, answered at once; the names asked so far.
void SetSrv(const std::string& name, std::optional<std::vector<plat::SrvTarget>> answer);
std::vector<std::string> SrvAsked();
// One host's address, answered at once ahead of the resolver script.
void SetHostAddress(const std::string& host, uint32_t ip);
std::string LastResolvedHost();
int ResolveCalls();
bool LinkRestarted();
void LinkUp();
void LinkDown();

// ---- files
std::string DriveRoot();        // host folder holding the drive folders
// A full drive: every file write together may add `bytes` more; a write
// past it is short and fails with ENOSPC (28). -1: no limit (Reset).
void SetDriveSpace(long bytes);

// ---- clock, phone
void SetDateTime(const plat::DateTime& dt);
void SetPhoneBusy(int busy);
int VibraPower();
// (ticks, power) each time the vibration power changed
const std::vector<std::pair<uint64_t, int>>& VibraLog();
struct IpcRecord { std::string receiver, sender; int subcode; };
const std::vector<IpcRecord>& IpcLog();
std::string IdleIcon();
// Whether the idle screen counts as on top (true after Reset).
void SetIdleScreenShown(bool shown);
// The user leaves the application's screens or comes back (a message to
// the main task follows a change).
void SetUserAway(bool away);

// ---- interface
using DrawOp = plat::DrawOp;
// What the last drawing of the display drew, in drawing order.
const std::vector<DrawOp>& DisplayList();
// Draws the top screen (and the status bar) now; returns the display list.
const std::vector<DrawOp>& Render();
// Texts of the display list, top to bottom and left to right.
std::vector<std::string> ScreenTexts();

void SetGlyphWidth(int w);         // fixed width of every character
int RedrawRequests();              // RedrawTop calls since Reset

// Keys go to the top screen, menu or dialog, as the firmware delivers them.
void Key(int code, int kind = plat::KEY_DOWN);
void LongPress(int code, int repeats = 1);  // KEY_DOWN then repeats of 405
void Type(const std::string& utf8);         // into the focused input field

std::string TopKind();  // main, chat, menu, dialog, notice, box, or ""
int TopId();
int ScreenCount();

struct BoxRecord {
  enum Kind { Notice, Error, YesNo } kind;
  int flag = 0;
  std::string text_1251;
  std::string utf8;
};
const std::vector<BoxRecord>& Boxes();  // every notice and box shown
std::vector<std::string> OpenBoxesUtf8();  // the boxes up now, bottom to top
// Answers the open yes/no box (0 = yes); returns false when none is open.
bool AnswerYesNo(int answer);
void ClearBoxes();

// Menus and dialogs
int MenuCount();
std::vector<std::string> MenuItemsUtf8(int menu_id);
std::vector<plat::Icon> MenuIcons(int menu_id);
void SetMenuCursor(int menu_id, int n);
// Every field of an open input dialog, in order: kind and text as UTF-8.
struct DialogLine {
  int kind;
  std::string utf8;
  bool operator==(const DialogLine&) const = default;
};
std::vector<DialogLine> DialogFieldsUtf8(int dlg_id);

struct OpenedFile { std::string path; };
const std::vector<std::string>& OpenedWithProgram();  // UTF-8 paths

struct PlayRecord { std::string folder, name; int volume; };
const std::vector<PlayRecord>& Played();  // every sound asked for

// The sound device: the sound playing and the one waiting (file names), the
// device running (false: stopped, nothing to play), WAV files read and
// sounds started since Reset.
struct SoundDevice {
  std::string playing, waiting;
  bool running = false;
  int decodes = 0;
  int started = 0;
};
SoundDevice Sound();

// Picture metrics the sim reports for a path: a real PNG's size is read
// from its header when the file exists; otherwise 0 x 0.
}  // namespace sim
