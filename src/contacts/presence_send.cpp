// Sending the user's own presence: the broadcast, a copy to every joined
// room, and the initial presence that completes the login.
#include <string>
#include <vector>

#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/identity.h"
#include "core/liveness.h"
#include "core/send_queue.h"
#include "core/session_hooks.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"

std::atomic<uint8_t> My_Presence{PRES_UNAVAILABLE};
plat::Timer TMR_Send_Presence;
std::vector<std::string> (*Presence_JoinedRooms)() = nullptr;
int16_t Presence_LastPriority = 16;
uint8_t Presence_BeforeLast = PRES_UNAVAILABLE;
std::optional<std::string> (*Presence_HashedCaps)() = nullptr;
void (*Presence_Seen)(const XMLNode*, const char*, const char*) = nullptr;
// The last request sent, for Presence_Resend. Worker context only.
static std::optional<PresenceRequest> g_last;

// The caps element every presence but the invisible ones carries: the
// hashed form once it is in use, else the old one.
static std::string CapsElement() {
  if (Presence_HashedCaps)
    if (std::optional<std::string> c = Presence_HashedCaps()) return *c;
  return StanzaText("<c xmlns='http://jabber.org/protocol/caps' node='%s' ver='%s-r%s' />",
                    {VERSION_NAME, VERSION_VERS, std::to_string(VERSION_REV)});
}

// What both forms end with: show, status, caps and the end tag. Servers
// refuse a presence whose show is not one of the protocol's values, and
// "online" is not one: being online is told by leaving the element out.
static std::string Body(const PresenceRequest& req, const char* show) {
  std::string s;
  if (req.presence != PRES_ONLINE) s += StanzaText("<show>%s</show>", {show});
  if (req.status_text) s += StanzaText("<status>%s</status>", {*req.status_text});
  s += CapsElement();
  s += "</presence>";
  return s;
}

// The broadcast.
static std::string Broadcast(const PresenceRequest& req, const char* show) {
  if (req.presence == PRES_INVISIBLE) return "<presence type='invisible'/>";
  return StanzaText("<presence><priority>%s</priority>%s",
                    {std::to_string(req.priority), Raw(Body(req, show))});
}

// The room copy. Invisible goes to a room in the broadcast's own form, as
// no show value of the protocol means it.
static std::string ToRoom(const PresenceRequest& req, const char* show,
                          const std::string& room_with_nick) {
  if (req.presence == PRES_INVISIBLE)
    return StanzaText("<presence from='%s' to='%s' type='invisible'/>",
                      {My_JID_full, room_with_nick});
  return StanzaText("<presence from='%s' to='%s'>%s",
                    {My_JID_full, room_with_nick, Raw(Body(req, show))});
}

// The broadcast and the room copies.
static void SendForms(const PresenceRequest& req) {
  const char* show =
      PRESENCES[req.presence < PRES_COUNT ? req.presence : PRES_ONLINE];
  SendAnswer(Broadcast(req, show));

  // The rooms come as copies taken under the lock, which joining and
  // leaving take too; the copies go out after it is released.
  std::vector<std::string> rooms;
  if (Presence_JoinedRooms) rooms = Presence_JoinedRooms();
  for (const std::string& room : rooms) SendAnswer(ToRoom(req, show, room));
}

// Worker context. The stanzas are built whole, never cut.
void Send_Presence(std::unique_ptr<PresenceRequest> req) {
  if (!req) return;
  {
    plat::SchedLock lock;
    Presence_BeforeLast = My_Presence;
    My_Presence = req->presence;
  }
  SendForms(*req);
  g_last = *req;

  plat::SchedLock lock;
  if (req->presence != PRES_INVISIBLE) Presence_LastPriority = req->priority;
  req.reset();
  logmsg_set("Send presence");
}

void Send_Initial_Presence_Helper() {
  auto req = std::make_unique<PresenceRequest>();
  req->priority = 16;
  req->presence = PRES_ONLINE;
  std::string online = ANSI2UTF8("Online", 6);
  online.resize(std::char_traits<char>::length(online.c_str()));
  req->status_text = std::move(online);
  Send_Presence(std::move(req));
  Session_SetLogin(JS_ONLINE);
  Liveness_Start();
  if (session_hooks.online) session_hooks.online();
}

void Presence_Resend() {
  if (!g_last || g_last->presence == PRES_INVISIBLE) return;
  SendForms(*g_last);
}

void Send_Presence_MMIStub(plat::Timer*) {
  plat::RunInWorker(Send_Initial_Presence_Helper);
}

// Switching a service (a transport) on or off: a directed presence to it,
// built whole with the JID escaped, sent from the worker context.
void Send_Service_Switch(const char* jid, bool on) {
  if (!jid) return;
  std::string s = on ? StanzaText("<presence to='%s'/>", {jid})
                     : StanzaText("<presence to='%s' type='unavailable'/>", {jid});
  plat::RunInWorker([t = std::move(s)]() mutable { _sendandfree(std::move(t)); });
}

void Presence_Reset() {
  My_Presence = PRES_UNAVAILABLE;
  Presence_LastPriority = 16;
  Presence_BeforeLast = PRES_UNAVAILABLE;
  g_last.reset();
  plat::TimerStop(&TMR_Send_Presence);
  TMR_Send_Presence = plat::Timer{};
}
