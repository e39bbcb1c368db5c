// Presence out (every template) and in (contacts, subscriptions, rooms).
#include "contacts_fixture.h"

#include "contacts/roster.h"
#include "core/login.h"
#include "xml/ansi_literal.h"

// Compares the exact bytes of outgoing presence, and reads back what incoming presence does to
// contacts, room lines and error boxes. Outgoing tests send a request or let a timer fire, then
// look at what was written: a broadcast to the server followed by a copy for each joined room.
// Incoming tests feed in stanzas and look up the resource by JID. Joined rooms and the contact
// list are global state, so the fixtures fill the list first and a test joins the rooms it needs
// before acting.
class PresenceTest : public OpenStreamTest {
 protected:
  void SetUp() override {
    OpenStreamTest::SetUp();
    AddMe();
  }
  static void Join(const char* room, const char* nick) {
    auto m = std::make_unique<MucEntry>();
    m->occupant_jid = std::string(room) + "/" + nick;
    std::unique_ptr<MucEntry>* tail = &muctop;
    while (*tail) tail = &(*tail)->next;
    *tail = std::move(m);
  }
  static std::unique_ptr<PresenceRequest> Req(int16_t prio, uint8_t pres,
                                              const char* status) {
    auto r = std::make_unique<PresenceRequest>();
    r->priority = prio;
    r->presence = pres;
    // A null status leaves status_text as constructed; the PRES_DND row uses this to expect no
    // status element.
    if (status) r->status_text = status;
    return r;
  }
};

// Expected as the last child of each presence except the invisible ones, which carry no caps.
const char kCaps[] =
    "<c xmlns='http://jabber.org/protocol/caps' node='Tavik' "
    "ver='2.8.8-Z-r1436' />";

TEST_F(PresenceTest, InitialPresenceAfterTimer) {
  Join("room@conf.example", "me");
  plat::Timer t;
  // Started on a local timer, so only the callback is under test. It sends the defaults, priority
  // 16 and status Online, and the room's copy leaves the priority out.
  plat::TimerStart(&t, 216, Send_Presence_MMIStub);
  sim::Advance(216);
  EXPECT_EQ(Sent(), std::string("<presence><priority>16</priority>"
                                "<status>Online</status>") +
                        kCaps + "</presence>" +
                        "<presence from='me@a.example/Tavik' "
                        "to='room@conf.example/me'><status>Online</status>" +
                        kCaps + "</presence>");
  EXPECT_EQ(Session().login, JS_ONLINE);
  EXPECT_EQ(My_Presence, PRES_ONLINE);
  EXPECT_STREQ(logmsg, "Send presence");
}

TEST_F(PresenceTest, BroadcastAndRoomForms) {
  // The ampersand has to be escaped inside the to attribute, as the one in the status text is
  // inside an element.
  Join("room@conf.example", "me&you");
  Join("r2@conf.example", "nick");
  const std::string from = "<presence from='me@a.example/Tavik' to='";
  const struct {
    int16_t prio;
    uint8_t pres;
    const char* status;
    std::string want;
  } cases[] = {
      {5, PRES_AWAY, "lunch & nap",
       std::string("<presence><priority>5</priority><show>away</show>"
                   "<status>lunch &amp; nap</status>") + kCaps + "</presence>" +
           from + "room@conf.example/me&amp;you'><show>away</show>"
           "<status>lunch &amp; nap</status>" + kCaps + "</presence>" +
           from + "r2@conf.example/nick'><show>away</show>"
           "<status>lunch &amp; nap</status>" + kCaps + "</presence>"},
      {-1, PRES_DND, nullptr,
       std::string("<presence><priority>-1</priority><show>dnd</show>") +
           kCaps + "</presence>" +
           from + "room@conf.example/me&amp;you'><show>dnd</show>" + kCaps +
           "</presence>" +
           from + "r2@conf.example/nick'><show>dnd</show>" + kCaps +
           "</presence>"},
      // Online is told by leaving the show element out.
      {16, PRES_ONLINE, "Online",
       std::string("<presence><priority>16</priority><status>Online</status>") +
           kCaps + "</presence>" +
           from + "room@conf.example/me&amp;you'><status>Online</status>" +
           kCaps + "</presence>" +
           from + "r2@conf.example/nick'><status>Online</status>" + kCaps +
           "</presence>"},
      {0, PRES_INVISIBLE, "hidden",
       std::string("<presence type='invisible'/>") +
           from + "room@conf.example/me&amp;you' type='invisible'/>" +
           from + "r2@conf.example/nick' type='invisible'/>"},
  };
  // Each row expects three stanzas: the broadcast, then one for each room in join order. Invisible
  // is told by a type and not by a show, and its stanzas are empty: the priority 0 and the text
  // "hidden" of that request appear nowhere.
  for (const auto& c : cases) {
    plat::RunInWorker([&c] { Send_Presence(Req(c.prio, c.pres, c.status)); });
    // Sent() hands over what was written since the last call, so a row does not see the bytes of
    // the row before.
    EXPECT_EQ(Sent(), c.want);
    EXPECT_EQ(My_Presence, c.pres);
  }
  EXPECT_FALSE(sim::LockHeld());
}

