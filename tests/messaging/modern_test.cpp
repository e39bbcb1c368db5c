// What today's clients add to chat: receipts both ways with the mark on the
// user's line, chat states in place of the composing events for a peer
// that announces them, and the design's forms for one that does not.
#include <cstring>

#include "core/dispatch.h"
#include "messaging/chat_states.h"
#include "messaging/message_errors.h"
#include "messaging/messaging_fixture.h"
#include "queries/caps_hash.h"

namespace msgtest {
namespace {

class Modern : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    COMPOSING_EVENTS = 1;
    AddContact("bob@b.example");
    r_ = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
    Written();
  }
  static void Serve(const std::string& xml) {
    Tree t(XMLDecode(xml.data(), xml.size()));
    ASSERT_TRUE(t) << xml;
    Process_Decoded_XML(t.get());
  }
  // jid announces the features in its caps and answers the query for them.
  void Announce(const std::string& jid, const std::vector<std::string>& features) {
    std::string feats;
    for (const std::string& f : features) feats += "<feature var='" + f + "'/>";
    std::string query = "<query xmlns='http://jabber.org/protocol/disco#info' node='n#V'>"
                        "<identity category='client' type='pc'/>" + feats + "</query>";
    Tree q(XMLDecode(query.data(), query.size()));
    std::string ver = Caps_VerSha1(Caps_ReadDiscoInfo(q.get()));
    Serve("<presence from='" + jid + "'><c xmlns='http://jabber.org/protocol/caps' "
          "hash='sha-1' node='n' ver='" + ver + "'/></presence>");
    size_t at = query.find("n#V");
    query.replace(at, 3, "n#" + ver);
    Serve("<iq type='result' id='Tavik_caps_req' from='" + jid + "'>" + query + "</iq>");
    Written();
  }
  // Opens the editor on r, types text and sends it; returns the stanzas.
  std::string SendFrom(Resource* r, const std::string& text) {
    Init_Message(r, nullptr);
    sim::Type(text);
    sim::Key(plat::GREEN_BUTTON);
    return Written();
  }
  LogMessage* LastLine(Resource* r) {
    LogMessage* m = r->messages();
    while (m && m->next) m = m->next.get();
    return m;
  }
  bool Shown(const std::string& text) {
    sim::Render();
    for (const plat::DrawOp& op : sim::DisplayList())
      if (op.kind == plat::DrawOp::Text && op.utf8 == text) return true;
    return false;
  }
  Resource* r_ = nullptr;
};

const char kReceipts[] = "urn:xmpp:receipts";
const char kStates[] = "http://jabber.org/protocol/chatstates";

// Whose receipt marks the line: the addressee's only; for a bare
// destination, any resource of it.
TEST_F(Modern, ReceiptCountsOnlyFromTheAddressee) {
  Resource* bare = CList_AddResourceWithPresence("bob@b.example", PRES_ONLINE, nullptr);
  struct Case {
    Resource* to;
    const char* from;
    bool marks;
  } cases[] = {
      {r_, "bob@b.example/home", true},   {r_, "BOB@B.example/home", true},
      {r_, "bob@b.example/work", false},  {r_, "bob@b.example", false},
      {r_, "eve@e.example/home", false},  {bare, "bob@b.example/work", true},
      {bare, "bob@b.example", true},      {bare, "bob@b.example.evil/x", false},
      {bare, "eve@e.example", false},
  };
  for (const Case& c : cases) {
    std::string sent = SendFrom(c.to, "hi");
    size_t at = sent.find("id='Tavik_", sent.rfind("<message"));  // the message, not the notice
    ASSERT_NE(at, std::string::npos) << sent;
    std::string id = sent.substr(at + 4, sent.find('\'', at + 4) - at - 4);
    Receive(std::string("<message from='") + c.from + "'><received xmlns='urn:xmpp:receipts' id='" +
            id + "'/></message>");
    EXPECT_EQ(LastLine(c.to)->mark, c.marks ? MARK_DELIVERED : MARK_NONE) << c.from;
    // A receipt for an id never sent marks nothing either.
    Receive(std::string("<message from='") + c.from +
            "'><received xmlns='urn:xmpp:receipts' id='Tavik_999'/></message>");
    EXPECT_EQ(LastLine(c.to)->mark, c.marks ? MARK_DELIVERED : MARK_NONE) << c.from;
  }
}

