// IQ stanzas: the one formatter of queries, the refusal of unknown queries
// and the routing of received get, result, set and error stanzas.
#include "core/iq.h"

#include <cstring>
#include <string>

#include "core/dispatch.h"
#include "core/liveness.h"
#include "core/send_queue.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "xml/ansi_literal.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

const char auth_id[] = "Tavik_auth_req";
const char rost_id[] = "Tavik_rost_req";
const char vreq_id[] = "Tavik_vers_req";
const char priv_id[] = "Tavik_priv_req";
const char disco_id[] = "Tavik_discoinfo";
const char bind_id[] = "Tavik_bind_req";
const char sess_id[] = "Tavik_sess_req";

namespace {

bool Is(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Answers that change the session or the contact list count only when they
// come from the server or from the user's own account (or carry no sender).
bool FromTrustedSource(const char* from) {
  if (!from) return true;
  return stricmp(from, SettingText(JABBER_SERVER).c_str()) == 0 || stricmp(from, My_JID.c_str()) == 0 ||
         stricmp(from, My_JID_full.c_str()) == 0;
}

bool IsSessionId(const char* id) {
  return Is(id, auth_id) || Is(id, bind_id) || Is(id, sess_id) || Is(id, rost_id) ||
         Is(id, priv_id);
}

// A get whose namespace has a row goes to it; any other query is refused
// once, here.
void ProcessGet(const char* from, const char* id, XMLNode* iq) {
  XMLNode* query = XML_Get_Child_Node_By_Name(iq, "query");
  const char* ns = XML_Attr(query, "xmlns");
  if (!query || !ns) return;
  IqHandler h = Dispatch_FindIqGet(ns);
  if (h && from)
    h(from, id, iq);
  else
    Send_Feature_Not_Implemented(from, id);
}

void ProcessResult(const char* from, const char* id, XMLNode* iq) {
  if (IqHandler h = Dispatch_FindIqResult(id)) h(from, id, iq);
}

// Sets change the user's own data: they count only from the own account.
void ProcessSet(const char* from, const char* id, XMLNode* iq) {
  XMLNode* query = XML_Get_Child_Node_By_Name(iq, "query");
  IqHandler h = Dispatch_FindIqSet(XML_Attr(query, "xmlns"));
  if (!h) return;
  if (from && stricmp(from, My_JID.c_str()) != 0) return;
  h(from, id, iq);
}

void ProcessError(const char* id, const XMLNode* iq) {
  XMLNode* err = XML_Get_Child_Node_By_Name(iq, "error");
  // A server without ping still answered: the link is alive, nothing to show.
  if (!err || Is(id, ping_id)) return;
  // Only the code goes into the text: a server may echo the request (and
  // with it the password) in the rest of the error.
  if (const char* code = XML_Attr(err, "code")) {
    plat::SchedLock lock;
    logmsg_set("ERR:");
    logmsg_append(code);
  }
  plat::ErrorBox(1, logmsg);
  if (Is(id, auth_id)) {
    Session_SetLogin(JS_AUTH_ERROR);
    {
      plat::SchedLock lock;
      logmsg_append(A1251("\nAuth error!"));
    }
    plat::RunInWorker([] { end_socket(); });
  }
}

bool OnIq(XMLNode* node) {
  Process_Iq_Request(node);
  return false;
}

}  // namespace

void SendIq(const char* to, const char* type, const char* id, const char* xmlns,
            const char* payload) {
  std::string head = StanzaText("<iq type='%s' ", {type});
  if (id) head += StanzaText("id='%s'", {id});
  head += StanzaText(" from='%s'", {My_JID_full});
  if (to) head += StanzaText(" to='%s'", {to});
  if (payload)
    SendAnswer(StanzaText("%s>\r\n<query xmlns='%s'>\r\n%s\r\n</query>\r\n</iq>",
                          {Raw(head), xmlns, Raw(payload)}));
  else
    SendAnswer(StanzaText("%s>\r\n<query xmlns='%s'/>\r\n</iq>", {Raw(head), xmlns}));
}

void Send_Feature_Not_Implemented(const char* to, const char* id) {
  if (!to || !id) return;
  std::string s = StanzaText(
      "<iq to='%s' id='%s' type='error'><error type='cancel'><feature-not-implemented "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
      {to, id});
  plat::RunInWorker([t = std::move(s)]() mutable { _sendandfree(std::move(t)); });
}

void Process_Iq_Request(XMLNode* iq) {
  const char* type = XML_Attr(iq, "type");
  const char* from = XML_Attr(iq, "from");
  const char* id = XML_Attr(iq, "id");
  if (!type) return;
  bool answer = Is(type, "result") || Is(type, "error");
  if (answer && IsSessionId(id) && !FromTrustedSource(from)) return;
  if (Is(type, "get")) {
    ProcessGet(from, id, iq);
  } else if (Is(type, "result")) {
    ProcessResult(from, id, iq);
  } else if (Is(type, "set")) {
    ProcessSet(from, id, iq);
  } else if (Is(type, "error")) {
    ProcessError(id, iq);
  }
}

void Iq_Register() {
  Dispatch_OnElement("iq", OnIq);
}
