// The requests this client sent and whose answer it awaits, by id and the
// party asked: an answer (a result or an error) counts only when it comes
// from that party. Interface context.
#pragma once

// Notes a request with id sent to to (none: to the user's own server or
// account, which answer from the domain, the own JID or without a sender).
// At most kIqAskedMax are kept; a party that never answers leaves its
// record until newer ones have pushed it out.
void Iq_Asked(const char* id, const char* to);
// True when a request with id went to from (letter case aside) and has not
// been answered yet; that request is answered then.
bool Iq_TakeAnswer(const char* id, const char* from);
// True when such a request waits, without answering it.
bool Iq_Awaits(const char* id, const char* from);
// No request awaited (tests, and a new connection).
void Iq_AskedReset();