// A peer that announces receipts and chat states: composing on opening, the
// message with active and the request, the tick in the window once the
// receipt came; the design's forms to a peer that announces nothing.
TEST_F(Modern, AnnouncedFeaturesChangeTheFormsForThatPeerOnly) {
  AddContact("carol@c.example");
  Resource* carol = CList_AddResourceWithPresence("carol@c.example/pc", PRES_ONLINE, nullptr);
  Announce("carol@c.example/pc", {kReceipts, kStates});
  Init_Message(carol, nullptr);
  EXPECT_EQ(Written(), "<message to='carol@c.example/pc' type='chat'><composing "
                       "xmlns='http://jabber.org/protocol/chatstates'/></message>");
  sim::Type("hi");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(Written(), "<message to='carol@c.example/pc' id='Tavik_0' type='chat'><body>hi</body>"
                       "<x xmlns='jabber:x:event'></x><active "
                       "xmlns='http://jabber.org/protocol/chatstates'/><request "
                       "xmlns='urn:xmpp:receipts'/></message>");
  Display_Message_List(carol);
  EXPECT_TRUE(Shown("[09:05] hi"));
  Receive("<message from='carol@c.example/pc'><received xmlns='urn:xmpp:receipts' "
          "id='Tavik_0'/></message>");
  EXPECT_TRUE(Shown("[09:05] hi ✓"));
  plat::CloseTopScreen();

  // Closing without sending: paused after typing, active with nothing typed.
  for (const char* typed : {"draft", ""}) {
    Init_Message(carol, nullptr);
    Written();
    sim::Type(typed);
    sim::Render();
    plat::CloseTopScreen();
    EXPECT_EQ(Written(), std::string("<message to='carol@c.example/pc' type='chat'><") +
                             (*typed ? "paused" : "active") +
                             " xmlns='http://jabber.org/protocol/chatstates'/></message>");
  }
  // Bob announced nothing: the design's bytes, numbered on from the counter.
  EXPECT_EQ(SendFrom(r_, "yo"),
            "<message to='bob@b.example/home' id='Tavik_1'><x xmlns='jabber:x:event'><composing/>"
            "<id>Tavik_1</id></x></message>"
            "<message to='bob@b.example/home' id='Tavik_2' type='chat'><body>yo</body>"
            "<x xmlns='jabber:x:event'></x></message>");
}

// A room never gets chat states nor a receipt request, whatever it says.
TEST_F(Modern, RoomsKeepTheDesignForms) {
  Contact* room = AddRoom("room@conf.example");
  Resource* line = room->resources.get();
  ASSERT_EQ(line->kind, ENTRY_ROOM);
  Announce("room@conf.example", {kReceipts, kStates});
  EXPECT_EQ(SendFrom(line, "all"),
            "<message to='room@conf.example' id='Tavik_0'><x xmlns='jabber:x:event'><composing/>"
            "<id>Tavik_0</id></x></message>"
            "<message to='room@conf.example' id='Tavik_1' type='groupchat'><body>all</body>"
            "<x xmlns='jabber:x:event'></x></message>");
}

// A request is answered with a receipt (and the design's report besides
// when that is asked too); a room's message or an error is not.
TEST_F(Modern, ReceiptRequestsAreAnswered) {
  DELIVERY_EVENTS = 1;
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"both asked",
       "<message from='bob@b.example/home' id='m1' type='chat'><body>hi</body><x "
       "xmlns='jabber:x:event'><delivered/></x><request xmlns='urn:xmpp:receipts'/></message>",
       "<message to='bob@b.example/home'><x xmlns='jabber:x:event'><id>m1</id><delivered/></x>"
       "</message><message to='bob@b.example/home'><received xmlns='urn:xmpp:receipts' "
       "id='m1'/></message>"},
      {"receipt only",
       "<message from='bob@b.example/home' id='m2'><body>hi</body><request "
       "xmlns='urn:xmpp:receipts'/></message>",
       "<message to='bob@b.example/home'><received xmlns='urn:xmpp:receipts' id='m2'/></message>"},
      {"no id", "<message from='bob@b.example/home'><body>hi</body><request "
                "xmlns='urn:xmpp:receipts'/></message>", ""},
      {"a room's", "<message from='room@conf.example/x' id='m3' type='groupchat'><body>hi</body>"
                   "<request xmlns='urn:xmpp:receipts'/></message>", ""},
      {"an error", "<message from='bob@b.example/home' id='m4' type='error'><body>hi</body>"
                   "<request xmlns='urn:xmpp:receipts'/></message>", ""},
  };
  for (const Case& c : cases) {
    Receive(c.in);
    EXPECT_EQ(Written(), c.out) << c.what;
  }
}

