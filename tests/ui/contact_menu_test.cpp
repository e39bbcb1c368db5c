// The contact menu: the items for every entry kind and occupant standing,
// the icons, the bytes of the queries and the service switch, leaving a
// room, and the menu that does not open without an entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/presence.h"
#include "ui/contact_menu.h"
#include "ui/cursor.h"
#include "ui/menu_fixture.h"
#include "xml/ansi_literal.h"

namespace {

const std::string kPic = "4:\\ZBin\\Tavik\\img\\";

class ContactMenu : public menutest::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    bob = list.AddContact("bob@b.example", "Bob");
    bob_res = list.AddResource(bob, "res", PRES_ONLINE);
    room = list.AddContact("room@conf.example", "room@conf.example", SUBSCR_NONE, 0x81);
    room_line = list.AddResource(room, std::nullopt, PRES_ONLINE, ENTRY_ROOM);
    eve = list.AddResource(room, "eve", PRES_ONLINE, ENTRY_OCCUPANT);
    icq = list.AddContact("icq.b.example", "ICQ");
    service = list.AddResource(icq, std::nullopt, PRES_UNAVAILABLE, ENTRY_SERVICE);
    Contact* work = list.AddGroupHeader("Work", 1);
    group = work->resources.get();
  }
  std::vector<std::string> Open(Resource* r) {
    ActiveContact = r;
    Disp_Contact_Menu();
    EXPECT_EQ(Title(), A1251("Меню контакта"));
    std::vector<std::string> items = Items();
    return items;
  }

  Contact *bob, *room, *icq;
  Resource *bob_res, *room_line, *eve, *service, *group;
};

using Texts = std::vector<std::string>;

TEST_F(ContactMenu, ItemsByKindAndStanding) {
  // Every menu ends with "Добавить контакт", after the items of its kind.
  const Texts query = {"Версия клиента", "Инфо из Disco", "Добавить контакт"};
  const Texts moderate_voice = {"Версия клиента", "Инфо из Disco", "Кик", "Бан", "Дать голос",
                                "Добавить контакт"};
  const Texts moderate_mute = {"Версия клиента", "Инфо из Disco", "Кик", "Бан", "Отнять голос",
                               "Добавить контакт"};
  const struct { Resource** entry; uint8_t kind, aff, role, presence; Texts want; } cases[] = {
      {&bob_res, ENTRY_RESOURCE, 0, 0, PRES_ONLINE, query},
      {&bob_res, ENTRY_BARE, 0, 0, PRES_UNAVAILABLE, query},
      {&room_line, ENTRY_ROOM, 0, 0, PRES_ONLINE, {"Покинуть", "Инфо из Disco", "Добавить контакт"}},
      {&eve, ENTRY_OCCUPANT, AFF_NONE, ROLE_VISITOR, PRES_ONLINE, moderate_voice},
      {&eve, ENTRY_OCCUPANT, AFF_NONE, ROLE_PARTICIPANT, PRES_ONLINE, moderate_mute},
      {&eve, ENTRY_OCCUPANT, AFF_OUTCAST, ROLE_VISITOR, PRES_ONLINE, moderate_voice},
      {&eve, ENTRY_OCCUPANT, AFF_MEMBER, ROLE_MODERATOR, PRES_ONLINE, moderate_mute},
      {&eve, ENTRY_OCCUPANT, AFF_ADMIN, ROLE_VISITOR, PRES_ONLINE, query},
      {&eve, ENTRY_OCCUPANT, AFF_OWNER, ROLE_MODERATOR, PRES_ONLINE, query},
      // A service in the roster can be changed too.
      {&service, ENTRY_SERVICE, 0, 0, PRES_UNAVAILABLE,
       {"Версия клиента", "Включить", "Инфо из Disco", "Переименовать", "Сменить группу", "Удалить",
        "Добавить контакт"}},
      {&service, ENTRY_SERVICE, 0, 0, PRES_AWAY,
       {"Версия клиента", "Отключить", "Инфо из Disco", "Переименовать", "Сменить группу", "Удалить",
        "Добавить контакт"}},
      {&group, ENTRY_GROUP, 0, 0, PRES_ONLINE, {"Версия клиента", "Добавить контакт"}},
  };
  for (const auto& c : cases) {
    Resource* r = *c.entry;
    r->kind = c.kind;
    r->affiliation = c.aff;
    r->role = c.role;
    r->presence = c.presence;
    EXPECT_EQ(Open(r), c.want) << int(c.kind) << " " << int(c.aff) << " " << int(c.role);
    plat::CloseTopScreen();
  }
}

