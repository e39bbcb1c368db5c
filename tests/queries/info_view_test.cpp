// The contact information view and the discovery view: the lines per entry
// kind, long status texts, two views open at once, the discovery view's
// order, the known-features file's rules, and answers from strangers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "contacts/contact_list.h"
#include "core/dispatch.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "queries/info.h"
#include "queries/version.h"
#include "support/drive_files.h"
#include "xml/xml_parser.h"

namespace sim {
// GoogleTest looks this overload up through the namespace of its argument, so it has to stay in
// sim. A failed comparison of lines then prints each kind and text.
void PrintTo(const DialogLine& l, std::ostream* os) { *os << l.kind << ":\"" << l.utf8 << "\""; }
}  // namespace sim

namespace {

using Lines = std::vector<sim::DialogLine>;
constexpr int L = plat::FIELD_LABEL;
constexpr int V = plat::FIELD_TEXT;

const char kFeaturesPath[] = "4:\\ZBin\\Tavik\\Templates\\known_features.txt";

// Takes one stanza through parsing, dispatch and freeing, so the tree is already gone when a test
// looks at the screen. A failed ASSERT_NE leaves this helper only: the failure is recorded and the
// calling test runs on.
void Serve(const std::string& xml) {
  XMLNode* n = XMLDecode(xml.data(), xml.size());
  ASSERT_NE(n, nullptr);
  Process_Decoded_XML(n);
  DestroyTree(n);
}

// The id is the one the client puts into its own disco request. The features text goes in as raw
// XML after a fixed identity element, so a test can pass other child elements too.
std::string DiscoAnswer(const std::string& from, const std::string& features) {
  return "<iq type='result' id='Tavik_discoinfo' from='" + from +
         "'><query xmlns='http://jabber.org/protocol/disco#info'>"
         "<identity category='client' type='pc' name='x'/>" + features + "</query></iq>";
}

class InfoView : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    App_Reset();
  }
  Resource* Add(const std::string& bare, const char* full, uint8_t presence,
                const char* status = nullptr) {
    std::string jid = bare;
    if (!CList_FindContactByJID(bare.c_str())) CList_AddContact(jid, bare.c_str(), SUBSCR_BOTH, 0, 0);
    return CList_AddResourceWithPresence(full, presence, status);
  }
  // Reads whatever screen is on top, so a test has to close a view, or know that the newest one
  // covers it, before it calls this again.
  Lines Shown() { return sim::DialogFieldsUtf8(sim::TopId()); }
};