// Typing shows in the window's title, from chat states and from the older
// composing events alike; a message or the cancellation ends it.
TEST_F(Modern, PeerTypingShowsInTheTitle) {
  Display_Message_List(r_);
  struct Step {
    std::string in;
    std::string title;
  } steps[] = {
      {"<message from='bob@b.example/home'><composing "
       "xmlns='http://jabber.org/protocol/chatstates'/></message>",
       "bob@b.example/home пишет..."},
      {"<message from='bob@b.example/home'><paused "
       "xmlns='http://jabber.org/protocol/chatstates'/></message>",
       "bob@b.example/home (пауза)"},
      {"<message from='bob@b.example/home' type='chat'><body>hi</body></message>",
       "bob@b.example/home"},
      {"<message from='bob@b.example/home' id='Psi_1'><x xmlns='jabber:x:event'><composing/>"
       "<id>Psi_1</id></x></message>",
       "bob@b.example/home пишет..."},
      {"<message from='eve@e.example/home'><active "
       "xmlns='http://jabber.org/protocol/chatstates'/></message>",
       "bob@b.example/home пишет..."},
      {"<message from='bob@b.example/home' id='Psi_2'><x xmlns='jabber:x:event'>"
       "<id>Psi_1</id></x></message>",
       "bob@b.example/home"},
  };
  for (const Step& s : steps) {
    Receive(s.in);
    EXPECT_TRUE(Shown(s.title)) << s.in;
  }
}

}  // namespace
}  // namespace msgtest

namespace msgtest {
namespace {

const char kStanzas[] = "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'";

TEST(MessageErrorWords, ConditionsInReadableWords) {
  struct Case {
    std::string error, words;
  } cases[] = {
      {std::string("<error type='cancel'><service-unavailable ") + kStanzas + "/></error>",
       "получатель недоступен"},
      {std::string("<error type='auth'><forbidden ") + kStanzas + "/><text " + kStanzas +
           ">You have no voice</text></error>",
       "запрещено (You have no voice)"},
      {std::string("<error type='cancel'><undefined-condition ") + kStanzas + "/></error>",
       "undefined-condition"},
      {"<error code='503'/>", "ошибка"},
  };
  for (const Case& c : cases) {
    Tree t(XMLDecode(c.error.data(), c.error.size()));
    ASSERT_TRUE(t);
    EXPECT_EQ(Message_ErrorWords(t.get()), c.words) << c.error;
  }
}

// A bounce of the user's line marks it with the reason and shows a box; the
// same error from anyone but the addressee is an ordinary message.
TEST_F(Modern, BouncedLineIsMarkedNotDelivered) {
  SendFrom(r_, "hi");
  const std::string bounce =
      std::string("type='error' id='Tavik_1'><body>hi</body><error type='cancel'>"
                  "<service-unavailable ") + kStanzas + "/></error></message>";
  Receive("<message from='eve@e.example/x' " + bounce);
  EXPECT_EQ(LastLine(r_)->mark, MARK_NONE);
  Receive("<message from='bob@b.example/home' " + bounce);
  EXPECT_EQ(r_->message_count(), 1u);
  EXPECT_EQ(LastLine(r_)->mark, MARK_FAILED);
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_EQ(sim::Boxes().back().utf8, "Не доставлено: получатель недоступен");
  Display_Message_List(r_);
  EXPECT_TRUE(Shown("[09:05] hi"));
  EXPECT_TRUE(Shown("✗ не доставлено: получатель недоступен"));
  // A receipt arriving late does not turn the failure into a tick.
  Receive("<message from='bob@b.example/home'><received xmlns='urn:xmpp:receipts' "
          "id='Tavik_1'/></message>");
  EXPECT_EQ(LastLine(r_)->mark, MARK_FAILED);
}

// A room's refusal of the user's message is an error on the room's line,
// not a room message; its refusal of a composing notice stays unseen.
TEST_F(Modern, RoomErrorIsLoggedAsAnError) {
  Contact* room = AddRoom("room@conf.example");
  Resource* line = room->resources.get();
  SendFrom(line, "all");  // the notice Tavik_0, the message Tavik_1
  uint32_t before = line->message_count();
  size_t boxes = sim::Boxes().size();
  const std::string refusal = std::string("<error type='auth'><forbidden ") + kStanzas +
                              "/></error></message>";
  Receive("<message from='room@conf.example' type='error' id='Tavik_0'>" + refusal);
  EXPECT_EQ(line->message_count(), before);
  EXPECT_EQ(sim::Boxes().size(), boxes);
  Receive("<message from='room@conf.example' type='error' id='Tavik_1'><body>all</body>" +
          refusal);
  ASSERT_EQ(line->message_count(), before + 1);
  EXPECT_EQ(LastLine(line)->type, LOG_SYSTEM);
  EXPECT_EQ(LastLine(line)->text, "[09:05] Ошибка: запрещено");
  EXPECT_EQ(sim::Boxes().back().utf8, "Ошибка: запрещено");
}

}  // namespace
}  // namespace msgtest