TEST_F(ContactMenu, Icons) {
  Open(eve);
  const std::vector<std::string> want = {"menu_version", "menu_version", "menu_kick", "menu_ban",
                                         "menu_no_icon", "menu_no_icon"};
  std::vector<plat::Icon> icons = Icons();
  ASSERT_EQ(icons.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(icons[i].path, kPic + want[i] + ".png");
  plat::CloseTopScreen();
  Open(room_line);
  EXPECT_EQ(Icons()[0].path, kPic + "menu_muc_leave.png");
  plat::CloseTopScreen();
  Open(service);
  EXPECT_EQ(Icons()[1].path, kPic + "menu_version.png");  // unavailable: switch on
  plat::CloseTopScreen();
  service->presence = PRES_ONLINE;
  Open(service);
  EXPECT_EQ(Icons()[1].path, kPic + "menu_no_icon.png");
}

TEST_F(ContactMenu, QueriesAndServiceSwitchBytes) {
  const std::string from = "<iq type='get' id='Tavik_vers_req' from='alice@a.example/Tavik' to='";
  const std::string disco = "<iq type='get' id='Tavik_discoinfo' from='alice@a.example/Tavik' to='";
  icq->bare_jid = "icq&co.b.example";
  const struct { Resource** entry; int item; std::string bytes; } cases[] = {
      {&bob_res, 0, from + "bob@b.example/res'>\r\n<query xmlns='jabber:iq:version'/>\r\n</iq>"},
      {&bob_res, 1,
       disco + "bob@b.example/res'>\r\n<query xmlns='http://jabber.org/protocol/disco#info'/>\r\n</iq>"},
      {&eve, 0, from + "room@conf.example/eve'>\r\n<query xmlns='jabber:iq:version'/>\r\n</iq>"},
      {&room_line, 1,
       disco + "room@conf.example'>\r\n<query xmlns='http://jabber.org/protocol/disco#info'/>\r\n</iq>"},
      {&group, 0, from + "Work'>\r\n<query xmlns='jabber:iq:version'/>\r\n</iq>"},
      {&service, 1, "<presence to='icq&amp;co.b.example'/>"},
  };
  for (const auto& c : cases) {
    Open(*c.entry);
    Choose(c.item);
    EXPECT_EQ(sim::TopKind(), "") << c.bytes;  // the menu closed
    EXPECT_EQ(Sent(), c.bytes);
  }

  // An available service is switched off; the form follows what the item
  // said when the menu opened.
  service->presence = PRES_ONLINE;
  Open(service);
  service->presence = PRES_UNAVAILABLE;
  EXPECT_EQ(Items()[1], "Отключить");
  Choose(1, plat::ENTER_BUTTON);
  EXPECT_EQ(Sent(), "<presence to='icq&amp;co.b.example' type='unavailable'/>");

  // Keys other than the left soft key and the centre do nothing.
  Open(bob_res);
  Choose(0, '5');
  Choose(0, plat::GREEN_BUTTON);
  EXPECT_EQ(sim::TopKind(), "menu");
  EXPECT_EQ(Sent(), "");
}

TEST_F(ContactMenu, LeaveMarksTheRoomAndItsOccupantsUnavailable) {
  // Leave_Conference's presence and notice are the conference module's;
  // here the menu's own part: the room and every occupant go offline.
  Open(room_line);
  Choose(0);
  EXPECT_EQ(sim::MenuCount(), 0);
  EXPECT_EQ(sim::TopKind(), "notice");  // "Выход из MUC выполнен"
  EXPECT_EQ(room_line->presence, PRES_UNAVAILABLE);
  EXPECT_EQ(eve->presence, PRES_UNAVAILABLE);
  EXPECT_EQ(bob_res->presence, PRES_ONLINE);
}

TEST_F(ContactMenu, ModerationClosesTheMenu) {
  // Kick, ban and voice go through MUC_Admin_Command(room, nick, 0..3,
  // "Tavik_muc#admin"): the item for the nick eve, to the room.
  const std::string head =
      "<iq type='set' id='Tavik_adm' from='alice@a.example/Tavik' to='room@conf.example'>\r\n"
      "<query xmlns='http://jabber.org/protocol/muc#admin'>\r\n<item nick='eve' ";
  const std::string tail = "><reason>Tavik_muc#admin</reason></item>\r\n</query>\r\n</iq>";
  const struct { uint8_t role; int item; const char* change; } cases[] = {
      {ROLE_VISITOR, 2, "role='none'"},
      {ROLE_VISITOR, 3, "affiliation='outcast'"},
      {ROLE_VISITOR, 4, "role='participant'"},
      {ROLE_PARTICIPANT, 4, "role='visitor'"},
  };
  for (const auto& c : cases) {
    eve->role = c.role;
    Open(eve);
    Choose(c.item);
    EXPECT_EQ(sim::TopKind(), "") << c.item;
    EXPECT_EQ(Sent(), head + c.change + tail) << c.item;
  }
}

// On a roster contact the roster items follow the design's: the answers
// to its pending request, the changes, and the user's own request asked
// again or cancelled, by standing.
TEST_F(ContactMenu, RosterItemsByStanding) {
  Contact* carol = list.AddContact("carol@c.example", "Carol");
  Resource* line = list.AddResource(carol, std::nullopt, PRES_UNAVAILABLE, ENTRY_BARE);
  const Texts query = {"Версия клиента", "Инфо из Disco"};
  const Texts change = {"Переименовать", "Сменить группу", "Удалить"};
  auto join = [](std::vector<Texts> parts) {
    Texts t;
    for (const Texts& p : parts) t.insert(t.end(), p.begin(), p.end());
    t.push_back("Добавить контакт");
    return t;
  };
  const struct { uint8_t presence, subscr, ask; Texts want; } cases[] = {
      {PRES_UNAVAILABLE, SUBSCR_BOTH, 0, join({query, change})},
      {PRES_ONLINE, SUBSCR_TO, 0, join({query, change})},
      {PRES_ONLINE, SUBSCR_FROM, 0, join({query, change, {"Запросить авторизацию"}})},
      {PRES_UNAVAILABLE, SUBSCR_NONE, 1, join({query, change, {"Запросить авторизацию", "Отменить запрос"}})},
      {PRES_SUBSCRIBE, SUBSCR_TO, 0, join({query, {"Разрешить", "Отказать"}, change})},
      {PRES_SUBSCRIBE, SUBSCR_NONE, 1,
       join({query, {"Разрешить", "Отказать"}, change, {"Запросить авторизацию", "Отменить запрос"}})},
  };
  for (const auto& c : cases) {
    line->presence = c.presence;
    carol->subscr = c.subscr;
    carol->ask = c.ask;
    EXPECT_EQ(Open(line), c.want) << int(c.presence) << " " << int(c.subscr) << " " << int(c.ask);
    plat::CloseTopScreen();
  }
  // The user's own entry (the head of the list), rooms and headers get none.
  EXPECT_EQ(Open(bob_res), join({query}));
}

TEST_F(ContactMenu, RosterItemsAct) {
  Contact* carol = list.AddContact("carol@c.example", "Carol", SUBSCR_NONE);
  Resource* line = list.AddResource(carol, std::nullopt, PRES_SUBSCRIBE, ENTRY_BARE);
  // Allow: subscribed, and subscribe back (not subscribed to her).
  Open(line);
  Choose(2);
  EXPECT_EQ(Sent(), "<presence to='carol@c.example' type='subscribed'/>"
                    "<presence to='carol@c.example' type='subscribe'/>");
  EXPECT_EQ(line->presence, PRES_UNAVAILABLE);
  // Refuse on a new request.
  line->presence = PRES_SUBSCRIBE;
  Open(line);
  Choose(3);
  EXPECT_EQ(Sent(), "<presence to='carol@c.example' type='unsubscribed'/>");
  // Ask again, then cancel.
  carol->ask = 1;
  Open(line);
  Choose(5);
  EXPECT_EQ(Sent(), "<presence to='carol@c.example' type='subscribe'/>");
  Open(line);
  Choose(6);
  EXPECT_EQ(Sent(), "<presence to='carol@c.example' type='unsubscribe'/>");
  // Rename opens its dialog with the name; remove asks first.
  Open(line);
  Choose(2);
  EXPECT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(sim::DialogFieldsUtf8(sim::TopId())[1].utf8, "Carol");
  plat::CloseTopScreen();
  Open(line);
  Choose(4);
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_EQ(sim::Boxes().back().utf8, "Удалить контакт carol@c.example?");
  EXPECT_EQ(Sent(), "");
  ASSERT_TRUE(sim::AnswerYesNo(0));
  EXPECT_EQ(Sent(), "<iq type='set' id='Tavik_rset_req' from='alice@a.example/Tavik'>\r\n"
                    "<query xmlns='jabber:iq:roster'>\r\n<item jid='carol@c.example' "
                    "subscription='remove'/>\r\n</query>\r\n</iq>");
}

// "Добавить контакт" opens the add dialog; on a group header its group is
// filled in.
TEST_F(ContactMenu, AddContactFromAnyLine) {
  const struct { Resource** entry; int item; std::string group; } cases[] = {
      {&bob_res, 2, ""},
      {&group, 1, "Work"},
  };
  for (const auto& c : cases) {
    Open(*c.entry);
    Choose(c.item);
    ASSERT_EQ(sim::TopKind(), "dialog");
    EXPECT_EQ(Title(), A1251("Новый контакт"));
    EXPECT_EQ(sim::DialogFieldsUtf8(sim::TopId())[5].utf8, c.group);
    plat::CloseTopScreen();
  }
}

TEST_F(ContactMenu, NoEntryNoMenu) {
  ActiveContact = nullptr;
  Disp_Contact_Menu();
  EXPECT_EQ(sim::TopKind(), "");
  EXPECT_EQ(sim::MenuCount(), 0);
}

}  // namespace
