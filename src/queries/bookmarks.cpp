// Conference bookmarks kept in private storage: the request, the cache
// BM_ROOT (filled from the answer, kept until a reconnect or the end) and
// the menu "Меню закладок" that joins the chosen room. Interface context,
// but for the request, which the worker sends. The cache is replaced under
// the scheduler lock; filling an item walks the list to it (linear), so a
// full redraw of n items costs n^2 / 2 steps, which the menu's one screen
// of rows keeps small.
#include "queries/bookmarks.h"

#include <memory>
#include <string>

#include "conference/muc.h"
#include "core/dispatch.h"
#include "core/iq.h"
#include "core/iq_asked.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/xml_parser.h"

namespace {

struct BookmarkEntry {
  std::string jid;   // the room's bare JID, UTF-8
  std::string nick;  // the nick to join with, UTF-8
  std::unique_ptr<BookmarkEntry> next;
  ~BookmarkEntry() {
    auto n = std::move(next);
    while (n) n = std::move(n->next);
  }
};

std::unique_ptr<BookmarkEntry> BM_ROOT;
int BM_MenuID = 0;
std::string ICON_MUC;  // the room picture, composed for each menu

BookmarkEntry* EntryAt(int n) {
  BookmarkEntry* e = BM_ROOT.get();
  for (int i = 0; e && i < n; ++i) e = e->next.get();
  return n >= 0 ? e : nullptr;
}

void Init_bm_Icon_array() {
  ICON_MUC = SettingText(PATH_TO_PIC) + "conference.png";
}

void bm_menu_iconhndl(int menu, int n) {
  const BookmarkEntry* e = EntryAt(n);
  if (!e) return;
  plat::WSHDR text = plat::AllocWS(128);
  plat::utf8_2ws(text, e->jid, 128);
  plat::SetMenuItem(menu, n, text, plat::Icon{ICON_MUC, 0});
}

// A choice joins the room with the bookmark's nick and 20 past messages,
// and closes the menu.
int bm_menu_onkey(int menu, const plat::KeyEvent& ev) {
  if (ev.code != plat::SK_LEFT && ev.code != plat::SK_CENTRE) return 0;
  BookmarkEntry* e = EntryAt(plat::GetCurMenuItem(menu));
  if (!e) return 0;
  // The join lower-cases the cached JID in place, as the menu shows it next.
  std::string nick = e->nick;
  Enter_Conference(e->jid, nick, 20);
  return 1;
}

void bm_menu_ghook(int, int cmd) {
  if (cmd == plat::MENU_HOOK_FOCUSED) plat::IdleTimerOff();
}

void _getbookmarkslist() {
  SendIq(nullptr, "get", priv_id, "jabber:iq:private", "<storage xmlns='storage:bookmarks'/>");
}

// The router lets this answer through only from the user's own server or
// account (its id is one of the session's), and it is taken only while a
// request of the user's waits for it: an answer nobody asked for opens no
// menu.
void OnPrivateResult(const char* from, const char*, XMLNode* iq) {
  if (!Iq_TakeAnswer(priv_id, from)) return;
  XMLNode* q = XML_Get_Child_With_Ns(iq, "query", "jabber:iq:private");
  if (XMLNode* st = XML_Get_Child_With_Ns(q, "storage", "storage:bookmarks"))
    Process_Bookmarks_Storage(st);
}

}  // namespace

void KillBMList() {
  std::unique_ptr<BookmarkEntry> old;
  {
    plat::SchedLock lock;
    old = std::move(BM_ROOT);
  }
}

void Get_Bookmarks_List() {
  if (BM_ROOT) {
    Disp_BM_Menu();
  } else {
    Iq_Asked(priv_id, nullptr);
    plat::RunInWorker(_getbookmarkslist);
  }
}

void Disp_BM_Menu() {
  Init_bm_Icon_array();
  int n = 0;
  for (const BookmarkEntry* e = BM_ROOT.get(); e; e = e->next.get()) n++;
  if (n == 0) return;
  plat::MenuDesc desc;
  desc.onkey = bm_menu_onkey;
  desc.ghook = bm_menu_ghook;
  desc.itemproc = bm_menu_iconhndl;
  desc.softkeys = {{plat::SK_LEFT, A1251("Выбор"), 0},
                   {plat::SK_RIGHT, A1251("Назад"), 0},
                   {plat::SK_CENTRE, "", plat::PIC_ACTION}};
  desc.header_1251 = A1251("Меню закладок");
  desc.header_rc = plat::patch_header();
  BM_MenuID = plat::CreateMenu(desc, n);
}

// Each answer replaces the cache, so two answers to two requests never list
// a bookmark twice. Url bookmarks, and conference bookmarks without a jid
// or a nick, are passed over.
void Process_Bookmarks_Storage(XMLNode* storage) {
  std::unique_ptr<BookmarkEntry> list;
  std::unique_ptr<BookmarkEntry>* tail = &list;
  for (XMLNode* c = storage ? storage->subnode.get() : nullptr; c; c = c->next.get()) {
    if (c->name != "conference") continue;
    const char* jid = XML_Attr(c, "jid");
    const char* nick = XML_Text(XML_Get_Child_Node_By_Name(c, "nick"));
    if (!jid || !nick || !*nick) continue;
    *tail = std::make_unique<BookmarkEntry>();
    (*tail)->jid = jid;
    (*tail)->nick = nick;
    tail = &(*tail)->next;
  }
  if (!list) return;
  std::unique_ptr<BookmarkEntry> old;
  {
    plat::SchedLock lock;
    old = std::move(BM_ROOT);
    BM_ROOT = std::move(list);
  }
  Disp_BM_Menu();
}

void Bookmarks_Register() { Dispatch_OnIqResult(priv_id, OnPrivateResult); }

void Bookmarks_Reset() {
  KillBMList();
  BM_MenuID = 0;
  ICON_MUC.clear();
}