namespace msgtest {
namespace {

// A copy counts only when its wrapper comes from the user's own bare JID;
// copies of room messages and private ones are dropped; nothing is
// answered for a received copy.
TEST_F(Modern, CarbonsOnlyFromTheOwnBareJid) {
  struct Case {
    const char* wrapper_from;
    bool accepted;
  } cases[] = {
      {"me@a.example", true},        {"ME@A.example", true},
      {"eve@e.example", false},      {"bob@b.example", false},
      {"bob@b.example/home", false}, {"me@a.example/phone", false},
  };
  for (const Case& c : cases) {
    SetUp();
    DELIVERY_EVENTS = 1;
    Resource* bob = r_;
    const std::string w = std::string("<message from='") + c.wrapper_from + "' to='me@a.example/Tavik'>";
    Receive(w + "<sent xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>"
                "<message from='me@a.example/pc' to='bob@b.example/home' type='chat'>"
                "<body>from my pc</body></message></forwarded></sent></message>");
    Receive(w + "<received xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>"
                "<message from='bob@b.example/home' to='me@a.example/pc' type='chat' id='b1'>"
                "<body>to my pc</body><request xmlns='urn:xmpp:receipts'/>"
                "<x xmlns='jabber:x:event'><delivered/></x></message></forwarded></received>"
                "</message>");
    if (c.accepted) {
      EXPECT_EQ(Lines(bob), (std::vector<std::string>{"[09:05] from my pc", "[09:05] to my pc"}))
          << c.wrapper_from;
      EXPECT_EQ(bob->messages()->type, LOG_OWN);
      EXPECT_EQ(bob->messages()->next->type, LOG_CHAT);
    } else {
      EXPECT_EQ(bob->message_count(), 0u) << c.wrapper_from;
      EXPECT_EQ(CList_FindContactByJID("me@a.example/pc"), nullptr) << c.wrapper_from;
    }
    EXPECT_EQ(Written(), "") << c.wrapper_from;
    TearDown();
  }
}

// The history keeps every character of every conversation: what
// Windows-1251 lacks as numeric references, a plain '&' as it is.
TEST_F(Modern, HistoryKeepsEveryCharacter) {
  WRITE_HISTORY = 1;
  plat::MkDir(HIST_PATH, nullptr);
  AddContact("carol@c.example");
  CList_AddResourceWithPresence("carol@c.example/pc", PRES_ONLINE, nullptr);
  Announce("carol@c.example/pc", {kReceipts});
  const std::string body = "<body>hi 😀 &amp; co</body>";
  Receive("<message from='bob@b.example/home' type='chat'>" + body + "</message>");
  Receive("<message from='carol@c.example/pc' type='chat'>" + body + "</message>");
  sim::Pump();
  EXPECT_EQ(ReadFile(std::string(HIST_PATH) + "bob@b.example.txt"),
            "\r\n----------\r\nbob@b.example/home: 09:05 03-03\r\nhi &#128512; & co");
  EXPECT_EQ(ReadFile(std::string(HIST_PATH) + "carol@c.example.txt"),
            "\r\n----------\r\ncarol@c.example/pc: 09:05 03-03\r\nhi &#128512; & co");
}

TEST_F(Modern, CarbonsOfRoomAndPrivateMessagesAreDropped) {
  Resource* bob = r_;
  Contact* room = AddRoom("room@conf.example");
  uint32_t room_lines = room->resources->message_count();
  for (const std::string inner :
       {"<message from='room@conf.example/bob' to='me@a.example/pc' type='groupchat'>"
        "<body>room</body></message>",
        "<message from='bob@b.example/home' to='me@a.example/pc' type='chat'><body>psst</body>"
        "<private xmlns='urn:xmpp:carbons:2'/></message>"}) {
    Receive("<message from='me@a.example'><received xmlns='urn:xmpp:carbons:2'><forwarded "
            "xmlns='urn:xmpp:forward:0'>" + inner + "</forwarded></received></message>");
  }
  EXPECT_EQ(bob->message_count(), 0u);
  EXPECT_EQ(room->resources->message_count(), room_lines);
}

}  // namespace
}  // namespace msgtest
