// Where to connect: when the host setting names no host of its own (empty,
// or the server name itself), the server's SRV records say where its
// clients go: "_xmpps-client._tcp." (TLS from the first byte) and then
// "_xmpp-client._tcp.", each in priority and weight order, and last the
// server name itself on the port setting. Otherwise the one target is the
// host setting. Worker context, like the connect it serves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct ConnectTarget {
  std::string host;
  uint16_t port = 0;
  enum class Tls : uint8_t { ByPort, Direct, Never } tls = Tls::ByPort;
};

// Orders the records of one service as RFC 2782 says: priority ascending;
// within one priority a weighted random draw, pick(n) returning a number
// in [0, n]. A target "." (the service is not offered) is dropped, and so
// are records without a host or port.
std::vector<plat::SrvTarget> Srv_Order(std::vector<plat::SrvTarget> records,
                                       const std::function<uint32_t(uint32_t)>& pick);

// True when the host setting leaves the choice to DNS.
bool Srv_Wanted(const std::string& host_setting, const std::string& server);

// Builds the list of targets of this attempt, asking the resolver for the
// SRV records when wanted. False while an answer is awaited: *req_id is
// then the resolver's request id (ENIP_DNR_DONE follows; ask again).
bool Srv_Prepare(int* req_id);
// The target to try now; null when none is left.
const ConnectTarget* Srv_Current();
// Moves on to the next target; false when none is left (the attempt ends).
bool Srv_Advance();
// Forgets the list: the next Srv_Prepare starts a new attempt.
void Srv_Clear();
// The draw Srv_Prepare uses (tests make it predictable).
void Srv_SetPick(std::function<uint32_t(uint32_t)> pick);