TEST_F(InfoView, LinesByKind) {
  Resource* bob = Add("bob@b.example", "bob@b.example/res", PRES_AWAY, "busy");
  Resource* room = Add("room@conf.example", "room@conf.example", PRES_ONLINE);
  room->kind = ENTRY_ROOM;
  Resource* eve = Add("room@conf.example", "room@conf.example/eve", PRES_DND);
  eve->kind = ENTRY_OCCUPANT;
  eve->affiliation = AFF_MEMBER;
  eve->role = ROLE_PARTICIPANT;

  const Lines occupant_tail = {{L, "Статус:"}, {V, "dnd"}, {L, "Привилегии:"}, {V, "member"},
                               {L, "Роль:"},   {V, "participant"}};
  struct Case { const char* name; Resource* r; Lines want; };
  std::vector<Case> cases = {
      {"resource", bob,
       {{L, "Элемент ростера"}, {L, "JID:"}, {V, "bob@b.example"}, {L, "Ресурс:"}, {V, "res"},
        {L, "Статус:"}, {V, "away: busy"}}},
      {"room", room, {{L, "Конференция"}}},
      {"occupant", eve, {{L, "Участник конференции"}}},
  };
  // back() has to be the occupant's case. A case added after it would get these six lines instead,
  // and the occupant would be left with its label alone.
  cases.back().want.insert(cases.back().want.end(), occupant_tail.begin(), occupant_tail.end());
  for (const Case& c : cases) {
    // These cases open the view through the contact list's entry point, while the rest of the test
    // calls Disp_Info directly. The same lines are expected by either way.
    CList_Display_Popup_Info(c.r);
    EXPECT_EQ(plat::TopScreenTitle(), "Contact Info");
    EXPECT_EQ(Shown(), c.want) << c.name;
    plat::CloseTopScreen();
  }

  // Seven lines without a real JID, nine with one; a resource shows it too.
  eve->Extra().real_jid = "eve@e.example/home";
  Disp_Info(eve);
  // The real JID comes between the label and the status: 1 + 2 + 6 lines make the nine.
  Lines nine = {{L, "Участник конференции"}, {L, "Реальный JID:"}, {V, "eve@e.example/home"}};
  nine.insert(nine.end(), occupant_tail.begin(), occupant_tail.end());
  EXPECT_EQ(Shown(), nine);
  plat::CloseTopScreen();
  bob->Extra().real_jid = "bob@real.example";
  // Without a status text the last line is the bare presence word: "away: busy" becomes "away",
  // with no colon left over.
  bob->status_text.reset();
  Disp_Info(bob);
  EXPECT_EQ(Shown(), (Lines{{L, "Элемент ростера"}, {L, "JID:"}, {V, "bob@b.example"},
                            {L, "Ресурс:"}, {V, "res"}, {L, "Реальный JID:"},
                            {V, "bob@real.example"}, {L, "Статус:"}, {V, "away"}}));
  plat::CloseTopScreen();

  // The other kinds show their label (and a bare entry its JID).
  const struct { uint8_t kind; Lines want; } kinds[] = {
      {ENTRY_BARE, {{L, "Оффлайн или контакт из транспорта"}, {L, "JID:"}, {V, "bob@b.example"}}},
      {ENTRY_SERVICE, {{L, "Данный контакт является транспортом Jabber"}}},
      {ENTRY_GROUP, {{L, "Группа ростера"}}},
  };
  // Only the kind changes here. The entry still has its resource, real JID and away presence from
  // above, so the short lists show that the kind decides which lines appear.
  for (const auto& k : kinds) {
    bob->kind = k.kind;
    Disp_Info(bob);
    EXPECT_EQ(Shown(), k.want) << int(k.kind);
    plat::CloseTopScreen();
  }
}

TEST_F(InfoView, EmptyResourceLongStatusAndMissingContact) {
  Resource* r = Add("ann@a.example", "ann@a.example", PRES_ONLINE);
  r->kind = ENTRY_RESOURCE;  // an entry without a resource name
  std::string status(600, 'x');
  // One letter gives way to a four-byte character, so the text is 511 letters, that character and
  // 88 more letters. In UTF-16 the character takes units 512 and 513, and a cut between them would
  // leave half a pair. The view has to stop after the 511 letters.
  status.replace(511, 1, "\xF0\x9F\x98\x80");  // a pair across the cut
  r->status_text = status;
  Disp_Info(r);
  Lines shown = Shown();
  // The checks below index the lines: [4] is the value under the resource label and [6] the value
  // under the status label. A shorter list has to stop the test first.
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[4], (sim::DialogLine{V, ""}));
  // The prefix "online: " does not use up the limit: all 511 letters follow it.
  EXPECT_EQ(shown[6].utf8, "online: " + std::string(511, 'x'));
  plat::CloseTopScreen();

  // An entry whose contact is gone shows an empty JID.
  Resource orphan;
  orphan.set_jid("gone@g.example/x");
  orphan.resource = "x";
  orphan.kind = ENTRY_BARE;
  // The entry has a full JID of its own, yet the value stays empty: the bare JID is not worked out
  // from the entry when no contact is found.
  Disp_Info(&orphan);
  EXPECT_EQ(Shown(), (Lines{{L, "Оффлайн или контакт из транспорта"}, {L, "JID:"}, {V, ""}}));
}

