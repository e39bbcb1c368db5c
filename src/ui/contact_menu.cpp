// The contact actions menu "Меню контакта" for the entry under the cursor:
// the items that fit the entry's kind (version and discovery queries,
// leaving a room, moderating an occupant, switching a service; then, on a
// roster contact, answering its request and changing it; adding a contact
// last on every line), built anew
// at each opening and fixed while the menu is open. Every action is a
// function of a feature module; the menu formats no stanza. Interface
// context; opening and each item cost constant time.
#include "ui/contact_menu.h"

#include <cstdint>
#include <string>

#include "conference/muc.h"
#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "contacts/presence.h"
#include "contacts/roster.h"
#include "platform/platform.h"
#include "queries/version.h"
#include "ui/cursor.h"
#include "ui/roster_dialogs.h"
#include "ui/status_icons.h"
#include "xml/ansi_literal.h"

namespace {

constexpr int kMaxItems = 12;
constexpr int kCodes = 17;  // action codes 1..16; 0 is none

enum Action : uint8_t {
  kLeave = 1,
  kKick = 2,
  kBan = 3,
  kRevokeVoice = 4,
  kGrantVoice = 5,
  kVersion = 6,
  kSwitch = 7,
  kDisco = 8,
  // Roster management, after the items above.
  kAllow = 9,
  kRefuse = 10,
  kRename = 11,
  kMove = 12,
  kRemove = 13,
  kAskAgain = 14,
  kCancelAsk = 15,
  kAddContact = 16,  // on every line, the last item
};

constexpr char kModerationId[] = "Tavik_muc#admin";

uint8_t Menu_Contents[kMaxItems];
int Menu_Count = 0;
std::string ICON_CONF_LEAVE, ICON_CONF_KICK_THIS, ICON_CONF_BAN_THIS, ICON_CONF_VREJ_THIS,
    ICON_CONF_VGR_THIS, ICON_QUERY_VERSION, ICON_LOGIN_LOGOUT, ICON_QUERY_DISCO, ICON_ROSTER;
const std::string* cmS_ICONS[kCodes] = {};
int Contact_MenuID = 0;
// Whether the entry was unavailable when the menu opened: item 7 reads
// "Включить" then, and choosing it sends the form its text names.
bool Service_Unavailable = false;

void InitMenuArray() {
  for (uint8_t& c : Menu_Contents) c = 0;
  Menu_Count = 0;
}

void Add(uint8_t code) {
  if (Menu_Count < kMaxItems) Menu_Contents[Menu_Count++] = code;
}

void Init_Icon_array(const Resource* r) {
  ICON_CONF_LEAVE = Roster_PicturePath("menu_muc_leave");
  ICON_CONF_KICK_THIS = Roster_PicturePath("menu_kick");
  ICON_CONF_BAN_THIS = Roster_PicturePath("menu_ban");
  ICON_CONF_VREJ_THIS = Roster_PicturePath("menu_no_icon");
  ICON_CONF_VGR_THIS = Roster_PicturePath("menu_no_icon");
  ICON_QUERY_VERSION = Roster_PicturePath("menu_version");
  ICON_QUERY_DISCO = Roster_PicturePath("menu_version");
  ICON_ROSTER = Roster_PicturePath("menu_no_icon");
  ICON_LOGIN_LOGOUT.clear();
  if (r && r->kind == ENTRY_SERVICE)
    ICON_LOGIN_LOGOUT = Roster_PicturePath(r->presence == PRES_UNAVAILABLE ? "menu_version"
                                                                           : "menu_no_icon");
  const std::string* by_code[kCodes] = {nullptr,
                                        &ICON_CONF_LEAVE,
                                        &ICON_CONF_KICK_THIS,
                                        &ICON_CONF_BAN_THIS,
                                        &ICON_CONF_VREJ_THIS,
                                        &ICON_CONF_VGR_THIS,
                                        &ICON_QUERY_VERSION,
                                        &ICON_LOGIN_LOGOUT,
                                        &ICON_QUERY_DISCO,
                                        &ICON_ROSTER,
                                        &ICON_ROSTER,
                                        &ICON_ROSTER,
                                        &ICON_ROSTER,
                                        &ICON_ROSTER,
                                        &ICON_ROSTER,
                                        &ICON_ROSTER,
                                        &ICON_ROSTER};
  for (int i = 0; i < kCodes; ++i) cmS_ICONS[i] = by_code[i];
}

const char* ItemText(uint8_t code) {
  switch (code) {
    case kLeave: return A1251("Покинуть");
    case kKick: return A1251("Кик");
    case kBan: return A1251("Бан");
    case kRevokeVoice: return A1251("Отнять голос");
    case kGrantVoice: return A1251("Дать голос");
    case kVersion: return A1251("Версия клиента");
    case kSwitch: return Service_Unavailable ? A1251("Включить") : A1251("Отключить");
    case kDisco: return A1251("Инфо из Disco");
    case kAllow: return A1251("Разрешить");
    case kRefuse: return A1251("Отказать");
    case kRename: return A1251("Переименовать");
    case kMove: return A1251("Сменить группу");
    case kRemove: return A1251("Удалить");
    case kAskAgain: return A1251("Запросить авторизацию");
    case kCancelAsk: return A1251("Отменить запрос");
    case kAddContact: return A1251("Добавить контакт");
    default: return A1251("(ошибка)");
  }
}

void contact_menu_iconhndl(int menu, int n) {
  uint8_t code = (n >= 0 && n < Menu_Count) ? Menu_Contents[n] : 0;
  plat::WSHDR text = plat::AllocWS(64);
  plat::wsprintf(text, "%t", ItemText(code));
  plat::Icon icon;
  if (code < kCodes && cmS_ICONS[code]) icon.path = *cmS_ICONS[code];
  plat::SetMenuItem(menu, n, text, icon);
}

// The room contact of an entry (a room's own line or one of its occupants).
Contact* RoomOf(const Resource* r) { return CList_ContactOfEntry(r); }

void Moderate(const Resource* r, int command) {
  Contact* room = RoomOf(r);
  if (!room) return;
  const char* nick = r->resource ? r->resource->c_str() : "";
  MUC_Admin_Command(room->bare_jid.c_str(), nick, command, kModerationId);
}

// The roster contact of an entry: a contact of the user's roster (or one
// that asked), not the user's own entry, a room or a group header.
Contact* RosterContactOf(const Resource* r) {
  Contact* c = CList_ContactOfEntry(r);
  if (!c || c == cltop.get() || IsRoom(*c) || CList_isGroup(c)) return nullptr;
  return c;
}

void ActOnRoster(uint8_t code, Contact* c) {
  const std::string jid = c->bare_jid.str();
  switch (code) {
    case kAllow: Roster_Allow(jid); break;
    case kRefuse: Roster_Refuse(jid); break;
    case kRename: Disp_Rename_Dialog(jid, c->display_name.str()); break;
    case kMove: Disp_Move_Dialog(jid, Roster_GroupName(c->group_id)); break;
    case kRemove: Ask_Remove_Contact(jid); break;
    case kAskAgain: Roster_AskAgain(jid); break;
    case kCancelAsk: Roster_CancelRequest(jid); break;
    default: break;
  }
}

void Act(uint8_t code, Resource* r) {
  if (code == kAddContact) {
    // On a group header the new contact goes into that group.
    const Contact* c = CList_ContactOfEntry(r);
    Disp_Add_Contact_Dialog(r->kind == ENTRY_GROUP && c ? c->display_name.str() : std::string());
    return;
  }
  if (code >= kAllow && code <= kCancelAsk) {
    if (Contact* c = RosterContactOf(r)) ActOnRoster(code, c);
    return;
  }
  switch (code) {
    case kLeave:
      if (Contact* room = RoomOf(r)) {
        Leave_Conference(room->bare_jid.c_str());
        CList_MakeAllResourcesOFFLINE(room);
      }
      break;
    case kKick: Moderate(r, 0); break;
    case kBan: Moderate(r, 1); break;
    case kRevokeVoice: Moderate(r, 2); break;
    case kGrantVoice: Moderate(r, 3); break;
    case kVersion: Send_Version_Request(r->jid().c_str()); break;
    case kSwitch: Send_Service_Switch(r->jid().c_str(), Service_Unavailable); break;
    case kDisco: Send_DiscoInfo_Request(r->jid().c_str()); break;
    default: plat::ErrorBox(1, A1251("Действие неизвестно или не поддерживается")); break;
  }
}

int contact_menu_onkey(int menu, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return 0;
  if (ev.code != plat::SK_LEFT && ev.code != plat::SK_CENTRE) return 0;
  int n = plat::GetCurMenuItem(menu);
  uint8_t code = (n >= 0 && n < Menu_Count) ? Menu_Contents[n] : 0;
  Resource* r = CList_GetActiveContact();
  if (r) Act(code, r);
  return 1;
}

void contact_menu_ghook(int, int cmd) {
  if (cmd == plat::MENU_HOOK_FOCUSED) plat::IdleTimerOff();
}

}  // namespace

