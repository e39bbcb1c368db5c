// Message stanzas: the numbering of the outgoing forms, the class of an
// incoming message, the delivery report (when, and its exact bytes), the
// pop-up, the sound, the log line and the vibration.
#include "messaging/messaging_fixture.h"

namespace msgtest {
namespace {

// Drives the send functions and the incoming-message handler against a simulated connection and
// compares the exact stanza bytes, log lines, notices and sounds. Outgoing cases queue jobs with
// RunInWorker; Written() then pumps the worker and returns what was written since its previous
// call. Incoming cases hand parsed XML straight to Process_Incoming_Message through Receive, then
// read the contact list, the notices and the played sounds. They all lean on shared globals such
// as m_num, the setting switches and the contact list, so a table test that needs a fresh state
// per row calls SetUp and TearDown itself. The 09:05 in the log lines is the clock SetUp fixed.
class MessageStanzas : public MessagingTest {};

TEST_F(MessageStanzas, NumbersRunThroughTheThreeFormsInWorkerOrder) {
  COMPOSING_EVENTS = 1;
  const std::string to = "bob@b.example/home";
  plat::RunInWorker([to] { SendComposing(to); });
  EXPECT_EQ(Written(),
            "<message to='bob@b.example/home' id='Tavik_0'><x xmlns='jabber:x:event'><composing/>"
            "<id>Tavik_0</id></x></message>");
  // The cancellation names the notice it withdraws, so it repeats Tavik_0 in both places instead
  // of taking a new id.
  plat::RunInWorker([to] { CancelComposing(to); });
  EXPECT_EQ(Written(),
            "<message to='bob@b.example/home' id='Tavik_0'><x xmlns='jabber:x:event'>"
            "<id>Tavik_0</id></x></message>");
  // The cancellation still advances the counter although it reused an id: the notice moved it from
  // 0 to 1 and the cancellation to 2. The next message is therefore Tavik_2, and Tavik_1 is never
  // sent here.
  EXPECT_EQ(m_num, 2);
  plat::RunInWorker([to] { SendMessage(to, MessageJob{0, "hi"}); });
  EXPECT_EQ(Written(),
            "<message to='bob@b.example/home' id='Tavik_2' type='chat'><body>hi</body>"
            "<x xmlns='jabber:x:event'></x></message>");
  // The leading 1 in the job selects groupchat where 0 gave chat. The body holds the five
  // characters XML reserves, and each must leave as its entity.
  plat::RunInWorker([to] { SendMessage("room@conf.example", MessageJob{1, "a<b>&'\"c"}); });
  EXPECT_EQ(Written(),
            "<message to='room@conf.example' id='Tavik_3' type='groupchat'>"
            "<body>a&lt;b&gt;&amp;&apos;&quot;c</body><x xmlns='jabber:x:event'></x></message>");
  EXPECT_EQ(m_num, 4);

  // Composing off: neither notice goes out and the counter stays.
  COMPOSING_EVENTS = 0;
  plat::RunInWorker([to] { SendComposing(to); });
  plat::RunInWorker([to] { CancelComposing(to); });
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(m_num, 4);
}

TEST_F(MessageStanzas, FirstNoticeIsZeroAndTheMessageAfterItOne) {
  COMPOSING_EVENTS = 1;
  // Both jobs are queued before the single Written() below, so its result holds the two stanzas
  // together and the ids show the order in which the worker ran them.
  plat::RunInWorker([] { SendComposing("x@y"); });
  plat::RunInWorker([] { SendMessage("x@y", MessageJob{0, "m"}); });
  std::string w = Written();
  EXPECT_NE(w.find("id='Tavik_0'><x xmlns='jabber:x:event'><composing/><id>Tavik_0</id>"),
            std::string::npos);
  EXPECT_NE(w.find("id='Tavik_1' type='chat'"), std::string::npos);
}

TEST_F(MessageStanzas, MessageTypeIsExactAndCaseSensitive) {
  // Only the two exact spellings get their own class. A missing attribute (nullptr), an empty one,
  // a different case or a trailing space all fall back to LOG_NORMAL.
  const struct {
    const char* type;
    uint8_t code;
  } cases[] = {{"chat", LOG_CHAT},     {"groupchat", LOG_GROUPCHAT}, {"Chat", LOG_NORMAL},
               {"error", LOG_NORMAL},  {"headline", LOG_NORMAL},     {"", LOG_NORMAL},
               {nullptr, LOG_NORMAL},  {"chat ", LOG_NORMAL}};
  for (const auto& c : cases) EXPECT_EQ(Get_Message_Type(c.type), c.code) << (c.type ? c.type : "none");
}

// Every incoming form through the handler: what is acknowledged, logged,
// shown and played.
TEST_F(MessageStanzas, IncomingMessagesByForm) {
  // Asks for a delivery report and carries a composing mark as well; the expected reports contain
  // only the id and the delivered element.
  const std::string ev_delivered =
      "<x xmlns='jabber:x:event'><delivered/><composing/></x>";
  const struct {
    const char* what;
    std::string xml;
    std::string report;  // the bytes sent; empty: none
    uint8_t type;        // of the logged line
    std::string line;    // empty: nothing logged
    std::string popup;   // empty: none
    std::string sound;   // empty: none
  } cases[] = {
      {"chat with a report asked",
       "<message from='bob@b.example/home' id='m1' type='chat'><body>hello</body>" + ev_delivered +
           "</message>",
       "<message to='bob@b.example/home'><x xmlns='jabber:x:event'><id>m1</id><delivered/></x></message>",
       LOG_CHAT, "[09:05] hello", "bob@b.example/home: hello", "message.wav"},
      {"no id: no report",
       "<message from='bob@b.example/home' type='chat'><body>x</body>" + ev_delivered + "</message>",
       "", LOG_CHAT, "[09:05] x", "bob@b.example/home: x", "message.wav"},
      {"first x of another namespace",
       "<message from='bob@b.example/home' id='m2'><x xmlns='jabber:x:oob'/>" + ev_delivered +
           "<body>y</body></message>",
       "", LOG_NORMAL, "[09:05] y", "bob@b.example/home: y", "message.wav"},
      {"a bare notice is acknowledged, never shown",
       "<message from='bob@b.example/home' id='m3'>" + ev_delivered + "</message>",
       "<message to='bob@b.example/home'><x xmlns='jabber:x:event'><id>m3</id><delivered/></x></message>",
       0, "", "", ""},
      {"error type is a normal message",
       "<message from='bob@b.example/home' type='error'><body>bounce</body></message>", "",
       LOG_NORMAL, "[09:05] bounce", "bob@b.example/home: bounce", "message.wav"},
      {"body wins over subject",
       "<message from='bob@b.example/home' type='chat'><subject>s</subject><body>b</body></message>",
       "", LOG_CHAT, "[09:05] b", "bob@b.example/home: b", "message.wav"},
      {"empty body logs nothing",
       "<message from='bob@b.example/home' type='chat'><body></body></message>", "", 0, "", "", ""},
  };
  for (const auto& c : cases) {
    // Every row starts from a reset state, otherwise lines, notices and vibrations of earlier rows
    // would add to the exact counts below. The switches are set after SetUp so that its reset
    // cannot undo them.
    SetUp();
    DELIVERY_EVENTS = 1;
    DISPLAY_POPUPS = 1;
    Is_Vibra_Enabled = 1;
    AddContact("bob@b.example");
    Receive(c.xml);
    // Besides fetching the report, this call pumps the simulation, so it has to come before the
    // sounds are read.
    EXPECT_EQ(Written(), c.report) << c.what;
    Contact* bob = CList_FindContactByJID("bob@b.example");
    ASSERT_NE(bob, nullptr);
    // A known contact without that resource logs on its placeholder line.
    Resource* r = bob->resources.get();
    // Rows that log nothing carry a filler 0 as type, which is not compared; they must leave the
    // line empty and the phone still.
    if (c.line.empty()) {
      EXPECT_EQ(r->message_count(), 0u) << c.what;
      EXPECT_EQ(Vibra_Count, 0) << c.what;
    } else {
      EXPECT_EQ(Lines(r), std::vector<std::string>{c.line}) << c.what;
      EXPECT_EQ(r->messages()->type, c.type) << c.what;
      EXPECT_EQ(r->unread, 1) << c.what;
      EXPECT_EQ(Vibra_Count, 1) << c.what;
    }
    std::vector<std::string> popups;
    // Adding a contact raises a notice too, holding just the JID. Text pop-ups have the form
    // "sender: text", so the ": " separates them from it.
    for (const std::string& n : Notices())
      if (n.find(": ") != std::string::npos) popups.push_back(n);
    EXPECT_EQ(popups, c.popup.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.popup})
        << c.what;
    EXPECT_EQ(PlayedNames(), c.sound.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sound})
        << c.what;
    TearDown();
  }
}

