// Joining and leaving conference rooms, and the moderation commands.
// Interface context; every stanza goes out from the worker context in a job
// that owns copies of its texts. The list of joined rooms (muc_list.cpp) is
// changed here under the scheduler lock, since the worker walks it when it
// copies a presence to the rooms. Each call walks that list once: linear in
// the number of joined rooms.
#include "conference/muc.h"

#include <string>
#include <string_view>

#include "contacts/contact_list.h"
#include "core/iq.h"
#include "core/iq_asked.h"
#include "core/send_queue.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"

namespace {

constexpr char kAdminId[] = "Tavik_adm";
constexpr char kAdminNs[] = "http://jabber.org/protocol/muc#admin";

// The link that holds the entry of room among the joined rooms (the entry
// whose occupant JID's room part, up to the "/", equals room whole, letter
// case aside), or the empty link at the end.
std::unique_ptr<MucEntry>* FindJoined(std::string_view room) {
  std::unique_ptr<MucEntry>* link = &muctop;
  if (!*link) return link;  // no room joined: every presence asks, most often so
  std::string want(room);
  for (; *link; link = &(*link)->next) {
    const std::string& jid = (*link)->occupant_jid;
    if (stricmp(jid.substr(0, jid.find('/')).c_str(), want.c_str()) == 0) break;
  }
  return link;
}

// Worker context: the join presence, which also changes the nick in a room
// joined already.
void _enterconference(const std::string& from, const std::string& room,
                      const std::string& nick, int history, const std::string& password) {
  std::string pw = password.empty() ? "" : StanzaText("<password>%s</password>", {password});
  SendAnswer(StanzaText("<presence from='%s' to='%s/%s'><x xmlns='http://jabber.org/protocol/muc'>"
                        "<history maxstanzas='%s'/>%s</x></presence>",
                        {from, room, nick, std::to_string(history), Raw(pw)}));
}

// Worker context.
void _leaveconference(const std::string& from, const std::string& occupant_jid) {
  SendAnswer(StanzaText("<presence from='%s' to='%s' type='unavailable'/>", {from, occupant_jid}));
}

struct AdminAction {
  const char* attr;
  const char* value;
};

}  // namespace

void Enter_Conference(std::string& room, const std::string& nick, int history,
                      const std::string& password) {
  std::unique_ptr<MucEntry>* link = FindJoined(room);
  MucEntry* joined = link->get();
  if (!joined) {
    if (Contact* c = CList_FindContactByJID(room.c_str())) {
      // The room's line is online again; its text stays (the list's counts
      // follow, under the list's lock).
      if (Resource* r = c->resources.get())
        CList_SetStatus(r, PRES_ONLINE, r->status_text ? r->status_text->c_str() : nullptr);
    } else {
      CList_AddContact(room, nullptr, SUBSCR_BOTH, 0, RoomGroup(1));  // lower-cases room
    }
  }
  std::string occupant = room + "/" + nick;
  {
    plat::SchedLock lock;
    if (!joined) *link = std::make_unique<MucEntry>();  // the end of the list
    (*link)->occupant_jid = std::move(occupant);
  }
  plat::RunInWorker([from = My_JID_full, room = std::string(room), nick = std::string(nick),
                     history = joined ? 0 : history, password] {
    _enterconference(from, room, nick, history, password);
  });
}

bool MUC_IsJoined(const char* jid) {
  if (!jid) return false;
  std::string_view j(jid);
  return FindJoined(j.substr(0, j.find('/')))->get() != nullptr;
}

void Leave_Conference(const char* room) {
  if (room) {
    std::unique_ptr<MucEntry>* link = FindJoined(room);
    if (*link) {
      plat::RunInWorker([from = My_JID_full, to = (*link)->occupant_jid] {
        _leaveconference(from, to);
      });
      std::unique_ptr<MucEntry> gone;
      {
        plat::SchedLock lock;
        gone = std::move(*link);
        *link = std::move(gone->next);
      }
    }
  }
  plat::ShowMSG(1, A1251("Выход из MUC выполнен"));
}

void MUC_Admin_Command(const char* room, const char* nick, int command, const char* reason) {
  static const AdminAction kActions[] = {
      {"role", JABBER_ROLS[ROLE_NONE]},          // 0 kick
      {"affiliation", JABBER_AFFS[AFF_OUTCAST]},  // 1 ban
      {"role", JABBER_ROLS[ROLE_VISITOR]},        // 2 revoke voice
      {"role", JABBER_ROLS[ROLE_PARTICIPANT]},    // 3 grant voice
  };
  if (!room || command < 0 || command > 3) return;
  const AdminAction& a = kActions[command];
  // The attribute name is one of the table's own; the values are escaped.
  std::string item = StanzaText("<item nick='%s' %s='%s'><reason>%s</reason></item>",
                                {nick, Raw(a.attr), a.value, reason});
  // The room's answer is awaited from the room: only its error raises a box.
  Iq_Asked(kAdminId, room);
  plat::RunInWorker([room = std::string(room), item = std::move(item)] {
    SendIq(room.c_str(), "set", kAdminId, kAdminNs, item.c_str());
  });
}

// The support room is the one the settings name by default for the join
// dialog.
void Enter_Support_Room() {
  std::string nick_1251 = SettingText(USERNAME);
  nick_1251 += "_Tavik";
  // Windows-1251 letters take up to 3 bytes in UTF-8.
  std::string nick = ANSI2UTF8(nick_1251, nick_1251.size() * 3 + 1);
  std::string room = ANSI2UTF8(cfg::kDefaultMuc, sizeof cfg::kDefaultMuc * 3);
  Enter_Conference(room, nick, 20);
}
