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
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

constexpr size_t kVersionInfoMax = 511;

const char kNsVersion[] = "jabber:iq:version";
const char kNsDiscoInfo[] = "http://jabber.org/protocol/disco#info";
const char kNsDiscoItems[] = "http://jabber.org/protocol/disco#items";

// The requests not answered yet, oldest first: an answer counts only when
// it comes from the party a request of its kind went to. A party that never
// answers leaves its record until kAskedMax newer ones have pushed it out.
// Interface context; linear in the few records kept.
constexpr size_t kAskedMax = 32;
struct Asked {
  AskedQuery query;
  std::string jid;
};
std::vector<Asked> g_asked;

void Remember(AskedQuery q, const char* jid) {
  if (g_asked.size() >= kAskedMax) g_asked.erase(g_asked.begin());
  g_asked.push_back({q, jid});
}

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

void OnDiscoInfoGet(const char* from, const char* id, XMLNode*) {
  if (!from) return Send_Feature_Not_Implemented(nullptr, id);
  plat::RunInWorker([i = IdCopy(id), f = std::string(from)]() mutable {
    Report_DiscoInfo(std::move(i), std::move(f));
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

}  // namespace

void Version_Register() {
  Dispatch_OnIqGet(kNsVersion, OnVersionGet);
  Dispatch_OnIqGet(kNsDiscoInfo, OnDiscoInfoGet);
  Dispatch_OnIqGet(kNsDiscoItems, OnDiscoItemsGet);
  Dispatch_OnIqResult(vreq_id, OnVersionResult);
}


bool Query_TakeAnswer(AskedQuery q, const char* from) {
  if (!from) return false;
  for (auto it = g_asked.begin(); it != g_asked.end(); ++it)
    if (it->query == q && stricmp(it->jid.c_str(), from) == 0) {
      g_asked.erase(it);
      return true;
    }
  return false;
}

void Version_Reset() { g_asked.clear(); }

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

void Report_DiscoInfo(std::optional<std::string> id, std::string jid) {
  std::string payload = "<identity category='client' type='mobile'/>";
  for (const Feature& f : kFeatures)
    if (!f.on || f.on()) payload += StanzaText("<feature var='%s'/>", {f.var});
  SendIq(jid.c_str(), "result", id ? id->c_str() : nullptr, kNsDiscoInfo, payload.c_str());
}