TEST_F(MessageStanzas, ConferenceLinesAndSubjects) {
  DISPLAY_POPUPS = 1;
  AddJoinedRoom("room@conf.example");
  Receive("<message from='room@conf.example/bob' type='groupchat'><subject>News</subject></message>");
  Receive("<message from='room@conf.example/bob' type='groupchat'><body>/me waves</body></message>");
  Contact* room = CList_FindContactByJID("room@conf.example");
  ASSERT_NE(room, nullptr);
  // Room text lands on the room's own line, not on one for the speaker; the nick bob, taken from
  // the resource of the sender's address, appears only inside the text.
  Resource* line = room->resources.get();
  EXPECT_EQ(line->kind, ENTRY_ROOM);
  EXPECT_EQ(Lines(line), (std::vector<std::string>{"[09:05] bob has set the subject: News",
                                                   "[09:05] *bob waves"}));
  EXPECT_EQ(line->messages()->type, LOG_SUBJECT);
  EXPECT_EQ(line->messages()->next->type, LOG_GROUPCHAT);
  // Nothing here calls Written(), so the simulation is pumped explicitly before the sounds are
  // read. The subject and the /me line play one sound each.
  sim::Pump();
  EXPECT_EQ(PlayedNames(), (std::vector<std::string>{"conf.wav", "conf.wav"}));
  // A pop-up of room text would contain "bob:", as the sender's address comes before the colon, so
  // its absence shows that conference messages raise none even with pop-ups on.
  for (const std::string& n : Notices()) EXPECT_EQ(n.find("bob:"), std::string::npos) << n;
}

