// Pieces of the host backend that talk to each other: the worker thread,
// the sockets and resolver threads, the renderer, the window, the keyboard,
// sound, assets and the control channel. Only host/ files include this.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct SDL_Surface;
union SDL_Event;

namespace plat_host {

// ---- where socket and resolver events go (plat::PostMessage by default;
// tests may catch them)
using EventSink = void (*)(int code, intptr_t sock_or_id);
void SetEventSink(EventSink sink);  // nullptr: back to plat::PostMessage
void PostNetEvent(int code, intptr_t sock_or_id);

// ---- worker: one thread running handed calls one at a time, in order
void Worker_Start();
void Worker_Stop();  // drops calls not yet started, joins the thread
void Worker_Run(std::function<void()> fn);
// On the calling thread, calls handed over from HoldRuns on are kept and
// queued together, in order, at ReleaseRuns (the interface thread around
// one round of message delivery: one lock and one wake-up of the worker).
void Worker_HoldRuns();
void Worker_ReleaseRuns();
// While holding: the calls kept so far go to the worker now, and holding
// goes on (the interface thread before it handles a batch of packets, so
// that the worker reads the next ones meanwhile).
void Worker_PassHeldRuns();
// One round of message delivery of the program's loop (host_program.cpp):
// the messages queued when called, for 4 ms at most; returns how many.
int DeliverRound();
// The loop's bursts of messages, whose first frame waits (host_program.cpp):
// a round delivered that many messages at now_us (steady clock). A burst
// begins with a round that delivers some and ends once rounds have
// delivered none for kQuietUs.
constexpr uint64_t kQuietUs = 1000;
void NoteRound(int delivered, uint64_t now_us);
bool InBurst();
bool Worker_InWorker();
// On the worker thread: keeps a posted message (true) to hand it over with
// the others once the worker has nothing more queued, or once enough are
// kept; elsewhere false. A burst of reads then costs the interface thread
// one wake-up and the message queue one lock per batch, not per packet.
bool Worker_Hold(plat::Message& msg);
// Runs post now, or, while the worker runs a call, right after that call
// (in the order given). Socket and resolver events go through here: the
// interface context sees what a call caused (say, the connect it started)
// only once the call is over, as on the phone, where the worker context
// runs a call to its end before the interface context runs again.
void Worker_AfterCall(const std::function<void()>& post);
// Blocks until every call queued so far has run, or until a stop is asked
// (tests, shutdown).
void Worker_Drain();

// ---- sockets: non-blocking BSD sockets watched by a network thread
void Sockets_Start();
void Sockets_Stop();  // closes every socket, joins the thread
// Data events outstanding at most on a plain socket, one per full read
// waiting: a large burst is read through in few rounds of the network
// thread, each handing the worker a long run of reads at once.
constexpr int kReadsAhead = 256;
int Sock_Create();
int Sock_Connect(int sock, uint32_t ip, uint16_t port_net);
int Sock_Recv(int sock, void* buf, int len);
int Sock_Send(int sock, const void* buf, int len);
int Sock_LastError();
void Sock_ClearError();
void Sock_Shutdown(int sock);
void Sock_Close(int sock);
int Sock_OpenCount();

// ---- resolver: getaddrinfo on its own thread, IPv4 only
// The window was minimised, hidden or lost the focus (away), or came
// back; a change posts a message to the main task. Main thread.
void Host_SetUserAway(bool away);

void Resolver_Start();
void Resolver_Stop();
int Resolver_Resolve(const char* host, std::optional<std::vector<uint32_t>>* result,
                     int* req_id);
int Resolver_ResolveSrv(const char* name, std::optional<std::vector<plat::SrvTarget>>* result,
                        int* req_id);

// ---- renderer: an offscreen ARGB8888 surface of the phone's display, in
// the display module (host_display.h). Until Render_Init (or a screenshot,
// or a picture that is not a PNG) opens it, the drawing calls do nothing
// and the measures come from the fonts read by the program itself.
bool Render_Init();  // module, fonts and surface; false when no font was found
void Render_Quit();
SDL_Surface* Render_Surface();  // null until the module draws
void Render_Begin();
void Render_End();
void Render_Rect(int x1, int y1, int x2, int y2, plat::Color frame, plat::Color fill);
void Render_Text(const std::u16string& text, int x1, int y1, int x2, int y2, int font,
                 int attrs, plat::Color color, std::optional<plat::Color> bg);
void Render_Picture(int x, int y, const std::string& host_path);
bool Render_PictureSize(const std::string& host_path, int* w, int* h);
int Render_FontHeight(int font);
int Render_CharWidth(char16_t ch, int font);
// Writes the display as a PNG (the last frame drawn); false (with *why) on
// failure.
bool Render_SavePng(const std::string& file, std::string* why);

// ---- window (not used headless)
bool Window_Open(int scale, std::string* why);
void Window_Close();
bool Window_IsOpen();
void Window_Present();  // shows the offscreen surface, scaled
// The window's events: a wake-up event posted from any thread, waiting
// (with a timeout in ms) and polling. False: no event, or no window module.
void Window_RegisterWake();
void Window_Wake();
bool Window_WaitEvent(SDL_Event* ev, int timeout_ms);
bool Window_PollEvent(SDL_Event* ev);
// SDL_Quit, when the display module was opened.
void Display_Quit();

// ---- sound (the display module, opened by the first sound)
void Sound_Init();
void Sound_Quit();
// Hands the sound to the sound thread and returns at once (any thread).
void Sound_Play(const std::string& host_path, int volume);
std::string Sound_DriverName();
struct SoundStats {
  int decodes = 0;    // WAV files read and converted
  int opens = 0;      // times the device was opened
  bool open = false;  // the device is open now (playing or about to close)
};
SoundStats Sound_Stats();
// Bytes handed to the device and not yet taken by it (0 without a device).
unsigned Sound_Queued();

// ---- drive seeding from the shipped assets
// Copies every file of assets_dir/drive/ missing under home; returns how many.
int Assets_Seed(const std::string& assets_dir, const std::string& home);
// The assets of an installed program (exe_dir/../share/tavik/assets) when
// they are there, else built_in (the source tree's).
std::string Assets_Dir(const std::string& exe_dir, const std::string& built_in);

// ---- the event loop's frame pacing (interface context)
// A key or typed text reached the interface: the next frame is drawn at
// once instead of waiting for its 16 ms slot.
void NoteInput();

// ---- stderr
// SDL's own log messages (the disk audio driver's warnings, say) are not
// the program's output: dropped, unless TAVIK_SDL_LOG is set in the
// environment. libasound's errors are silenced where sound opens.
void QuietSdlLogs();

// ---- outside programs
void OpenWithProgram(const std::string& host_path, const std::string& exe_dir);

}  // namespace plat_host