TEST_F(PresenceTest, ContactPresence) {
  Add("ann@a.example");
  Presence("<presence from='ann@a.example/phone'><show>dnd</show>"
           "<status>busy</status></presence>");
  // r is kept for the rest of the test, so later presences must update this same object in place;
  // replacing the resource would leave the pointer dangling.
  Resource* r = CList_IsResourceInList("ann@a.example/phone");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->presence, PRES_DND);
  EXPECT_EQ(*r->status_text, "busy");

  Presence("<presence from='ann@a.example/phone' type='unavailable'>"
           "<status>bye</status></presence>");
  EXPECT_EQ(r->presence, PRES_UNAVAILABLE);
  // Going unavailable clears the status text, and the "bye" that came with it is not kept.
  EXPECT_FALSE(r->status_text);

  // An unknown type falls back to online, and so does the unknown show in the next stanza.
  Presence("<presence from='ann@a.example/phone' type='probe'/>");
  EXPECT_EQ(r->presence, PRES_ONLINE);
  Presence("<presence from='ann@a.example/phone'><show>bogus</show></presence>");
  EXPECT_EQ(r->presence, PRES_ONLINE);

  Presence("<presence><show>away</show></presence>");  // no from: ignored
  Presence("<presence from='zed@z.example/r'/>");     // not in the list
  // The two are (Me) and ann. Her phone is a resource under her contact and does not count, and
  // zed was not added.
  EXPECT_EQ(NContacts, 2);
  EXPECT_EQ(CountEntries(), NContacts);
}

TEST_F(PresenceTest, SubscriptionRequestIsFiledNotAnswered) {
  Add("ann@a.example");
  Presence("<presence from='ann@a.example/phone'/>");
  Presence("<presence from='ann@a.example' type='subscribe'/>");
  Resource* r = CList_IsResourceInList("ann@a.example");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->presence, PRES_SUBSCRIBE);
  // The request shows as the state of the resource and adds no line; the grant that follows does
  // add one.
  EXPECT_EQ(r->message_count(), 0u);
  Presence("<presence from='ann@a.example' type='subscribed'/>");
  EXPECT_EQ(Lines(r), std::vector<std::string>{"[00:00] Authorization was granted"});
  EXPECT_EQ(Sent(), "");
}

// GetPresenceIndex gives online for null and for names it does not match, where GetAffRoleIndex
// gives 0. Matching respects case, so "DND" and "Admin" count as unknown. One lookup serves both
// affiliations and roles.
TEST_F(PresenceTest, PresenceIndexes) {
  EXPECT_EQ(GetPresenceIndex(nullptr), PRES_ONLINE);
  EXPECT_EQ(GetPresenceIndex("unsubscribed"), PRES_UNSUBSCRIBED);
  EXPECT_EQ(GetPresenceIndex("DND"), PRES_ONLINE);
  EXPECT_EQ(GetAffRoleIndex("owner"), AFF_OWNER);
  EXPECT_EQ(GetAffRoleIndex("moderator"), ROLE_MODERATOR);
  EXPECT_EQ(GetAffRoleIndex("visitor"), ROLE_VISITOR);
  EXPECT_EQ(GetAffRoleIndex("Admin"), 0);
  EXPECT_EQ(GetAffRoleIndex(nullptr), 0);
}

