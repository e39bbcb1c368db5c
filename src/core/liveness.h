// Dead-link detection: while online, a server that has sent no byte for
// 90 s is asked for an answer (an SM ack request when stream management is
// on, else an XMPP ping to the server); with no byte 30 s after the
// question the connection is closed and the reconnect rule follows. One
// timer step every 15 s, while online, decides; it reads a byte counter the receive path
// advances, so receiving costs no timer work.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr long kLivenessStepTicks = 15L * plat::TICKS_PER_SECOND;
constexpr int kQuietSteps = 6;        // 90 s without a byte: ask
constexpr int kAnswerSteps = 2;       // 30 s more without a byte: close

extern const char ping_id[];  // "Tavik_ping"

// Worker context: n bytes came from the server.
void Liveness_OnBytes(int n);
// Starts the checks when the session goes online (either context); they
// run until the connection is gone (Liveness_Stop).
void Liveness_Start();
void Liveness_Stop();
void Liveness_Reset();  // tests
