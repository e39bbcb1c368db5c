// IQ stanzas: the one formatter of queries, the refusal of unknown queries
// and the routing of received get, result, set and error stanzas.
#include "core/iq.h"

#include <cstring>
#include <string>

#include "core/dispatch.h"
#include "core/iq_asked.h"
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
const char rset_id[] = "Tavik_rset_req";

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
         Is(id, priv_id) || Is(id, rset_id);
}

// The payload of a request: its first child element. RFC 6120 gives a get
// or set exactly one.
XMLNode* Payload(XMLNode* iq) { return iq ? iq->subnode.get() : nullptr; }

// A get whose payload namespace has a row goes to it (the row decides what
// a request without a sender gets); any other get is refused, here. XMPP
// wants an answer to every get and set, so none is left without one.
void ProcessGet(const char* from, const char* id, XMLNode* iq) {
  IqHandler h = Dispatch_FindIqGet(XML_Attr(Payload(iq), "xmlns"));
  if (h)
    h(from, id, iq);
  else
    Send_Feature_Not_Implemented(from, id);
}

void ProcessResult(const char* from, const char* id, XMLNode* iq) {
  if (IqHandler h = Dispatch_FindIqResult(id)) h(from, id, iq);
}

// Sets change the user's own data: they count only from the own account
// (no sender, or the bare JID). A set from anyone else is refused as a
// service the sender may not use; a set no row takes, as not implemented.
void ProcessSet(const char* from, const char* id, XMLNode* iq) {
  IqHandler h = Dispatch_FindIqSet(XML_Attr(Payload(iq), "xmlns"));
  if (!h) {
    Send_Feature_Not_Implemented(from, id);
    return;
  }
  if (from && stricmp(from, My_JID.c_str()) != 0) {
    Send_Service_Unavailable(from, id);
    return;
  }
  h(from, id, iq);
}

// An error answers one of the login's own requests (the router let it
// through only from the server or the own account), or a request noted as
// awaited from that party (core/iq_asked.h), which it answers then. Any
// other error is nobody's business and raises nothing.
bool AnswersOwnRequest(const char* id, const char* from) {
  if (Is(id, auth_id) || Is(id, bind_id) || Is(id, sess_id) || Is(id, rost_id)) return true;
  return Iq_TakeAnswer(id, from);
}

// An error with a row of its own (the roster changes) goes to it; any
// other is reported here when it answers an own request.
void ProcessError(const char* from, const char* id, XMLNode* iq) {
  if (IqHandler h = Dispatch_FindIqError(id)) return h(from, id, iq);
  XMLNode* err = XML_Get_Child_Node_By_Name(iq, "error");
  // A server without ping still answered: the link is alive, nothing to show.
  if (!err || Is(id, ping_id)) return;
  if (!AnswersOwnRequest(id, from)) return;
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

namespace {

// An answer goes back to the requester; a request without a sender came
// from the server for the user's own account, and its answer carries no
// "to", which the server takes as addressed to itself. A request without
// an id cannot be matched by anyone and gets no answer.
void SendIqAnswer(const char* to, const char* id, const char* type, const char* body) {
  if (!id) return;
  std::string s = to ? StanzaText("<iq to='%s' id='%s' type='%s'", {to, id, type})
                     : StanzaText("<iq id='%s' type='%s'", {id, type});
  s += body;
  plat::RunInWorker([t = std::move(s)]() mutable { _sendandfree(std::move(t)); });
}

void SendIqError(const char* to, const char* id, const char* condition) {
  std::string body = "><error type='cancel'><";
  body += condition;
  body += " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
  SendIqAnswer(to, id, "error", body.c_str());
}

}  // namespace

void Send_Feature_Not_Implemented(const char* to, const char* id) {
  SendIqError(to, id, "feature-not-implemented");
}

void Send_Service_Unavailable(const char* to, const char* id) {
  SendIqError(to, id, "service-unavailable");
}

void Send_Empty_Result(const char* to, const char* id) { SendIqAnswer(to, id, "result", "/>"); }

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
    ProcessError(from, id, iq);
  }
}

void Iq_Register() {
  Dispatch_OnElement("iq", OnIq);
}
