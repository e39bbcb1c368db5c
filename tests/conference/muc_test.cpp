// Joining, leaving and moderating rooms, the copies of the user's presence
// to the joined rooms, the support room and its key, and the join dialog.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "contacts/contacts_fixture.h"
#include "core/session_control.h"
#include "core/session_hooks.h"
#include "core/send_queue.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "ui/main_screen.h"
#include "xml/ansi_literal.h"

namespace {

// Joins, leaves and moderates rooms over a simulated stream and compares the outgoing stanzas as
// exact text. A join or leave changes the muctop list at once but only queues its stanza; Sent()
// lets the worker write it, hands over the text and starts afresh, so a bare Sent() discards what
// earlier steps produced. Joined list, contact list, settings and recorded boxes are global state,
// which makes the order of steps within a test matter. The dialog tests build on the same helpers
// and add the login and default room that fill the form.
class Muc : public OpenStreamTest {
 protected:
  // Copies the literal because Enter_Conference takes a string it may lower in place. Tests that
  // care about the changed text call Enter_Conference directly.
  static void Join(const char* room, const char* nick, int history) {
    std::string r = room;
    Enter_Conference(r, nick, history);
  }
  // Walks muctop in list order, so comparisons also check the order of joining. The JIDs are the
  // raw room/nick text, without XML escapes.
  static std::vector<std::string> Joined() {
    std::vector<std::string> v;
    for (MucEntry* m = muctop.get(); m; m = m->next.get()) v.push_back(m->occupant_jid);
    return v;
  }
  static std::vector<std::string> Notices() { return BoxTexts(sim::BoxRecord::Notice); }
  // The caller passes the address already escaped, since it is pasted into the attribute as it
  // stands.
  static std::string JoinPresence(const std::string& to, int history) {
    return "<presence from='me@a.example/Tavik' to='" + to +
           "'><x xmlns='http://jabber.org/protocol/muc'><history maxstanzas='" +
           std::to_string(history) + "'/></x></presence>";
  }
  static std::string Away(const std::string& to) {
    return "<presence from='me@a.example/Tavik' to='" + to + "'><show>away</show>"
           "<c xmlns='http://jabber.org/protocol/caps' node='Tavik' ver='2.8.8-Z-r1436' />"
           "</presence>";
  }
  // The user goes away; returns what went to the rooms (the broadcast cut off).
  static std::string AwayCopies() {
    // The request is handed over by move, so the sender owns it and nothing here may touch it
    // afterwards.
    plat::RunInWorker([] {
      auto r = std::make_unique<PresenceRequest>();
      r->presence = PRES_AWAY;
      Send_Presence(std::move(r));
    });
    // The first stanza is the general broadcast and the room copies follow it. The 11 skipped
    // characters are the length of "</presence>". Without a closing tag the whole text is
    // returned, so a comparison with the expected copies shows what was sent.
    std::string s = Sent();
    size_t end = s.find("</presence>");
    return end == std::string::npos ? s : s.substr(end + 11);
  }
};

TEST_F(Muc, FirstJoinMakesTheRoomContactAndSendsTheJoin) {
  Join("room@conf.example", "bob", 20);
  Contact* c = CList_FindContactByJID("room@conf.example");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->resources->kind, ENTRY_ROOM);
  EXPECT_EQ(c->resources->presence, PRES_ONLINE);
  // The contact list tests also use group 129 to get an ENTRY_ROOM entry that starts online.
  EXPECT_EQ(c->group_id, 129);
  EXPECT_EQ(Notices(), std::vector<std::string>{"Conference created OK"});
  EXPECT_EQ(Joined(), std::vector<std::string>{"room@conf.example/bob"});
  EXPECT_EQ(Sent(), JoinPresence("room@conf.example/bob", 20));
  EXPECT_FALSE(sim::LockHeld());
}

// Only the room part is folded: "Bob" keeps its capital, because the nick is not part of the text
// that is lowered.
TEST_F(Muc, CapitalsAreLoweredBeforeTheRequest) {
  std::string room = "Room@Conf.example";
  Enter_Conference(room, "Bob", 20);
  EXPECT_EQ(room, "room@conf.example");  // the caller's text, in place
  EXPECT_EQ(Sent(), JoinPresence("room@conf.example/Bob", 20));
  // Left under its capitals all the same.
  Leave_Conference("ROOM@conf.EXAMPLE");
  EXPECT_TRUE(Joined().empty());
  EXPECT_EQ(Sent(), "<presence from='me@a.example/Tavik' to='room@conf.example/Bob' "
                    "type='unavailable'/>");
}

