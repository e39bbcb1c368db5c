// The user's own roster changes (add, rename, move, remove) as roster sets,
// answered by the server in order; the answers to a party's subscription
// request and the user's own request asked again or cancelled. A change is
// reported done only on the server's result, and a refused one with its
// error condition. Interface context; the stanzas go out from the worker.
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "contacts/contact_list.h"
#include "contacts/roster.h"
#include "core/dispatch.h"
#include "core/iq.h"
#include "core/send_queue.h"
#include "platform/platform.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

RosterHooks roster_hooks;

namespace {

const char kNsRoster[] = "jabber:iq:roster";
constexpr size_t kPartMax = 1023;  // bytes of a local part or a domain
// Changes waiting for their answer, oldest first: the server answers the
// sets of one session in the order they were sent. A set never answered
// is pushed out by kPendingMax newer ones.
constexpr size_t kPendingMax = 32;

struct Pending {
  RosterOp op;
  std::string jid;
};
std::deque<Pending> g_pending;

bool IsSpaceOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

void SendPresenceTo(const std::string& jid, const char* type) {
  std::string s = StanzaText("<presence to='%s' type='%s'/>", {jid, type});
  plat::RunInWorker([t = std::move(s)]() mutable { _sendandfree(std::move(t)); });
}

// One roster item; an empty name or group is left out.
std::string Item(const std::string& jid, const std::string& name, const std::string& group) {
  std::string s = StanzaText("<item jid='%s'", {jid});
  if (!name.empty()) s += StanzaText(" name='%s'", {name});
  if (group.empty()) return s + "/>";
  return s + StanzaText("><group>%s</group></item>", {group});
}

void SendSet(RosterOp op, const std::string& jid, std::string item) {
  if (g_pending.size() >= kPendingMax) g_pending.pop_front();
  g_pending.push_back({op, jid});
  plat::RunInWorker([p = std::move(item)] { SendIq(nullptr, "set", rset_id, kNsRoster, p.c_str()); });
}

// The name a roster set keeps for a contact: none when it shows its JID.
std::string KeptName(const Contact* c) {
  if (!c || c->display_name.view() == c->bare_jid.view()) return std::string();
  return c->display_name.str();
}

// The condition of an error answer: the first child of <error> that is
// not its text, else the legacy code, else "undefined-condition".
std::string ErrorCondition(const XMLNode* iq) {
  const XMLNode* err = XML_Get_Child_Node_By_Name(iq, "error");
  for (const XMLNode* c = err ? err->subnode.get() : nullptr; c; c = c->next.get())
    if (!c->name.empty() && c->name != "text") return c->name;
  if (const char* code = XML_Attr(err, "code")) return code;
  return "undefined-condition";
}

std::optional<Pending> TakePending() {
  if (g_pending.empty()) return std::nullopt;
  Pending p = std::move(g_pending.front());
  g_pending.pop_front();
  return p;
}

void OnSetResult(const char*, const char*, XMLNode*) {
  std::optional<Pending> p = TakePending();
  if (!p) return;
  if (p->op == RosterOp::Add) SendPresenceTo(p->jid, "subscribe");
  if (roster_hooks.answered) roster_hooks.answered(p->op, p->jid.c_str(), nullptr);
}

void OnSetError(const char*, const char*, XMLNode* iq) {
  std::optional<Pending> p = TakePending();
  if (!p) return;
  if (roster_hooks.answered) roster_hooks.answered(p->op, p->jid.c_str(), ErrorCondition(iq).c_str());
}

// The party's pending request is answered: its lines are no longer shown
// as asking.
void RequestAnswered(const std::string& jid) {
  Contact* c = CList_FindRosterContact(jid.c_str());
  if (!c) return;
  for (Resource* r = c->resources.get(); r; r = r->next.get())
    if (r->presence == PRES_SUBSCRIBE) CList_SetStatus(r, PRES_UNAVAILABLE, nullptr);
}

}  // namespace

bool Roster_JidValid(std::string_view jid) {
  size_t at = jid.find('@');
  std::string_view local, domain = jid;
  if (at != std::string_view::npos) {
    local = jid.substr(0, at);
    domain = jid.substr(at + 1);
    if (local.empty() || local.size() > kPartMax) return false;
    for (unsigned char c : local)
      if (IsSpaceOrControl(c) || std::strchr("\"&'/:<>@", c)) return false;
  }
  if (domain.empty() || domain.size() > kPartMax) return false;
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return false;
  for (unsigned char c : domain)
    if (IsSpaceOrControl(c) || std::strchr("\"&'/:<>@\\", c)) return false;
  return true;
}

bool Roster_Add(std::string jid, const std::string& name, const std::string& group) {
  if (!Roster_JidValid(jid)) return false;
  str2lower(jid);
  SendSet(RosterOp::Add, jid, Item(jid, name, group));
  return true;
}

std::string Roster_GroupName(uint8_t group_id) {
  if (group_id == 0 || group_id & 0x80) return std::string();
  const Group* g = GetGroupByID(group_id);
  return g ? g->name : std::string();
}

void Roster_Rename(const std::string& jid, const std::string& name) {
  const Contact* c = CList_FindRosterContact(jid.c_str());
  if (!c) return;
  SendSet(RosterOp::Rename, jid, Item(jid, name, Roster_GroupName(c->group_id)));
}

void Roster_Move(const std::string& jid, const std::string& group) {
  const Contact* c = CList_FindRosterContact(jid.c_str());
  if (!c) return;
  SendSet(RosterOp::Move, jid, Item(jid, KeptName(c), group));
}

void Roster_Remove(const std::string& jid) {
  SendSet(RosterOp::Remove, jid, StanzaText("<item jid='%s' subscription='remove'/>", {jid}));
}

void Roster_Allow(const std::string& jid) {
  SendPresenceTo(jid, "subscribed");
  const Contact* c = CList_FindRosterContact(jid.c_str());
  const bool subscribed_to_them = c && (c->subscr == SUBSCR_TO || c->subscr == SUBSCR_BOTH);
  if (!subscribed_to_them && !(c && c->ask)) SendPresenceTo(jid, "subscribe");
  RequestAnswered(jid);
}

void Roster_Refuse(const std::string& jid) {
  SendPresenceTo(jid, "unsubscribed");
  RequestAnswered(jid);
}

void Roster_AskAgain(const std::string& jid) { SendPresenceTo(jid, "subscribe"); }

void Roster_CancelRequest(const std::string& jid) { SendPresenceTo(jid, "unsubscribe"); }

void RosterManage_Register() {
  Dispatch_OnIqResult(rset_id, OnSetResult);
  Dispatch_OnIqError(rset_id, OnSetError);
}

void Roster_Reset() { g_pending.clear(); }