// Conference text counts only from a room the user joined: from anyone
// else a groupchat message logs nothing, makes no contact and plays nothing.
TEST_F(MessageStanzas, GroupchatOnlyFromJoinedRooms) {
  const struct {
    const char* from;
    bool logged;
  } cases[] = {
      {"room@conf.example/bob", true},
      {"ROOM@conf.example/bob", true},
      {"room@conf.example", true},  // the room itself (a subject)
      {"left@conf.example/bob", false},
      {"eve@e.example/x", false},
      {"room@conf.example.evil/bob", false},
  };
  for (const auto& c : cases) {
    SetUp();
    AddJoinedRoom("room@conf.example");
    AddRoom("left@conf.example");  // in the list, not joined
    // Taken after both rooms are added, so a contact created for a refused sender would show up as
    // a difference.
    const int32_t entries = NContacts;
    Receive(std::string("<message from='") + c.from + "' type='groupchat'><body>hi</body></message>");
    sim::Pump();
    Contact* room = CList_FindContactByJID(c.from);
    // The lookup gets the full address, and for eve there is no contact at all, hence the null
    // check before the count. For the room that was left the contact exists, but its line must
    // stay at 0 messages.
    const bool logged = room && room->resources->message_count() == 1;
    EXPECT_EQ(logged, c.logged) << c.from;
    EXPECT_EQ(PlayedNames().size(), c.logged ? 1u : 0u) << c.from;
    EXPECT_EQ(NContacts, entries) << c.from;
    TearDown();
  }
}