// The joined entry is found without regard to letter case and gets the new occupant JID in its old
// place, ahead of r2. Here the room keeps the capitals as typed. The request for 20 messages goes
// out as 0, since a rejoin asks for no history.
TEST_F(Muc, RejoinChangesTheNickWithoutHistoryAndLeavesTheListAlone) {
  Join("room@conf.example", "bob", 20);
  Join("r2@conf.example", "bob", 5);
  Sent();
  sim::ClearBoxes();
  int contacts = CList_GetNumberOfUsers();
  Join("ROOM@conf.example", "bobby", 20);
  EXPECT_EQ(Sent(), JoinPresence("ROOM@conf.example/bobby", 0));
  EXPECT_EQ(Joined(), (std::vector<std::string>{"ROOM@conf.example/bobby", "r2@conf.example/bob"}));
  EXPECT_EQ(CList_GetNumberOfUsers(), contacts);
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(Muc, TheRoomPartIsComparedWhole) {
  // A joined room whose name begins like another's, and a nick that holds
  // the other's name: neither counts as that room.
  Join("room@conf.example.net", "x", 1);
  Join("a@conf.example", "room@conf.example", 1);
  Sent();
  Join("room@conf.example", "bob", 20);
  EXPECT_EQ(Sent(), JoinPresence("room@conf.example/bob", 20));
  ASSERT_EQ(Joined().size(), 3u);

  // A mere beginning of a joined room's name must not make the user leave it.
  Leave_Conference("room@conf");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Joined().size(), 3u);
  Leave_Conference("room@conf.example");
  EXPECT_EQ(Sent(), "<presence from='me@a.example/Tavik' to='room@conf.example/bob' "
                    "type='unavailable'/>");
  EXPECT_EQ(Joined(), (std::vector<std::string>{"room@conf.example.net/x",
                                                "a@conf.example/room@conf.example"}));
}

// History and the creation notice depend on different lists. After a leave the room is no longer
// joined, so history is asked for again, but its contact still exists, so no notice appears.
TEST_F(Muc, LeaveStopsTheCopiesAndRejoinSetsTheRoomOnline) {
  Join("room@conf.example", "bob", 20);
  Join("r2@conf.example", "me", 20);
  Sent();
  EXPECT_EQ(AwayCopies(), Away("room@conf.example/bob") + Away("r2@conf.example/me"));

  sim::ClearBoxes();
  Leave_Conference("room@conf.example");
  EXPECT_EQ(Notices(), std::vector<std::string>{"Выход из MUC выполнен"});
  Contact* room = CList_FindContactByJID("room@conf.example");
  // Leaving does not take the contact's lines offline by itself; without this call the later check
  // for PRES_UNAVAILABLE would not hold.
  CList_MakeAllResourcesOFFLINE(room);  // as the callers do
  EXPECT_EQ(Sent(), "<presence from='me@a.example/Tavik' to='room@conf.example/bob' "
                    "type='unavailable'/>");
  EXPECT_EQ(AwayCopies(), Away("r2@conf.example/me"));

  // Leaving a room not joined sends nothing and says the same.
  sim::ClearBoxes();
  Leave_Conference("room@conf.example");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Notices(), std::vector<std::string>{"Выход из MUC выполнен"});

  // The contact stays; joining again brings its line back without a new one.
  ASSERT_EQ(room->resources->presence, PRES_UNAVAILABLE);
  sim::ClearBoxes();
  Join("room@conf.example", "bob", 20);
  EXPECT_EQ(room->resources->presence, PRES_ONLINE);
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(Sent(), JoinPresence("room@conf.example/bob", 20));
}

