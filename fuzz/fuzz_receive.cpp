// The whole receive path on sim, from the socket to the handlers: framing,
// parsing, dispatch, the login steps, iq routing, roster, presence and
// messages, with the contact list behind them. Each input is what a server
// sends after the client's stream is open and the session is online; the
// first byte picks a login path so that the negotiation steps are reached
// too. No crash, no leak, no lock left taken. The next input starts from
// App_Reset, which releases what this one built.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/main_task.h"
#include "app/wiring.h"
#include "core/connection.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace {

constexpr char kSettings[] = "4:\\ZBin\\etc\\Fuzz.bcfg";

// Starts the program on settings of the given login path and returns the
// connected socket with the server's stream header delivered.
int StartSession(uint8_t mode) {
  sim::Reset();
  App_Reset();
  cfg::Record r = cfg::Defaults();
  std::strcpy(r.login, "alice");
  std::strcpy(r.pass, "secret");
  std::strcpy(r.server, "a.example");
  std::strcpy(r.host, "127.0.0.1");
  r.host_type.value = 1;
  r.auth.value = mode & 1;        // plain or SASL
  r.zlib.value = (mode >> 1) & 1;  // compression asked for with SASL
  unsigned err = 0;
  plat::MkDir("4:\\ZBin\\etc", &err);
  int fd = plat::FOpen(kSettings, plat::A_ReadWrite | plat::A_Create | plat::A_Truncate,
                       plat::P_READ | plat::P_WRITE, &err);
  plat::FWrite(fd, &r, sizeof r, &err);
  plat::FClose(fd, &err);
  tavik_main("tavik", kSettings);
  sim::Pump();
  int s = sim::LastSocket();
  sim::CompleteConnect(s);
  sim::Pump();
  // Most inputs start inside an online session; mode 4 and up stay in the
  // login, where the negotiation elements are looked at.
  if (mode < 4) {
    sim::ServerSend(s, "<?xml version='1.0'?><stream:stream xmlns='jabber:client' id='f'>");
    sim::Pump();
    Session_SetLogin(JS_ONLINE);
    My_JID = "alice@a.example";
    My_JID_full = "alice@a.example/Tavik";
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int s = StartSession(data[0] & 7);
  // The rest arrives in reads of the phone's size, as a server's bytes do.
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  sim::ServerSend(s, bytes);
  for (int round = 0; round < 64 && !sim::SocketClosed(s); ++round) sim::Pump();
  if (sim::LockHeld()) __builtin_trap();
  return 0;
}