TEST_F(MessageStanzas, ReportCarriesHostileValuesWholeAndEscaped) {
  DELIVERY_EVENTS = 1;
  // The address comes to 318 characters and the id below to 310, so a report cut to a short fixed
  // size would not match. The "%s%n" in the id must come back as plain text, not be taken as a
  // format.
  const std::string from = "a'b<c>@d.example/" + std::string(300, 'r') + "&";
  const std::string id = "x'\"<%s%n>&" + std::string(300, 'i');
  // Both values are escaped on the way in and decoded by the parser, so the report has to escape
  // them again to reproduce the same bytes.
  std::string xml = "<message from='" + Mask_Special_Syms(from) + "' id='" + Mask_Special_Syms(id) +
                    "'><x xmlns='jabber:x:event'><delivered/></x></message>";
  Receive(xml);
  EXPECT_EQ(Written(), "<message to='" + Mask_Special_Syms(from) + "'><x xmlns='jabber:x:event'><id>" +
                           Mask_Special_Syms(id) + "</id><delivered/></x></message>");
}

TEST_F(MessageStanzas, NoReportWhenSwitchedOff) {
  // The message has an id and asks for a report, so the switch alone accounts for the silence.
  DELIVERY_EVENTS = 0;
  AddContact("bob@b.example");
  Receive("<message from='bob@b.example/home' id='m1'><body>x</body>"
          "<x xmlns='jabber:x:event'><delivered/></x></message>");
  EXPECT_EQ(Written(), "");
}

TEST_F(MessageStanzas, NewSenderGetsAContactAndPopupsCanBeOff) {
  DISPLAY_POPUPS = 0;
  Receive("<message from='Carol@C.example/pc' type='chat'><body>hi</body></message>");
  Contact* c = CList_FindContactByJID("carol@c.example");
  ASSERT_NE(c, nullptr);
  Resource* r = CList_IsResourceInList("Carol@C.example/pc");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Lines(r), std::vector<std::string>{"[09:05] hi"});
  // Only the new-contact notice: no pop-up of the text.
  EXPECT_EQ(Notices(), std::vector<std::string>{"Carol@C.example"});
}

TEST_F(MessageStanzas, MessageWithoutFromIsTheServersAndUnacknowledged) {
  DELIVERY_EVENTS = 1;
  DISPLAY_POPUPS = 1;
  // Id and request are both present, yet no report goes out because there is no sender to address.
  // The message is filed under a.example, the domain of the account's own JID.
  Receive("<message id='motd1'><body>Welcome</body><x xmlns='jabber:x:event'><delivered/></x></message>");
  EXPECT_EQ(Written(), "");
  Contact* srv = CList_FindContactByJID("a.example");
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(srv->bare_jid, "a.example");
  EXPECT_EQ(srv->resources->kind, ENTRY_SERVICE);
  EXPECT_EQ(Lines(srv->resources.get()), std::vector<std::string>{"[09:05] Welcome"});
  std::vector<std::string> n = Notices();
  // Searched for rather than compared as a whole list, since a contact new to the list raises a
  // notice of its own.
  EXPECT_NE(std::find(n.begin(), n.end(), "a.example: Welcome"), n.end());
}

TEST_F(MessageStanzas, PopupKeepsTheWholeText) {
  DISPLAY_POPUPS = 1;
  AddContact("bob@b.example");
  const std::string body(3000, 'z');
  Receive("<message from='bob@b.example/home' type='chat'><body>" + body + "</body></message>");
  std::vector<std::string> n = Notices();
  // Stops the test here when there is no notice, because back() on an empty vector is undefined.
  // The pop-up is the last one, after the notice for adding bob, and runs to 3020 characters: a
  // 20-character prefix and the 3000 of the body.
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back(), "bob@b.example/home: " + body);
}

}  // namespace
}  // namespace msgtest