// The nick holds an apostrophe and "<" and the room an ampersand, characters that would break a
// quoted attribute if sent raw. The list keeps the plain text; escaping happens only on the way to
// the stream.
TEST_F(Muc, ValuesAreEscapedAndJobsOwnTheirTexts) {
  std::string room = "r&d@conf.example";
  Enter_Conference(room, "o'neil <3", 20);
  Leave_Conference("r&d@conf.example");
  // The list entry is gone before the worker runs: the job has its own copy.
  EXPECT_TRUE(Joined().empty());
  // Both jobs wait in the queue until here and come out in the order they were made, join before
  // leave.
  EXPECT_EQ(Sent(), JoinPresence("r&amp;d@conf.example/o&apos;neil &lt;3", 20) +
                        "<presence from='me@a.example/Tavik' to='r&amp;d@conf.example/"
                        "o&apos;neil &lt;3' type='unavailable'/>");
}

TEST_F(Muc, ModerationItems) {
  const std::string head =
      "<iq type='set' id='Tavik_adm' from='me@a.example/Tavik' to='room@conf.example'>\r\n"
      "<query xmlns='http://jabber.org/protocol/muc#admin'>\r\n";
  const std::string tail = "\r\n</query>\r\n</iq>";
  // Commands 0, 2 and 3 set a role, while 1 sets an affiliation. The last row repeats command 0 to
  // check that the nick is escaped.
  const struct {
    int command;
    const char* nick;
    std::string item;
  } cases[] = {
      {0, "eve", "<item nick='eve' role='none'><reason>Tavik_muc#admin</reason></item>"},
      {1, "eve", "<item nick='eve' affiliation='outcast'><reason>Tavik_muc#admin</reason></item>"},
      {2, "eve", "<item nick='eve' role='visitor'><reason>Tavik_muc#admin</reason></item>"},
      {3, "eve", "<item nick='eve' role='participant'><reason>Tavik_muc#admin</reason></item>"},
      {0, "d'Artagnan&co", "<item nick='d&apos;Artagnan&amp;co' role='none'>"
                           "<reason>Tavik_muc#admin</reason></item>"},
  };
  for (const auto& c : cases) {
    MUC_Admin_Command("room@conf.example", c.nick, c.command, "Tavik_muc#admin");
    EXPECT_EQ(Sent(), head + c.item + tail) << c.command;
  }
  // Outside the table: nothing.
  MUC_Admin_Command("room@conf.example", "eve", 4, "x");
  // The command picks a row of a table, so both ends of the range are tried: 4 is one past the
  // last, -1 lies below the first.
  MUC_Admin_Command("room@conf.example", "eve", -1, "x");
  EXPECT_EQ(Sent(), "");
  // A long nick is sent whole, never cut into broken XML.
  std::string nick(1200, 'n');
  MUC_Admin_Command("room@conf.example", nick.c_str(), 0, "r<");
  EXPECT_EQ(Sent(), head + "<item nick='" + nick + "' role='none'><reason>r&lt;</reason></item>" +
                        tail);
}

TEST_F(Muc, SupportRoomFromKeyFour) {
  std::strcpy(USERNAME, "alice");
  EXPECT_EQ(mGUI_onKey(nullptr, plat::KeyEvent{plat::KEY_DOWN, '4'}), 0);
  EXPECT_EQ(Joined(), std::vector<std::string>{"tavik@conference.localhost/alice_Tavik"});
  EXPECT_EQ(Sent(), JoinPresence("tavik@conference.localhost/alice_Tavik", 20));
  // The same room the dialog offers by default.
  EXPECT_STREQ(cfg::Defaults().def_muc, "tavik@conference.localhost");
}

// The login goes into the settings in the encoding A1251 makes, while the joined entry is compared
// with a plain literal, so the nick has to be converted before the suffix is added.
TEST_F(Muc, SupportRoomNickFromACyrillicLogin) {
  std::strcpy(USERNAME, A1251("вася"));
  Enter_Support_Room();
  EXPECT_EQ(Joined(), std::vector<std::string>{"tavik@conference.localhost/вася_Tavik"});
}

TEST_F(Muc, ReconnectEmptiesTheListAndTheInitialPresenceGoesToNoRoom) {
  Join("room@conf.example", "bob", 20);
  Sent();
  // The hook must be set before it is called, hence the fatal check.
  ASSERT_TRUE(session_hooks.full_reconnect);
  session_hooks.full_reconnect();
  EXPECT_TRUE(Joined().empty());
  plat::RunInWorker(Send_Initial_Presence_Helper);
  std::string s = Sent();
  EXPECT_EQ(s.find("conf.example"), std::string::npos) << s;
  // Shows that the initial presence really went out; an empty stream would also pass the search
  // for the room's name.
  EXPECT_NE(s.find("<status>Online</status>"), std::string::npos) << s;
  // The room contact stays.
  EXPECT_NE(CList_FindContactByJID("room@conf.example"), nullptr);
}