// Adds a room that is both in the contact list and joined under the nick "me"; the tests below
// show that a notice needs both.
class RoomPresence : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    room = Add("room@conf.example", 129);
    Join("room@conf.example", "me");  // occupant notices count only from joined rooms
    sim::ClearBoxes();
  }
  static std::string Occupant(const std::string& nick, const std::string& attrs,
                              const std::string& body) {
    // The parts are pasted in unescaped, so they must already be well-formed XML, and attrs has to
    // bring its own leading space, as in " type='unavailable'".
    return "<presence from='room@conf.example/" + nick + "'" + attrs +
           "><x xmlns='http://jabber.org/protocol/muc#user'>" + body +
           "</x></presence>";
  }
  std::vector<std::string> RoomLines() { return Lines(room->resources.get()); }
  // Not owned: the contact list holds the entry, so the pointer is good only while the room stays
  // listed.
  Contact* room = nullptr;
};

TEST_F(RoomPresence, OccupantNotices) {
  Presence(Occupant("bob", "",
                    "<item affiliation='member' role='participant' "
                    "jid='bob@b.example/home'/>"));
  Resource* bob = CList_IsResourceInList("room@conf.example/bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->kind, ENTRY_OCCUPANT);
  EXPECT_EQ(bob->affiliation, AFF_MEMBER);
  EXPECT_EQ(bob->role, ROLE_PARTICIPANT);
  EXPECT_EQ(*bob->real_jid(), "bob@b.example/home");

  // Affiliation and role are the same as before, so this is logged as a status change and not as a
  // second join.
  Presence(Occupant("bob", "",
                    "<item affiliation='member' role='participant'/>") );
  // Occupant() puts nothing beside the x element, so a stanza with show and status is written out
  // here and passed on directly.
  Tree away = Parse(
      "<presence from='room@conf.example/bob'><show>away</show>"
      "<status>lunch</status><x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item affiliation='member' role='participant'/></x></presence>");
  Process_Presence_Change(away.get());
  EXPECT_EQ(bob->presence, PRES_AWAY);
  Presence(Occupant("bob", "", "<item affiliation='member' role='moderator'/>"));
  EXPECT_EQ(bob->role, ROLE_MODERATOR);
  Presence(Occupant("bob", " type='unavailable'",
                    "<item affiliation='member' role='none'/>"));
  EXPECT_EQ(bob->presence, PRES_UNAVAILABLE);
  // Leaving zeroes both values, though the item still says member. The next presence from bob is
  // then logged as a join, not as a change of role.
  EXPECT_EQ(bob->affiliation, 0);
  EXPECT_EQ(bob->role, 0);
  EXPECT_EQ(*bob->real_jid(), "bob@b.example/home");  // kept from before
  Presence(Occupant("bob", "", "<item affiliation='member' role='visitor'/>"));

  // One line for each of the six stanzas. The brackets give the old and new affiliation, then the
  // old and new role: member stays 2->2, and participant to moderator is 2->3.
  EXPECT_EQ(RoomLines(), (std::vector<std::string>{
                             "[00:00] bob joined as member and participant",
                             "[00:00] bob changed status to online",
                             "[00:00] bob changed status to away (lunch)",
                             "[00:00] bob is now member and moderator "
                             "[2->2, 2->3]",
                             "[00:00] bob left us :(",
                             "[00:00] bob joined as member and visitor"}));
  // None of these stanzas has a status element, so comings, goings and role changes stay in the
  // log and raise no box.
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(room->resources->unread, 0);
  EXPECT_EQ(CountEntries(), NContacts);
}

TEST_F(RoomPresence, KickAndStatusCodes) {
  Presence(Occupant("bob", "", "<item affiliation='none' role='participant'/>"));
  Presence(Occupant("bob", " type='unavailable'",
                    "<item affiliation='none' role='none'>"
                    "<actor jid='admin@a.example'/><reason>spam</reason></item>"
                    "<status code='307'/>"));
  std::vector<std::string> lines = RoomLines();
  // Must stop the test on a short list, since lines[1] and lines[2] are read next. The join gives
  // one line and the unavailable stanza two, the leaving and the kick.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[00:00] bob left us :(");
  EXPECT_EQ(lines[2], "[00:00] bob was kicked! admin@a.example; Reason: spam");
  EXPECT_EQ(BoxTexts(sim::BoxRecord::Error),
            std::vector<std::string>{"bob was kicked! admin@a.example; Reason: spam"});
  // The occupant's own line takes the notice as its status text.
  Resource* bob = CList_IsResourceInList("room@conf.example/bob");
  EXPECT_EQ(*bob->status_text, "bob was kicked! admin@a.example; Reason: spam");

  // A status element with code 110 or with no code gives the unknown text. The actor's place
  // follows the exclamation mark and stays empty without one, hence the trailing space in the 301
  // text; an empty reason element still gets its label.
  const struct { std::string body; std::string box; } cases[] = {
      {"<item/><status code='110'/>", "me - [Unknown action]"},
      {"<status/>", "me - [Unknown action]"},
      {"<item/><status code='301'/>", "me was BANNED! "},
      {"<item/><status code='322'/>",
       "me was kicked, because room became member-only!"},
      {"<item nick='me2'/><status code='303'/>", "me is now known as me2"},
      {"<item><reason/></item><status code='307'/>",
       "me was kicked! ; Reason: "},
  };
  for (const auto& c : cases) {
    sim::ClearBoxes();
    // Sent without type='unavailable', so the status code alone decides the notice.
    Presence(Occupant("me", "", c.body));
    EXPECT_EQ(BoxTexts(sim::BoxRecord::Error), std::vector<std::string>{c.box})
        << c.body;
    EXPECT_EQ(RoomLines().back(), "[00:00] " + c.box);
  }
}

// Occupant notices (and the boxes of kicks and bans) count only from a
// room the user joined; anyone else's presence of that form changes
// nothing.
TEST_F(RoomPresence, NoticesOnlyFromJoinedRooms) {
  Add("left@conf.example", 129);  // in the list, left
  Add("eve@e.example");           // a contact, not a room
  Join("eve@e.example", "me");    // even named like a joined room
  const struct {
    const char* from;
    bool counted;
  } cases[] = {
      {"room@conf.example/bob", true},
      {"Room@Conf.example/bob", true},
      {"left@conf.example/bob", false},
      {"eve@e.example/bob", false},
      {"other@conf.example/bob", false},
  };
  for (const auto& c : cases) {
    sim::ClearBoxes();
    Contact* target = CList_FindContactByJID(c.from);
    const uint32_t lines = target ? target->resources->message_count() : 0;
    const int32_t entries = NContacts;
    Presence(std::string("<presence from='") + c.from + "' type='unavailable'>"
             "<x xmlns='http://jabber.org/protocol/muc#user'><item/><status code='301'/></x>"
             "</presence>");
    EXPECT_EQ(sim::Boxes().size(), c.counted ? 1u : 0u) << c.from;
    if (target) {
      // Two lines, as in the kick test, where one unavailable stanza with a code logs both the
      // leaving and the notice.
      EXPECT_EQ(target->resources->message_count(), lines + (c.counted ? 2 : 0)) << c.from;
    }
    if (!c.counted) {
      EXPECT_EQ(NContacts, entries) << c.from;
    }
    // The joined rooms are built anew, so whatever a notice does to that list cannot change what
    // the next row starts from.
    MUCList_Destroy();
    Join("room@conf.example", "me");
    Join("eve@e.example", "me");
  }
}

TEST_F(RoomPresence, LongReasonIsCutAtCharacter) {
  std::string reason;
  for (int i = 0; i < 400; i++) reason += "\xD0\xAF";  // Я
  Presence(Occupant("bob", " type='unavailable'",
                    "<item><reason>" + reason + "</reason></item>"
                    "<status code='307'/>"));
  Resource* bob = CList_IsResourceInList("room@conf.example/bob");
  ASSERT_NE(bob, nullptr);
  const std::string& notice = *bob->status_text;
  // The reason alone is 800 bytes. "bob was kicked! ; Reason: " takes 26, which leaves 485 of 511;
  // that holds 242 whole two-byte characters, so the notice comes to 510 bytes.
  EXPECT_LE(notice.size(), 511u);
  EXPECT_GE(notice.size(), 509u);
  EXPECT_EQ(notice.rfind("bob was kicked! ; Reason: \xD0\xAF", 0), 0u);
  // A cut inside a character would leave a lone 0xD0 at the end, which is not valid UTF-8.
  EXPECT_EQ(notice.substr(notice.size() - 2), "\xD0\xAF");
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].utf8, notice);
}