TEST_F(InfoView, KeysAndTwoViewsAtOnce) {
  Resource* bob = Add("bob@b.example", "bob@b.example/res", PRES_ONLINE);
  Disp_Info(bob);
  int first = sim::TopId();
  Lines first_lines = Shown();
  sim::Key(plat::LEFT_SOFT);  // consumed: the view stays
  EXPECT_EQ(sim::TopId(), first);

  WriteFile(kFeaturesPath, "jabber:iq:version=\"Version\",");
  Send_DiscoInfo_Request("bob@b.example/res");
  Serve(DiscoAnswer("bob@b.example/res", "<feature var='jabber:iq:version'/>"));
  // If no second view opened, the next key would close the contact view and the checks after it
  // would mean nothing.
  ASSERT_NE(sim::TopId(), first);
  sim::Key(plat::RIGHT_SOFT);  // closes the discovery view only
  EXPECT_EQ(sim::TopId(), first);
  EXPECT_EQ(Shown(), first_lines);
  // The remaining view is drawn once more after the other has closed, so it must not depend on
  // anything that went with it.
  sim::Render();
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(sim::ScreenCount(), 0);
}

TEST_F(InfoView, DiscoveryViewInAnswerOrderFromTheAskedPartyOnly) {
  // An identity and a feature without a var stand between the named features. Both must be
  // skipped, which leaves three values in the order b, a, c, so sorting them would fail too.
  const std::string features =
      "<feature var='urn:b'/><identity category='x' type='y'/><feature/>"
      "<feature var='urn:a'/><feature var='urn:c'/>";
  // Nobody asked: a stranger's answer opens nothing.
  Serve(DiscoAnswer("eve@e.example/x", features));
  EXPECT_EQ(sim::ScreenCount(), 0);

  Send_DiscoInfo_Request("Bob@B.example/Res");
  Serve(DiscoAnswer("eve@e.example/x", features));      // another party
  Serve(DiscoAnswer("bob@b.example", features));        // not the full JID asked
  EXPECT_EQ(sim::ScreenCount(), 0);
  Serve(DiscoAnswer("bob@b.example/res", features));    // letter case aside
  // The JID is shown in the lower case of the answer, not in the mixed case of the request.
  EXPECT_EQ(Shown(), (Lines{{L, ""}, {L, "JID:"}, {V, "bob@b.example/res"},
                            {L, "Возможности клиента:"}, {V, "urn:b"}, {V, "urn:a"}, {V, "urn:c"}}));
  // The request is answered: a second answer opens nothing more.
  Serve(DiscoAnswer("bob@b.example/res", features));
  EXPECT_EQ(sim::ScreenCount(), 1);
  // A version request does not admit a disco answer.
  Send_Version_Request("bob@b.example/res");
  Serve(DiscoAnswer("bob@b.example/res", features));
  EXPECT_EQ(sim::ScreenCount(), 1);
}

