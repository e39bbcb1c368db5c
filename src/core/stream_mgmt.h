// Stream management (urn:xmpp:sm:3) when the server offers it: enabled with
// resumption after the login, incoming stanzas counted as they are handled
// and acknowledged on request, outgoing stanzas kept until the server acks
// them, a cut connection resumed within the server's limit with exactly the
// unacknowledged stanzas sent again.
//
// The outgoing side (the count, the kept stanzas) lives in the worker
// context, where every send runs; the incoming count is written by the
// interface context, which handles the stanzas. Elements of the protocol
// that arrive in the interface context are handed to the worker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct XMLNode;

// Fills the dispatch rows of the protocol's elements.
void SM_Register();

// Worker context. Asks the server to enable it, with resumption.
void SM_SendEnable();
// Worker context. Asks the server to resume the previous stream instead of
// binding a resource; the answer is <resumed/> or <failed/>.
void SM_SendResume();
// Interface context. A new login that does not resume: the old stream's
// unacknowledged stanzas, if any, are forgotten (resume_failed hook).
void SM_Abandon();
// Worker context. Asks the server for an ack (<r/>). With stanzas
// outstanding (and always on a freshly resumed stream), an ack that does
// not come within 30 s closes the connection, and the stream is retired.
void SM_RequestAck();

// True while outgoing stanzas are counted (from <enable/> on, on this stream
// or, once resumed, on the resumed one).
bool SM_Enabled();
// True when the last stream can be resumed: the server enabled resumption
// and its time limit has not passed yet. Either context.
bool SM_CanResume();
// True while a <resume/> awaits its answer.
bool SM_Resuming();
// True while the last stream, which stopped taking our input (no ack for
// 30 s), is being retired: the next login resumes it and asks for an ack
// at once. Answered within 5 s, it goes on as after any resumption (the
// wait was the link's). Silent, it brings what the server holds; then a
// new connection at once resumes it only to close it (<resume/> and
// </stream:stream> in one write, what we got acknowledged), and a full
// login follows at once.
bool SM_Retiring();
// Interface context, once: the server's session ended together with the
// connection (a retired stream, a stream error on a resumed one), so the
// full login should follow at once.
bool SM_TakeQuickReconnect();
// Interface context: the server ended the stream with an error; its
// resumption is gone.
void SM_OnStreamError();

// Worker context. Called by the send path for every text it has sent;
// counts the stanzas in it and keeps it until acknowledged, and asks for an
// ack after every fifth unacknowledged stanza. Returns false for a text
// that holds no stanza (white space, the protocol's own elements).
bool SM_OnSend(std::string_view text);
// The number of stanzas sent on the managed stream so far, and the number
// the server has acknowledged (worker context).
uint32_t SM_OutCount();
uint32_t SM_AckedCount();
// Advanced whenever the count starts anew (a new <enable/>, a stream given
// up): a stanza number means something only with the epoch it was taken in.
uint32_t SM_Epoch();

// Interface context. Counts the handled stanzas among tree's top-level
// elements (message, presence, iq).
void SM_CountIncoming(const XMLNode* tree);

// The connection is gone (interface context): resumption stays possible
// within the server's limit; the counting stops until then.
void SM_OnConnectionGone();
// Forgets everything (a new login without resumption, tests).
void SM_Reset();

// Tests and the control channel: the incoming count and how many stanzas
// are kept.
uint32_t SM_InCount();
size_t SM_Unacked();