// A join error may raise its box only from a room the user joined.
TEST_F(Muc, JoinErrorBoxOnlyFromAJoinedRoom) {
  // The tail of a presence whose opening tag each case supplies, so that only the sender differs.
  const std::string error =
      "<x xmlns='http://jabber.org/protocol/muc'/>"
      "<error type='cancel'><text>not allowed</text></error></presence>";
  // The stranger is a contact but no joined room, and the room is not even a contact yet. Neither
  // may raise a box, and the stranger's log must stay empty.
  Add("stranger@b.example");
  Presence("<presence from='stranger@b.example/x' type='error'>" + error);
  Presence("<presence from='room@conf.example/bob' type='error'>" + error);
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(CList_FindContactByJID("stranger@b.example")->resources->message_count(), 0u);

  Join("Room@conf.example", "bob", 20);
  sim::ClearBoxes();
  // The sender is matched with the joined room without regard to letter case.
  Presence("<presence from='ROOM@conf.example/bob' type='error'>" + error);
  ASSERT_EQ(BoxTexts(sim::BoxRecord::Error), std::vector<std::string>{"not allowed"});
  Leave_Conference("room@conf.example");
  sim::ClearBoxes();
  Presence("<presence from='room@conf.example/bob' type='error'>" + error);
  EXPECT_TRUE(BoxTexts(sim::BoxRecord::Error).empty());
}

