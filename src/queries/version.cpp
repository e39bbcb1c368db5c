// How the client names itself, the version and disco#info replies, and the
// two requests a user can send to a contact's resource.
#include "queries/version.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/dispatch.h"
#include "core/iq.h"
#include "core/iq_asked.h"
#include "core/send_queue.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "queries/caps.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

constexpr size_t kVersionInfoMax = 511;

const char kNsVersion[] = "jabber:iq:version";
const char kNsDiscoInfo[] = "http://jabber.org/protocol/disco#info";
const char kNsDiscoItems[] = "http://jabber.org/protocol/disco#items";

// The requests not answered yet are the iq module's awaited requests
// (core/iq_asked.h): an answer counts only when it comes from the party a
// request of its kind went to.
const char* IdOf(AskedQuery q) { return q == AskedQuery::Version ? vreq_id : disco_id; }

void Remember(AskedQuery q, const char* jid) { Iq_Asked(IdOf(q), jid); }

void _sendversionrequest(std::string jid) {
  SendIq(jid.c_str(), "get", vreq_id, kNsVersion, nullptr);
}

void _senddicoinforequest(std::string jid) {
  SendIq(jid.c_str(), "get", disco_id, kNsDiscoInfo, nullptr);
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
  // Logged into the party's conversation when it is in the list; a party
  // asked from outside the list gets the notice only, no new contact.
  CList_AddMessage(from, LOG_SYSTEM, cut.c_str());
  // Notices take Windows-1251 text; the answer arrived as UTF-8.
  std::optional<std::string> ansi = convUTF8_to_ANSI_STR(cut.c_str());
  plat::ShowMSG(1, ansi ? ansi->c_str() : cut.c_str());
}

void OnVersionResult(const char* from, const char*, XMLNode* iq) {
  XMLNode* q = XML_Get_Child_With_Ns(iq, "query", kNsVersion);
  if (q && from && Query_TakeAnswer(AskedQuery::Version, from)) ShowVersionAnswer(from, q);
}

std::optional<std::string> IdCopy(const char* id) {
  if (!id) return std::nullopt;
  return std::string(id);
}

// The version and disco#info answers go to a named party only; a request
// without a sender is refused (to the server).
void OnVersionGet(const char* from, const char* id, XMLNode*) {
  if (!from) return Send_Feature_Not_Implemented(nullptr, id);
  plat::RunInWorker([i = IdCopy(id), f = std::string(from)]() mutable {
    Report_VersionInfo(std::move(i), std::move(f));
  });
}

// A party that asks for the caps node, or that announces hashed caps
// itself, gets the full answer (the node echoed when it named ours); any
// other party gets the client's own features and ping only.
void OnDiscoInfoGet(const char* from, const char* id, XMLNode* iq) {
  if (!from) return Send_Feature_Not_Implemented(nullptr, id);
  const char* node = XML_Attr(XML_Get_Child_Node_By_Name(iq, "query"), "node");
  std::optional<std::string> own;
  if (node && Caps_OwnNode() == node) own = node;
  bool full = own || Caps_PeerAnnounced(from);
  plat::RunInWorker([i = IdCopy(id), f = std::string(from), own, full]() mutable {
    Report_DiscoInfo(std::move(i), std::move(f), full, own);
  });
}

// The client offers no items: the answer is an empty list, to whoever asks
// (no "to" when the server asks for the account).
void OnDiscoItemsGet(const char* from, const char* id, XMLNode*) {
  if (!id) return;
  plat::RunInWorker([i = std::string(id), f = IdCopy(from)] {
    SendIq(f ? f->c_str() : nullptr, "result", i.c_str(), kNsDiscoItems, nullptr);
  });
}

// The features of the disco#info answer, in this order: the client's own
// first, then the ones added since (a new one goes at the end). `on` null:
// always announced.
struct Feature {
  const char* var;
  bool (*on)();
};
const Feature kFeatures[] = {
    {"http://jabber.org/protocol/disco#info", nullptr},
    {"jabber:iq:version", nullptr},
    {"http://jabber.org/protocol/muc", nullptr},
    {"jabber:x:event", [] { return DELIVERY_EVENTS != 0; }},
    // added
    {"urn:xmpp:ping", nullptr},
};

// Features of today's protocol, after those, in this order: announced to
// parties that know it (see OnDiscoInfoGet) and hashed into the caps.
const char* const kAddedFeatures[] = {
    "http://jabber.org/protocol/caps",
    "urn:xmpp:receipts",
    "http://jabber.org/protocol/chatstates",
    "urn:xmpp:carbons:2",
    "urn:xmpp:message-correct:0",
    "jabber:x:conference",
};

}  // namespace

void Version_Register() {
  Dispatch_OnIqGet(kNsVersion, OnVersionGet);
  Dispatch_OnIqGet(kNsDiscoInfo, OnDiscoInfoGet);
  Dispatch_OnIqGet(kNsDiscoItems, OnDiscoItemsGet);
  Dispatch_OnIqResult(vreq_id, OnVersionResult);
}


bool Query_TakeAnswer(AskedQuery q, const char* from) {
  return from && Iq_TakeAnswer(IdOf(q), from);
}

void Version_Reset() { Iq_AskedReset(); }

void Send_Version_Request(const char* jid) {
  if (!jid) return;
  Remember(AskedQuery::Version, jid);
  plat::RunInWorker([j = std::string(jid)]() mutable { _sendversionrequest(std::move(j)); });
}

void Send_DiscoInfo_Request(const char* jid) {
  if (!jid) return;
  Remember(AskedQuery::DiscoInfo, jid);
  plat::RunInWorker([j = std::string(jid)]() mutable { _senddicoinforequest(std::move(j)); });
}

void Report_VersionInfo(std::optional<std::string> id, std::string jid) {
  std::string payload = StanzaText(
      "<name>%s</name><version>%s-r%s (%s)</version><os>SIE-%s/%s %s</os>",
      {VERSION_NAME, VERSION_VERS, std::to_string(VERSION_REV), CMP_DATE,
       plat::GetPhoneInfo(9), plat::GetPhoneInfo(7), OS});
  SendIq(jid.c_str(), "result", id ? id->c_str() : nullptr, kNsVersion, payload.c_str());
}

std::vector<const char*> Version_Features(bool with_added) {
  std::vector<const char*> f;
  for (const Feature& x : kFeatures)
    if (!x.on || x.on()) f.push_back(x.var);
  if (with_added) f.insert(f.end(), std::begin(kAddedFeatures), std::end(kAddedFeatures));
  return f;
}

void Report_DiscoInfo(std::optional<std::string> id, std::string jid, bool with_added,
                      std::optional<std::string> node) {
  std::string payload = "<identity category='client' type='mobile'/>";
  for (const char* f : Version_Features(with_added))
    payload += StanzaText("<feature var='%s'/>", {f});
  if (node) {
    // The query element itself names the node: built here, not by SendIq.
    std::string head = StanzaText("<iq type='result' %s from='%s' to='%s'>",
                                  {Raw(id ? StanzaText("id='%s'", {*id}) : ""), My_JID_full, jid});
    SendAnswer(StanzaText("%s\r\n<query xmlns='%s' node='%s'>\r\n%s\r\n</query>\r\n</iq>",
                          {Raw(head), kNsDiscoInfo, *node, Raw(payload)}));
    return;
  }
  SendIq(jid.c_str(), "result", id ? id->c_str() : nullptr, kNsDiscoInfo, payload.c_str());
}