TEST_F(RoomPresence, UnknownRoomIsIgnoredAndJoinErrorShown) {
  Presence("<presence from='other@conf.example/bob'>"
           "<x xmlns='http://jabber.org/protocol/muc#user'><item/>"
           "<status code='307'/></x></presence>");
  // The 307 code would raise a box for a joined room; from an unknown one it must not even create
  // an entry.
  EXPECT_EQ(CList_FindContactByJID("other@conf.example"), nullptr);
  EXPECT_TRUE(sim::Boxes().empty());

  Presence("<presence from='room@conf.example/me' type='error'>"
           "<x xmlns='http://jabber.org/protocol/muc'/>"
           "<error type='cancel'><text>Комната закрыта</text></error>"
           "</presence>");
  ASSERT_EQ(sim::Boxes().size(), 1u);
  EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Error);
  // The box holds its text in code page 1251, while the log line and the status text are compared
  // in the encoding of the stanza.
  EXPECT_EQ(sim::Boxes()[0].text_1251, A1251("Комната закрыта"));
  EXPECT_EQ(RoomLines().back(), "[00:00] Комната закрыта");
  Resource* me = CList_IsResourceInList("room@conf.example/me");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->presence, PRES_ERROR);
  EXPECT_EQ(*me->status_text, "Комната закрыта");

  // Without a text child: no box, nothing logged, the JID still filed.
  sim::ClearBoxes();
  uint32_t lines = room->resources->message_count();
  Presence("<presence from='room@conf.example/you' type='error'>"
           "<x xmlns='http://jabber.org/protocol/muc'/><error/></presence>");
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(room->resources->message_count(), lines);
  EXPECT_NE(CList_IsResourceInList("room@conf.example/you"), nullptr);
}