void Disp_Contact_Menu() {
  Resource* r = CList_GetActiveContact();
  InitMenuArray();
  Init_Icon_array(r);
  if (!r) return;
  Service_Unavailable = r->presence == PRES_UNAVAILABLE;
  switch (r->kind) {
    case ENTRY_RESOURCE:
    case ENTRY_BARE:
      Add(kVersion);
      Add(kDisco);
      break;
    case ENTRY_ROOM:
      Add(kLeave);
      Add(kDisco);
      break;
    case ENTRY_OCCUPANT:
      Add(kVersion);
      Add(kDisco);
      if (r->affiliation != AFF_ADMIN && r->affiliation != AFF_OWNER) {
        Add(kKick);
        Add(kBan);
        Add(r->role == ROLE_VISITOR ? kGrantVoice : kRevokeVoice);
      }
      break;
    case ENTRY_SERVICE:
      Add(kVersion);
      Add(kSwitch);
      Add(kDisco);
      break;
    case ENTRY_GROUP:
      Add(kVersion);
      break;
    default:
      break;
  }
  // Roster management, after the items of the entry's kind.
  if (r->kind == ENTRY_RESOURCE || r->kind == ENTRY_BARE || r->kind == ENTRY_SERVICE) {
    if (const Contact* c = RosterContactOf(r)) {
      if (r->presence == PRES_SUBSCRIBE) {
        Add(kAllow);
        Add(kRefuse);
      }
      Add(kRename);
      Add(kMove);
      Add(kRemove);
      if (c->subscr == SUBSCR_NONE || c->subscr == SUBSCR_FROM) Add(kAskAgain);
      if (c->ask) Add(kCancelAsk);
    }
  }
  Add(kAddContact);
  plat::MenuDesc desc;
  desc.onkey = contact_menu_onkey;
  desc.ghook = contact_menu_ghook;
  desc.itemproc = contact_menu_iconhndl;
  desc.softkeys = {{plat::SK_LEFT, A1251("Выбор"), 0},
                   {plat::SK_RIGHT, A1251("Назад"), 0},
                   {plat::SK_CENTRE, "", plat::PIC_ACTION}};
  desc.header_1251 = A1251("Меню контакта");
  desc.header_rc = plat::patch_header();
  Contact_MenuID = plat::CreateMenu(desc, Menu_Count);
}

void ContactMenu_Reset() {
  InitMenuArray();
  for (const std::string*& p : cmS_ICONS) p = nullptr;
  Contact_MenuID = 0;
  Service_Unavailable = false;
}