// The results fit a plain text search: the first place where the name occurs counts, and the
// description runs from the opening quote to the next comma or the end of the text, less its last
// character. For "Alpha", that character is the closing quote. With \r\n after the last entry it
// is the \n, so the quote and the \r stay. In the case beyond 4095 bytes the name fills offsets
// 4090 to 4094, and its '=' at 4095 is no longer seen, so the raw name is shown.
TEST_F(InfoView, KnownFeaturesRules) {
  const struct { const char* name; std::string file, feature, want; } cases[] = {
      {"described", "urn:a=\"Alpha\",urn:b=\"Beta\",", "urn:b", "Beta"},
      {"line breaks after commas", "urn:a=\"Alpha\",\r\nurn:b=\"Beta\",\r\n", "urn:b", "Beta"},
      {"absent", "urn:a=\"Alpha\",", "urn:z", "urn:z"},
      {"first occurrence wins", "urn:a=\"One\",urn:a=\"Two\",", "urn:a", "One"},
      // The first occurrence is a prefix of a longer name: no '=' after it.
      {"prefix trap", "urn:muc#user=\"User\",urn:muc=\"Rooms\",", "urn:muc", "urn:muc"},
      {"shorter name first", "urn:muc=\"Rooms\",urn:muc#user=\"User\",", "urn:muc#user", "User"},
      {"last entry at the end", "urn:a=\"Alpha\"", "urn:a", "Alpha"},
      {"last entry before a line break", "urn:a=\"Alpha\"\r\n", "urn:a", "Alpha\"\r"},
      {"beyond 4095 bytes", std::string(4090, ' ') + "urn:a=\"Alpha\",", "urn:a", "urn:a"},
      {"UTF-8 description", "urn:a=\"Версия\",", "urn:a", "Версия"},
  };
  for (const auto& c : cases) {
    WriteFile(kFeaturesPath, c.file);
    Send_DiscoInfo_Request("bob@b.example/res");
    Serve(DiscoAnswer("bob@b.example/res", "<feature var='" + c.feature + "'/>"));
    Lines shown = Shown();
    // Four lines come before the features: the empty label, the JID label, the JID and the
    // heading. The single feature is therefore at index 4.
    ASSERT_EQ(shown.size(), 5u) << c.name;
    EXPECT_EQ(shown[4].utf8, c.want) << c.name;
    plat::CloseTopScreen();
  }
  // A feature that is not described is no error: as long as the file opens, no box appears.
  EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(InfoView, FeaturesFileOnTheSetDriveAndMissing) {
  WriteFile("0:\\ZBin\\Tavik\\Templates\\known_features.txt", "urn:a=\"On zero\",");
  WriteFile(kFeaturesPath, "urn:a=\"On four\",");
  // The first character of DEFAULT_DISC picks the drive. Both drives hold a file, so the text
  // shown tells which one was read.
  DEFAULT_DISC[0] = '0';
  Send_DiscoInfo_Request("bob@b.example/res");
  Serve(DiscoAnswer("bob@b.example/res", "<feature var='urn:a'/>"));
  EXPECT_EQ(Shown().back().utf8, "On zero");
  plat::CloseTopScreen();

  // Without the file each feature shows "Err N" and stays raw.
  DEFAULT_DISC[0] = '1';
  Send_DiscoInfo_Request("bob@b.example/res");
  Serve(DiscoAnswer("bob@b.example/res", "<feature var='urn:a'/><feature var='urn:b'/>"));
  Lines shown = Shown();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[4].utf8, "urn:a");
  EXPECT_EQ(shown[5].utf8, "urn:b");
  // Two features give two boxes, so the file is tried once for each feature and not once for each
  // answer.
  ASSERT_EQ(sim::Boxes().size(), 2u);
  EXPECT_EQ(sim::Boxes()[0].utf8, "Err " + std::to_string(plat::FERR_NOT_FOUND));
  EXPECT_EQ(sim::Boxes()[1].utf8, sim::Boxes()[0].utf8);
}

TEST_F(InfoView, FeaturesFileIsReadAgainForEachAnswer) {
  WriteFile(kFeaturesPath, "urn:a=\"Old\",");
  Send_DiscoInfo_Request("bob@b.example/res");
  Serve(DiscoAnswer("bob@b.example/res", "<feature var='urn:a'/>"));
  EXPECT_EQ(Shown().back().utf8, "Old");
  WriteFile(kFeaturesPath, "urn:a=\"New\",");
  Send_DiscoInfo_Request("bob@b.example/res");
  Serve(DiscoAnswer("bob@b.example/res", "<feature var='urn:a'/>"));
  // The first view is still open below. The new text on the top view shows that no description was
  // kept from the earlier answer.
  EXPECT_EQ(Shown().back().utf8, "New");
}

}  // namespace
