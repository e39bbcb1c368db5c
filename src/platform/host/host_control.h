// The control channel: one command a line, from standard input or from
// clients of a Unix socket; every answer ends with "ok" or "error: TEXT".
// Commands run in the main loop (interface context), one at a time: a
// `wait` or `until` holds back the commands after it until it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace plat_host {

using ControlWriter = std::function<void(const std::string& line)>;

// Reads standard input on a reader thread; end of input quits the program
// once the commands before it have answered.
void Control_StartStdin();
// Listens on a Unix socket at path (an old socket file there is replaced).
bool Control_StartSocket(const std::string& path, std::string* why);
void Control_Stop();

// Queues a command line whose answer lines go to out (any thread).
void Control_Submit(const std::string& line, ControlWriter out);
// Runs queued commands and checks a waiting one (interface context).
// Returns milliseconds until a waiting command needs another look, or -1.
int Control_Poll(uint64_t now_ms);
// Nothing queued and nothing waiting.
bool Control_Idle();
void Control_Reset();

// Brings the display up to date (draw if a redraw is pending, and show
// it); set by the main loop. By default only draws.
void Control_SetRenderHook(std::function<void()> hook);

}  // namespace plat_host
