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

// Worker context. Arguments are UTF-8; null for "none".
void SendIq(const char* to, const char* type, const char* id, const char* xmlns,
            const char* payload);
void Send_Feature_Not_Implemented(const char* to, const char* id);
void Process_Iq_Request(XMLNode* iq);
// Fills the "iq" element row.
void Iq_Register();
