// Dead-link detection: while online, a server that has sent no byte for
// 75 s is asked for an answer (an SM ack request when stream management is
// on, else an XMPP ping to the server); with no byte 30 s after the
// question the connection is closed and the reconnect rule follows. Every
// read restarts the quiet timer, so a busy link costs no timer firing and
// an idle one one question every 75 s. 75 + 30 s and the 10 s reconnect
// put a silent link's session back within two minutes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr long kQuietTicks = 75L * plat::TICKS_PER_SECOND;
constexpr long kAnswerTicks = 30L * plat::TICKS_PER_SECOND;

extern const char ping_id[];  // "Tavik_ping"

// Worker context: bytes came from the server.
void Liveness_OnBytes();
// Starts the checks when the session goes online (either context); they
// run until the connection is gone (Liveness_Stop).
void Liveness_Start();
void Liveness_Stop();
void Liveness_Reset();  // tests
