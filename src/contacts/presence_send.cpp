// Sending the user's own presence: the broadcast, a copy to every joined
// room, and the initial presence that completes the login.
#include <string>
#include <vector>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/presence.h"
#include "core/connection.h"
#include "core/iq.h"
#include "core/session_state.h"
#include "platform/platform.h"
#include "queries/version.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

uint8_t My_Presence = PRES_UNAVAILABLE;

// The caps element every presence but the invisible broadcast carries.
static std::string CapsElement() {
  std::string s = "<c xmlns='http://jabber.org/protocol/caps' node='";
  s += Mask_Special_Syms(VERSION_NAME);
  s += "' ver='";
  s += Mask_Special_Syms(VERSION_VERS);
  s += "-r";
  s += std::to_string(VERSION_REV);
  s += "' />";
  return s;
}

// The show element. Servers refuse a presence whose show is not one of the
// protocol's values, and "online" is not one: being online is told by
// leaving the element out.
static void AppendShow(std::string& s, const PresenceRequest& req,
                       const char* show) {
  if (req.presence == PRES_ONLINE) return;
  s += "<show>";
  s += show;
  s += "</show>";
}

// What both forms end with: show, status, caps and the end tag. The status
// text comes escaped already; the show value is a table word.
static void AppendBody(std::string& s, const PresenceRequest& req, const char* show) {
  AppendShow(s, req, show);
  if (req.status_text) {
    s += "<status>";
    s += *req.status_text;
    s += "</status>";
  }
  s += CapsElement();
  s += "</presence>";
}

// The broadcast.
static std::string Broadcast(const PresenceRequest& req, const char* show) {
  if (req.presence == PRES_INVISIBLE) return "<presence type='invisible'/>";
  std::string s = "<presence><priority>";
  s += std::to_string(req.priority);
  s += "</priority>";
  AppendBody(s, req, show);
  return s;
}

static std::string ToRoom(const PresenceRequest& req, const char* show,
                          const std::string& room_with_nick) {
  std::string s = "<presence from='";
  s += Mask_Special_Syms(My_JID_full);
  s += "' to='";
  s += Mask_Special_Syms(room_with_nick);
  s += "'>";
  AppendBody(s, req, show);
  return s;
}

// Worker context. The stanzas are built whole, never cut.
void Send_Presence(std::unique_ptr<PresenceRequest> req) {
  if (!req) return;
  My_Presence = req->presence;
  const char* show =
      PRESENCES[req->presence < PRES_COUNT ? req->presence : PRES_ONLINE];
  SendAnswer(Broadcast(*req, show));

  // The rooms are read under the lock, which joining and leaving take too;
  // the copies go out after it is released.
  std::vector<std::string> rooms;
  {
    plat::SchedLock lock;
    for (const MucEntry* m = muctop.get(); m; m = m->next.get())
      rooms.push_back(ToRoom(*req, show, m->mucname));
  }
  for (const std::string& s : rooms) SendAnswer(s);

  req.reset();
  plat::SchedLock lock;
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
  Jabber_state = JS_ONLINE;
}

void Send_Presence_MMIStub(plat::Timer*) {
  plat::RunInWorker(Send_Initial_Presence_Helper);
}

void Presence_Reset() { My_Presence = PRES_UNAVAILABLE; }
