// The dispatch seam: the tables that route received stanzas to the module
// that handles them. Top-level elements go by name, iq results by id, iq
// errors by id, get and set requests by the namespace of their query. Each module fills
// its rows at start-up (the application layer calls their *_Register), so
// the core names no feature. A row for a key already present replaces it.
// Keys are kept by pointer: pass literals or other static texts.
#pragma once

struct XMLNode;

// Handles one top-level element. Returns true when the element's children
// are to be dispatched in place of the rest of the packet (the stream
// header that arrives with the features).
using ElementHandler = bool (*)(XMLNode* node);
// Handles a routed iq; from and id are the attributes (null when absent).
using IqHandler = void (*)(const char* from, const char* id, XMLNode* iq);

void Dispatch_OnElement(const char* name, ElementHandler handler);
void Dispatch_OnIqResult(const char* id, IqHandler handler);
// An error answer to the client's own request with that id; without a row
// the router reports the error itself.
void Dispatch_OnIqError(const char* id, IqHandler handler);
void Dispatch_OnIqGet(const char* query_ns, IqHandler handler);
void Dispatch_OnIqSet(const char* query_ns, IqHandler handler);

// The row for a key, or null. The keys are compared exactly.
IqHandler Dispatch_FindIqResult(const char* id);
IqHandler Dispatch_FindIqError(const char* id);
IqHandler Dispatch_FindIqGet(const char* query_ns);
IqHandler Dispatch_FindIqSet(const char* query_ns);

// Hands each top-level element of a parsed packet, in order, to its row.
void Process_Decoded_XML(XMLNode* node);

void Dispatch_Reset();  // every table empty (tests, and before registering)