TEST_F(PresenceTest, RosterQuery) {
  plat::RunInWorker(Send_Roster_Query);
  EXPECT_EQ(Sent(),
            "<iq type='get' id='Tavik_rost_req' from='me@a.example/Tavik'>\r\n"
            "<query xmlns='jabber:iq:roster'/>\r\n</iq>");
  EXPECT_STREQ(logmsg, "Send roster Q");
  EXPECT_FALSE(sim::LockHeld());
}

// The roster result and a presence as the stanza dispatcher hands them
// over, then the initial presence one second later.
TEST_F(PresenceTest, RosterThenInitialPresenceThroughDispatcher) {
  // Sets the state that comes before the initial presence, so that JS_ONLINE further down shows a
  // real change.
  Session_SetLogin(JS_LOGGED_IN);
  Tree iq = Parse(
      "<iq type='result' id='Tavik_rost_req' to='me@a.example/Tavik'>"
      "<query xmlns='jabber:iq:roster'>"
      "<item jid='ann@a.example' name='Ann' subscription='both'>"
      "<group>Family</group></item>"
      "<item jid='bob@b.example' subscription='to'/></query></iq>");
  Process_Decoded_XML(iq.get());
  // Groups are entries of the same list and stand before their members. bob has neither group nor
  // name, so he goes under "No group" and is shown by his JID.
  EXPECT_EQ(Names(), (std::vector<std::string>{"(Me)", "Family", "Ann",
                                               "No group", "bob@b.example"}));
  EXPECT_EQ(Sent(), "");
  // Stops one short of the 216 at which the timer fires, so the next step of 1 proves the exact
  // moment.
  sim::Advance(215);
  EXPECT_EQ(Sent(), "");
  sim::Advance(1);
  EXPECT_EQ(Sent(), std::string("<presence><priority>16</priority>"
                                "<status>Online</status>") +
                        kCaps + "</presence>");
  EXPECT_EQ(Session().login, JS_ONLINE);

  Tree p = Parse("<presence from='ann@a.example/pda'><show>dnd</show>"
                 "<status>busy</status></presence>");
  Process_Decoded_XML(p.get());
  Contact* ann = CList_FindContactByJID("ann@a.example");
  ASSERT_EQ(ann->res_count, 1);
  EXPECT_EQ(ann->resources->jid(), "ann@a.example/pda");
  EXPECT_EQ(ann->resources->presence, PRES_DND);
  EXPECT_EQ(CountEntries(), NContacts);
}
