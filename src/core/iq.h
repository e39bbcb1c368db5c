// IQ routing: the one formatter of iq stanzas with a query element, the
// origin checks and the refusal of unknown queries in front of the dispatch
// tables, and the routing of get, result, set, error.
#pragma once

#include "platform/platform.h"

struct XMLNode;

extern const char auth_id[];  // "Tavik_auth_req"
extern const char rost_id[];  // "Tavik_rost_req"
extern const char vreq_id[];  // "Tavik_vers_req"
extern const char priv_id[];  // "Tavik_priv_req"
extern const char disco_id[];  // "Tavik_discoinfo"
extern const char bind_id[];  // "Tavik_bind_req"
extern const char sess_id[];  // "Tavik_sess_req"
extern const char rset_id[];   // "Tavik_rset_req": the user's roster changes

// Worker context. Arguments are UTF-8; null for "none".
void SendIq(const char* to, const char* type, const char* id, const char* xmlns,
            const char* payload);
// The answers of the router and of request rows, from the interface
// context (the stanza goes out from the worker). to null: the request had
// no sender, and the answer goes to the server (no "to"). id null: no
// answer at all.
void Send_Feature_Not_Implemented(const char* to, const char* id);
void Send_Service_Unavailable(const char* to, const char* id);
// "<iq ... type='result'/>": the answer that carries nothing (a ping).
void Send_Empty_Result(const char* to, const char* id);
void Process_Iq_Request(XMLNode* iq);
// Fills the "iq" element row.
void Iq_Register();
