// IQ stanzas: the one formatter of queries, the refusal of unknown queries
// and the routing of received get, result, set and error stanzas.
#include "core/iq.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "contacts/roster.h"
#include "core/connection.h"
#include "core/login.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "queries/bookmarks.h"
#include "queries/info.h"
#include "queries/version.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

const char auth_id[] = "Tavik_auth_req";
const char rost_id[] = "Tavik_rost_req";
const char vreq_id[] = "Tavik_vers_req";
const char priv_id[] = "Tavik_priv_req";
plat::Timer TMR_Send_Presence;

namespace {

const char kBindId[] = "Tavik_bind_req";
const char kSessId[] = "Tavik_sess_req";
const char kDiscoId[] = "Tavik_discoinfo";
const char kNsVersion[] = "jabber:iq:version";
const char kNsDiscoInfo[] = "http://jabber.org/protocol/disco#info";
const char kNsRoster[] = "jabber:iq:roster";
const char kNsPrivate[] = "jabber:iq:private";
constexpr size_t kVersionInfoMax = 511;

bool Is(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

const char* AttrOf(const XMLNode* n, const char* name) {
  return n ? XML_Get_Attr_Value(name, n->attr.get()) : nullptr;
}

// The child named name whose xmlns is ns, or null.
XMLNode* ChildWithNs(const XMLNode* n, const char* name, const char* ns) {
  XMLNode* c = XML_Get_Child_Node_By_Name(n, name);
  return c && Is(AttrOf(c, "xmlns"), ns) ? c : nullptr;
}

// Answers that change the session or the contact list count only when they
// come from the server or from the user's own account (or carry no sender).
bool FromTrustedSource(const char* from) {
  if (!from) return true;
  return stricmp(from, JABBER_SERVER) == 0 || stricmp(from, My_JID.c_str()) == 0 ||
         stricmp(from, My_JID_full.c_str()) == 0;
}

bool IsSessionId(const char* id) {
  return Is(id, auth_id) || Is(id, kBindId) || Is(id, kSessId) || Is(id, rost_id) ||
         Is(id, priv_id);
}

// Longest prefix of s of at most max bytes that ends on a UTF-8 character.
std::string_view CutUtf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string TextOrNoData(const XMLNode* query, const char* name) {
  XMLNode* c = XML_Get_Child_Node_By_Name(query, name);
  if (!c || !c->text || c->text->empty()) return "(no data)";
  return *c->text;
}

void ShowVersionAnswer(const char* from, const XMLNode* query) {
  std::string text = "Version Info:\nName:";
  text += TextOrNoData(query, "name");
  text += "\nVersion:";
  text += TextOrNoData(query, "version");
  text += "\nOS:";
  text += TextOrNoData(query, "os");
  std::string cut(CutUtf8(text, kVersionInfoMax));
  CList_AddMessage(from, LOG_SYSTEM, cut.c_str());
  // Notices take Windows-1251 text; the answer arrived as UTF-8.
  std::optional<std::string> ansi = convUTF8_to_ANSI_STR(cut.c_str());
  plat::ShowMSG(1, ansi ? ansi->c_str() : cut.c_str());
}

void OnLoggedIn() {
  Jabber_state = JS_LOGGED_IN;
  if (!cltop) {
    std::string me = My_JID;
    CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
    plat::RunInWorker([] { Send_Roster_Query(); });
  } else {
    // A reconnect within the same run keeps the list.
    plat::RunInWorker([] { Send_Initial_Presence_Helper(); });
  }
}

void ProcessGet(const char* from, const char* id, const XMLNode* iq) {
  XMLNode* query = XML_Get_Child_Node_By_Name(iq, "query");
  const char* ns = AttrOf(query, "xmlns");
  if (!query || !ns) return;
  std::optional<std::string> id_copy;
  if (id) id_copy = id;
  if (Is(ns, kNsVersion) && from) {
    plat::RunInWorker([i = std::move(id_copy), f = std::string(from)]() mutable {
      Report_VersionInfo(std::move(i), std::move(f));
    });
  } else if (Is(ns, kNsDiscoInfo) && from) {
    plat::RunInWorker([i = std::move(id_copy), f = std::string(from)]() mutable {
      Report_DiscoInfo(std::move(i), std::move(f));
    });
  } else {
    Send_Feature_Not_Implemented(from, id);
  }
}

void ProcessResult(const char* from, const char* id, const XMLNode* iq) {
  if (Is(id, kBindId)) {
    Jabber_state = JS_SESSION_SENT;
    SASL_Init_Session();
  } else if (Is(id, auth_id) || Is(id, kSessId)) {
    OnLoggedIn();
  } else if (Is(id, rost_id)) {
    if (XMLNode* q = ChildWithNs(iq, "query", kNsRoster)) {
      FillRoster(q->subnode.get());
      plat::TimerStart(&TMR_Send_Presence, plat::TICKS_PER_SECOND, Send_Presence_MMIStub);
    }
  } else if (Is(id, vreq_id)) {
    XMLNode* q = ChildWithNs(iq, "query", kNsVersion);
    if (q && from) ShowVersionAnswer(from, q);
  } else if (Is(id, kDiscoId)) {
    if (XMLNode* q = ChildWithNs(iq, "query", kNsDiscoInfo)) Disp_From_Disco(from, q);
  } else if (Is(id, priv_id)) {
    XMLNode* q = ChildWithNs(iq, "query", kNsPrivate);
    if (XMLNode* st = q ? ChildWithNs(q, "storage", "storage:bookmarks") : nullptr)
      Process_Bookmarks_Storage(st);
  }
}

void ProcessSet(const char* from, const XMLNode* iq) {
  XMLNode* query = XML_Get_Child_Node_By_Name(iq, "query");
  if (!Is(AttrOf(query, "xmlns"), kNsRoster)) return;
  // A roster push comes from the user's own account only.
  if (from && stricmp(from, My_JID.c_str()) != 0) return;
  ChangeRoster(query->subnode.get());
}

void ProcessError(const char* id, const XMLNode* iq) {
  XMLNode* err = XML_Get_Child_Node_By_Name(iq, "error");
  if (!err) return;
  // Only the code goes into the text: a server may echo the request (and
  // with it the password) in the rest of the error.
  if (const char* code = AttrOf(err, "code")) {
    plat::SchedLock lock;
    logmsg_set("ERR:");
    logmsg_append(code);
  }
  plat::ErrorBox(1, logmsg);
  if (Is(id, auth_id)) {
    Jabber_state = JS_AUTH_ERROR;
    {
      plat::SchedLock lock;
      logmsg_append(A1251("\nAuth error!"));
    }
    plat::RunInWorker([] { end_socket(); });
  }
}

}  // namespace

void SendIq(const char* to, const char* type, const char* id, const char* xmlns,
            const char* payload) {
  std::string s = "<iq type='";
  s += Mask_Special_Syms(type ? type : "");
  s += "' ";
  if (id) {
    s += "id='";
    s += Mask_Special_Syms(id);
    s += "'";
  }
  s += " from='";
  s += Mask_Special_Syms(My_JID_full);
  s += "'";
  if (to) {
    s += " to='";
    s += Mask_Special_Syms(to);
    s += "'";
  }
  s += ">\r\n<query xmlns='";
  s += Mask_Special_Syms(xmlns ? xmlns : "");
  if (payload) {
    s += "'>\r\n";
    s += payload;
    s += "\r\n</query>\r\n</iq>";
  } else {
    s += "'/>\r\n</iq>";
  }
  SendAnswer(s);
}

void Send_Feature_Not_Implemented(const char* to, const char* id) {
  if (!to || !id) return;
  std::string s = "<iq to='";
  s += Mask_Special_Syms(to);
  s += "' id='";
  s += Mask_Special_Syms(id);
  s += "' type='error'><error type='cancel'><feature-not-implemented "
       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
  plat::RunInWorker([t = std::move(s)]() mutable { _sendandfree(std::move(t)); });
}

void Process_Iq_Request(XMLNode* iq) {
  const char* type = AttrOf(iq, "type");
  const char* from = AttrOf(iq, "from");
  const char* id = AttrOf(iq, "id");
  if (!type) return;
  bool answer = Is(type, "result") || Is(type, "error");
  if (answer && IsSessionId(id) && !FromTrustedSource(from)) return;
  if (Is(type, "get")) {
    ProcessGet(from, id, iq);
  } else if (Is(type, "result")) {
    ProcessResult(from, id, iq);
  } else if (Is(type, "set")) {
    ProcessSet(from, iq);
  } else if (Is(type, "error")) {
    ProcessError(id, iq);
  }
}

void Iq_Reset() {
  plat::TimerStop(&TMR_Send_Presence);
  TMR_Send_Presence = plat::Timer{};
}
