// What peers say of their typing: the chat states of today's clients and
// the composing events of older ones, per sender. Interface context.
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t PEER_ACTIVE = 0;     // nothing to show
constexpr uint8_t PEER_COMPOSING = 1;
constexpr uint8_t PEER_PAUSED = 2;

// The sender's new state (PEER_ACTIVE forgets it).
void ChatStates_Seen(const char* from, uint8_t state);
// The state of jid; a bare jid answers for any of its resources.
uint8_t ChatStates_Of(const std::string& jid);
// The UTF-8 text the chat window's title shows after the JID ("" for
// none).
const char* ChatStates_Text(uint8_t state);
void ChatStates_Reset();
