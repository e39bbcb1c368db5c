// Bookmarks: the private-storage request, the cache, the menu and joining
// from it, played through the iq router.
#include <cstring>
#include <string>
#include <vector>

#include "contacts/contacts_fixture.h"
#include "core/send_queue.h"
#include "core/session_hooks.h"
#include "core/iq_asked.h"
#include "core/settings.h"
#include "queries/bookmarks.h"

namespace {

// These tests play the bookmark exchange from both ends: they call the client, read the bytes it
// wrote through Sent, and hand a made-up server answer to Process_Decoded_XML. The outcome is read
// from the simulated screen, where a menu either tops the display or does not, and from muctop
// after a join. Nearly every test runs in the same order, request first and answer second, because
// an answer nobody waits for opens no menu. The bookmark cache outlives the menu, so a later
// Get_Bookmarks_List may open a menu without sending anything.
class Bookmarks : public OpenStreamTest {
 protected:
  void SetUp() override {
    OpenStreamTest::SetUp();
    std::strcpy(JABBER_SERVER, "a.example");
    std::strcpy(PATH_TO_PIC, "4:\\pic\\");
  }
  // from_attr is a whole attribute with its leading space, or empty for an answer that names no
  // sender. A failed parse ends only this helper, not the test that called it.
  static void Answer(const std::string& from_attr, const std::string& storage) {
    Tree t = Parse("<iq type='result' id='Tavik_priv_req'" + from_attr +
                   "><query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'>" +
                   storage + "</storage></query></iq>");
    ASSERT_TRUE(t);
    Process_Decoded_XML(t.get());
  }
  static std::string Conf(const std::string& jid, const std::string& nick) {
    return "<conference jid='" + jid + "' name='n' autojoin='1'><nick>" + nick +
           "</nick><password>pw</password></conference>";
  }
  // An empty result also stands for "no menu on top", so comparing with a filled list checks both
  // at once.
  static std::vector<std::string> Items() {
    if (sim::TopKind() != "menu") return {};
    return sim::MenuItemsUtf8(sim::TopId());
  }
  static constexpr const char* kRequest =
      "<iq type='get' id='Tavik_priv_req' from='me@a.example/Tavik'>\r\n"
      "<query xmlns='jabber:iq:private'>\r\n<storage xmlns='storage:bookmarks'/>\r\n"
      "</query>\r\n</iq>";
};

TEST_F(Bookmarks, RequestThenMenuInDocumentOrderThenTheCache) {
  Get_Bookmarks_List();
  EXPECT_EQ(Sent(), kRequest);
  EXPECT_EQ(sim::TopKind(), "");
  Answer("", "<url name='site' url='http://x.example/'/>" + Conf("A@conf.example", "bob") +
                 Conf("тест@conf.example", "боб"));
  ASSERT_EQ(sim::TopKind(), "menu");
  EXPECT_EQ(Items(), (std::vector<std::string>{"A@conf.example", "тест@conf.example"}));
  for (const plat::Icon& icon : sim::MenuIcons(sim::TopId()))
    EXPECT_EQ(icon.path, "4:\\pic\\conference.png");
  sim::Render();
  std::string screen;
  // Each text is cut after its '#' and the seven characters that follow, then closed with a bar.
  // Searching for "|Выбор|" therefore matches a whole entry and not part of a longer one.
  for (const std::string& line : sim::ScreenTexts()) screen += line.substr(line.find('#') + 8) + "|";
  for (const char* text : {"|Меню закладок|", "|Выбор|", "|Назад|"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << " in " << screen;

  // Back, then again: from the cache, no request.
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(sim::TopKind(), "");
  Get_Bookmarks_List();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Items().size(), 2u);
}

TEST_F(Bookmarks, ChoosingJoinsWithTheNickAndShowsTheJidLowered) {
  Get_Bookmarks_List();
  // Takes the request out of the way, so that the later check sees the presence alone.
  Sent();
  Answer(" from='me@a.example'", Conf("x@conf.example", "xx") + Conf("Room@Conf.example", "bob"));
  sim::Key(plat::DOWN_BUTTON);
  sim::Key(plat::ENTER_BUTTON);  // the centre key chooses as the left soft key does
  EXPECT_EQ(sim::MenuCount(), 0);
  ASSERT_NE(muctop, nullptr);
  EXPECT_EQ(muctop->occupant_jid, "room@conf.example/bob");
  EXPECT_EQ(Sent(), "<presence from='me@a.example/Tavik' to='room@conf.example/bob'>"
                    "<x xmlns='http://jabber.org/protocol/muc'><history maxstanzas='20'/></x>"
                    "</presence>");
  sim::Advance(2 * 216);  // the notice of the new room goes
  Get_Bookmarks_List();
  EXPECT_EQ(Items(), (std::vector<std::string>{"x@conf.example", "room@conf.example"}));
  sim::Key(plat::LEFT_SOFT);
  EXPECT_EQ(sim::MenuCount(), 0);
  EXPECT_NE(Sent().find(" to='x@conf.example/xx'>"), std::string::npos);
}

TEST_F(Bookmarks, OnlyTheOwnAccountsAnswerCounts) {
  Get_Bookmarks_List();
  Sent();
  // The last sender begins with the server's own name, so comparing only a prefix would let it in.
  for (const char* from : {" from='eve@b.example'", " from='b.example'", " from='a.example.evil'"})
    Answer(from, Conf("trap@conf.example", "eve"));
  EXPECT_EQ(sim::TopKind(), "");
  // The server's name matches whatever its case, and the account's own full jid is accepted too.
  for (const char* from : {" from='A.example'", " from='me@a.example/Tavik'"}) {
    // With the cache still filled from the first pass, the next call would open the old menu
    // instead of asking.
    KillBMList();
    Get_Bookmarks_List();
    Sent();
    Answer(from, Conf("ok@conf.example", "me"));
    EXPECT_EQ(Items(), std::vector<std::string>{"ok@conf.example"}) << from;
    sim::Key(plat::RIGHT_SOFT);
  }
}

// An answer is taken only while a request of the user's waits for it: one
// answer for each request, none before the first.
TEST_F(Bookmarks, OnlyAnAwaitedAnswerCounts) {
  // In the row {2, 3, 2} two requests are waiting, so the first two answers each open a menu and
  // the third opens none.
  const struct {
    int requests;
    int answers;
    int menus;  // menus opened
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {1, 2, 1}, {2, 2, 2}, {2, 3, 2}};
  for (const auto& c : cases) {
    KillBMList();
    Iq_AskedReset();
    // No answer has filled the cache yet, so each call sends a request of its own.
    for (int i = 0; i < c.requests; i++) Get_Bookmarks_List();
    Sent();
    int menus = 0;
    for (int i = 0; i < c.answers; i++) {
      Answer("", Conf("a@conf.example", "me"));
      if (sim::TopKind() != "") menus++;
      // Closes the menu, so that the next pass counts only one opened by its own answer.
      sim::Key(plat::RIGHT_SOFT);
      EXPECT_EQ(sim::TopKind(), "");
    }
    EXPECT_EQ(menus, c.menus) << c.requests << " requests, " << c.answers << " answers";
  }
}

TEST_F(Bookmarks, ASecondAnswerReplacesTheCache) {
  Get_Bookmarks_List();
  Get_Bookmarks_List();
  EXPECT_EQ(Sent(), std::string(kRequest) + kRequest);
  Answer("", Conf("a@conf.example", "me") + Conf("b@conf.example", "me"));
  sim::Key(plat::RIGHT_SOFT);
  // Appending instead of replacing would list four entries here.
  Answer("", Conf("a@conf.example", "me") + Conf("b@conf.example", "me"));
  EXPECT_EQ(Items(), (std::vector<std::string>{"a@conf.example", "b@conf.example"}));
}

TEST_F(Bookmarks, BookmarksWithoutJidOrNickArePassedOver) {
  Get_Bookmarks_List();
  Sent();
  // Of the five conferences only the first and last have both a jid and a nick that is not empty.
  Answer("", Conf("a@conf.example", "me") + "<conference jid='nonick@conf.example'/>" +
                 Conf("empty@conf.example", "") + "<conference name='nojid'><nick>x</nick></conference>" +
                 Conf("b@conf.example", "me"));
  EXPECT_EQ(Items(), (std::vector<std::string>{"a@conf.example", "b@conf.example"}));
}

TEST_F(Bookmarks, NoConferenceOpensNothingAndAsksAgainNextTime) {
  Get_Bookmarks_List();
  Sent();
  Answer("", "<url name='site' url='http://x.example/'/>");
  EXPECT_EQ(sim::TopKind(), "");
  EXPECT_TRUE(sim::Boxes().empty());
  Get_Bookmarks_List();
  EXPECT_EQ(Sent(), kRequest);
}

TEST_F(Bookmarks, AReconnectEmptiesTheCache) {
  Get_Bookmarks_List();
  Sent();
  Answer("", Conf("a@conf.example", "me"));
  sim::Key(plat::RIGHT_SOFT);
  // Without the reset behind this hook, the next call would show the cached menu and send nothing.
  session_hooks.full_reconnect();
  Get_Bookmarks_List();
  EXPECT_EQ(Sent(), kRequest);
  EXPECT_EQ(sim::TopKind(), "");
}

TEST_F(Bookmarks, MoreThan256Bookmarks) {
  Get_Bookmarks_List();
  Sent();
  std::string many;
  for (int i = 0; i < 300; i++) many += Conf("r" + std::to_string(i) + "@conf.example", "me");
  Answer("", many);
  std::vector<std::string> items = Items();
  // Stops the test on a short list, since items[299] would then read past its end.
  ASSERT_EQ(items.size(), 300u);
  EXPECT_EQ(items[299], "r299@conf.example");
  // An index kept in one byte would wrap from 299 to 43 and join r43 instead.
  sim::SetMenuCursor(sim::TopId(), 299);
  sim::Key(plat::LEFT_SOFT);
  ASSERT_NE(muctop, nullptr);
  EXPECT_EQ(muctop->occupant_jid, "r299@conf.example/me");
}

}  // namespace