// Both servers refuse the invisible form in a room, from the room or from the
// user's occupant JID, without the join's <x/>: the user is still there.
TEST_F(Muc, ARefusedCopyLeavesTheLinesAlone) {
  Join("room@conf.example", "bob", 20);
  Presence("<presence from='room@conf.example/bob'><x xmlns='http://jabber.org/protocol/muc#user'>"
           "<item affiliation='none' role='participant'/><status code='110'/></x></presence>");
  Contact* room = CList_FindContactByJID("room@conf.example");
  Resource* own = CList_IsResourceInList("room@conf.example/bob");
  ASSERT_NE(own, nullptr);
  // Counted before the refusals, because the join and the own presence may already have logged
  // lines.
  uint32_t lines = room->resources->message_count();
  Presence("<presence from='room@conf.example' type='error'><error type='modify'>"
           "<bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
           "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Invalid presence type</text>"
           "</error></presence>");
  Presence("<presence from='room@conf.example/bob' type='error'><error type='modify'>"
           "<bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
  EXPECT_EQ(room->resources->presence, PRES_ONLINE);
  EXPECT_EQ(own->presence, PRES_ONLINE);
  EXPECT_EQ(room->resources->message_count(), lines + 2);
  // The last two lines are the two refusals in order: the first carries the server's text, the
  // second had none and gets the bare wording.
  EXPECT_NE(Lines(room->resources.get()).end()[-2].find("Presence refused: Invalid presence type"),
            std::string::npos);
  EXPECT_NE(Lines(room->resources.get()).back().find("Presence refused"), std::string::npos);

  // From a room the user is not in, the error is filed as ever.
  Leave_Conference("room@conf.example");
  // The contact outlives the leave, so the own pointer is still valid here.
  Presence("<presence from='room@conf.example/bob' type='error'><error/></presence>");
  EXPECT_EQ(own->presence, PRES_ERROR);
}

// ---------------------------------------------------------------- dialog

class MucDialog : public Muc {
 protected:
  void SetUp() override {
    Muc::SetUp();
    std::strcpy(USERNAME, A1251("алиса"));
    std::strcpy(DEFAULT_MUC, "talk@conf.example");
    // An empty default nick makes the dialog offer the login instead.
    DEFAULT_MUC_NICK[0] = 0;
  }
  // Labels and inputs alternate: 0, 2 and 4 are captions, while 1, 3 and 5 hold the room, the nick
  // and the history count.
  static std::vector<std::string> Fields() {
    std::vector<std::string> v;
    for (int n = 0; n < 6; n++) v.push_back(plat::ws_2utf8(plat::GetDialogField(sim::TopId(), n), 512));
    return v;
  }
  // Replaces the text of field n (focus moves with the joystick).
  static void Retype(int n, const std::string& text) {
    // Emptied first, as typing would otherwise add to the prefilled text. The loops then step the
    // focus down or up until it rests on n, because keys go to the focused field.
    plat::SetDialogField(sim::TopId(), n, plat::WSHDR());
    while (plat::GetDialogFocus(sim::TopId()) < n) sim::Key(plat::DOWN_BUTTON);
    while (plat::GetDialogFocus(sim::TopId()) > n) sim::Key(plat::UP_BUTTON);
    plat::SetDialogCursor(sim::TopId(), 0);
    sim::Type(text);
  }
};

TEST_F(MucDialog, PrefilledFromTheSettings) {
  Disp_MUC_Enter_Dialog();
  ASSERT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(Fields(), (std::vector<std::string>{"Имя конференции:", "talk@conf.example", "Ник:",
                                                "алиса", "Получить сообщений:", "20"}));
  sim::Render();
  std::string screen;
  // Cuts each line after the '#' and the seven characters behind it, and joins the rest with bars
  // so that a search matches a whole text and not a part of one.
  for (const std::string& line : sim::ScreenTexts()) screen += line.substr(line.find('#') + 8) + "|";
  EXPECT_NE(screen.find("|Вход в MUC|"), std::string::npos) << screen;
  EXPECT_NE(screen.find("|OK|"), std::string::npos) << screen;
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_NE(sim::TopKind(), "dialog");
  EXPECT_EQ(Sent(), JoinPresence("talk@conf.example/алиса", 20));

  std::strcpy(DEFAULT_MUC_NICK, "Алиса-в-чате");
  Disp_MUC_Enter_Dialog();
  EXPECT_EQ(Fields()[3], "Алиса-в-чате");
  sim::Key(plat::RED_BUTTON);
}

TEST_F(MucDialog, HistoryFiveWithTheLeftSoftKey) {
  Disp_MUC_Enter_Dialog();
  Retype(5, "5");
  EXPECT_EQ(Fields()[5], "5");
  sim::Key(plat::LEFT_SOFT);
  EXPECT_EQ(Sent(), JoinPresence("talk@conf.example/алиса", 5));
}

TEST_F(MucDialog, HistoryThatIsNoNumberAsksForNone) {
  for (const char* typed : {"", "-5", "x"}) {
    // Without this the second and third rounds would be rejoins, which send 0 whatever was typed,
    // and the test would prove nothing about the parsing.
    MUCList_Destroy();  // each a first join, which asks for history
    Disp_MUC_Enter_Dialog();
    Retype(5, typed);
    sim::Key(plat::GREEN_BUTTON);
    EXPECT_EQ(Sent(), JoinPresence("talk@conf.example/алиса", 0)) << typed;
  }
}

// Text with nothing before the '@' gets an error box, unlike a wholly empty room field, which
// closes the dialog silently.
TEST_F(MucDialog, RoomWithoutItsNameIsRefused) {
  Disp_MUC_Enter_Dialog();
  Retype(1, "@conf.example");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(sim::TopKind(), "box");
  EXPECT_EQ(BoxTexts(sim::BoxRecord::Error), std::vector<std::string>{"Имя конфы не заполнено!"});
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(Joined().empty());
}

TEST_F(MucDialog, EmptyRoomOrNickJoinsNothingAndSaysNothing) {
  for (int field : {1, 3}) {
    Disp_MUC_Enter_Dialog();
    Retype(field, "");
    sim::Key(plat::GREEN_BUTTON);
    EXPECT_EQ(sim::TopKind(), "") << field;
  }
  EXPECT_TRUE(sim::Boxes().empty());
  EXPECT_EQ(Sent(), "");
}

TEST_F(MucDialog, ExitKeysJoinNothing) {
  for (int key : {plat::RIGHT_SOFT, plat::RED_BUTTON}) {
    Disp_MUC_Enter_Dialog();
    // A room other than the default shows that edited text is dropped too, not just an untouched
    // form.
    Retype(1, "other@conf.example");
    sim::Key(key);
    EXPECT_EQ(sim::TopKind(), "") << key;
  }
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(Joined().empty());
}

}  // namespace
