// The roster screens: the add dialog (the JID checked
// before anything goes out, the groups offered from the list), the group
// dialog, and the boxes of a request and of the server's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_list.h"
#include "contacts/roster.h"
#include "ui/menu_fixture.h"
#include "ui/roster_dialogs.h"

namespace {

// The tests compare the whole written stanza, so line breaks, quotes and attribute order count.
// The sender is the My_JID_full set in MenuTest::SetUp; change one and the other must follow.
const std::string kSet = "<iq type='set' id='Tavik_rset_req' from='alice@a.example/Tavik'>\r\n"
                         "<query xmlns='jabber:iq:roster'>\r\n";
const std::string kSetEnd = "\r\n</query>\r\n</iq>";

class RosterDialogs : public menutest::MenuTest {
 protected:
  // The base goes first because it resets everything; the groups are added on the clean state.
  // Their order matters: Roster_GroupName(1) is Family, while the group menu counts from 0, so
  // item 1 there is Work.
  void SetUp() override {
    MenuTest::SetUp();
    me = list.AddContact("alice@a.example", "(Me)");
    InitGroupsList();
    AddGroup("Family");
    AddGroup("Work");
    sim::ClearBoxes();
  }
  void OpenAdd() {
    Disp_Add_Contact_Dialog();
    ASSERT_EQ(sim::TopKind(), "dialog");
  }
  // Types text into field n (the dialog's focus starts on the first field).
  void Fill(int n, const std::string& utf8) {
    while (plat::GetDialogFocus(sim::TopId()) < n) sim::Key(plat::DOWN_BUTTON);
    // The loop above moves down only, so a test fills its fields in rising order. Empty text
    // merely moves the focus: Fill(5, "") puts it on the group field and types nothing.
    sim::Type(utf8);
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> v;
    for (const auto& b : sim::Boxes()) v.push_back(b.utf8);
    return v;
  }
  Contact* me = nullptr;
};

// One JID per broken rule: a space in the name, no name, no server, two at signs. Each pass ends
// by closing every screen, so the next dialog opens on an empty stack.
TEST_F(RosterDialogs, AddDialogChecksTheJidFirst) {
  for (const char* bad : {"bob smith@b.example", "@b.example", "bob@", "a@b@c"}) {
    OpenAdd();
    Fill(1, bad);
    sim::Key(plat::LEFT_SOFT);
    EXPECT_EQ(sim::TopKind(), "box") << bad;
    ASSERT_FALSE(sim::Boxes().empty());
    EXPECT_EQ(sim::Boxes().back().utf8, "Неверный JID! Нужно имя@сервер, без пробелов") << bad;
    EXPECT_EQ(Sent(), "") << bad;
    sim::Key(plat::RIGHT_SOFT);  // the box goes; the dialog with the text stays
    EXPECT_EQ(sim::TopKind(), "dialog") << bad;
    EXPECT_EQ(sim::DialogFieldsUtf8(sim::TopId())[1].utf8, bad);
    while (sim::ScreenCount() > 0) plat::CloseTopScreen();
  }
}

TEST_F(RosterDialogs, AddDialogSendsTheSetWithAGroupFromTheList) {
  OpenAdd();
  const std::vector<sim::DialogLine> fields = sim::DialogFieldsUtf8(sim::TopId());
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0].utf8, "JID:");
  EXPECT_EQ(fields[2].utf8, "Имя:");
  Fill(1, "Bob@B.example");
  Fill(3, "Боб");
  // The centre key on the group field offers the groups of the list.
  Fill(5, "");
  sim::Key(plat::ENTER_BUTTON);
  ASSERT_EQ(sim::TopKind(), "menu");
  EXPECT_EQ(Items(), (std::vector<std::string>{"Family", "Work"}));
  Choose(1);
  ASSERT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(sim::DialogFieldsUtf8(sim::TopId())[5].utf8, "Work");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(sim::TopKind(), "");  // the dialog closed
  EXPECT_EQ(Sent(), kSet + "<item jid='bob@b.example' name='Боб'><group>Work</group></item>" + kSetEnd);
  EXPECT_TRUE(sim::Boxes().empty());  // nothing is shown done before the server answers
}

TEST_F(RosterDialogs, TypedGroupAndTheGroupDialog) {
  OpenAdd();
  Fill(1, "carol@c.example");
  Fill(5, "New group");
  sim::Key(plat::LEFT_SOFT);
  // With the name field left empty the item carries no name attribute at all, and a group missing
  // from the list is sent as typed.
  EXPECT_EQ(Sent(), kSet + "<item jid='carol@c.example'><group>New group</group></item>" + kSetEnd);

  Contact* ann = list.AddContact("ann@a.example", "Ann", SUBSCR_BOTH, 1);
  list.AddResource(ann, std::nullopt, PRES_UNAVAILABLE, ENTRY_BARE);
  Disp_Move_Dialog("ann@a.example", Roster_GroupName(1));
  EXPECT_EQ(sim::DialogFieldsUtf8(sim::TopId())[1].utf8, "Family");
  sim::Key(plat::ENTER_BUTTON);
  Choose(1);
  sim::Key(plat::LEFT_SOFT);
  // Only bytes written since the previous Sent are returned, so carol's stanza is absent. The name
  // Ann was never typed: it comes from the list entry made above.
  EXPECT_EQ(Sent(), kSet + "<item jid='ann@a.example' name='Ann'><group>Work</group></item>" + kSetEnd);
}

// The hooks are called directly, without a stanza from a server. A null last argument means no
// nickname for a request and success for an answer; otherwise its text appears in the box.
TEST_F(RosterDialogs, BoxesOfRequestsAndAnswers) {
  const struct {
    void (*tell)();
    sim::BoxRecord::Kind kind;
    std::string text;
  } cases[] = {
      {[] { roster_hooks.request("eve@e.example", nullptr); }, sim::BoxRecord::Error,
       "Запрос авторизации от eve@e.example"},
      {[] { roster_hooks.request("eve@e.example", "Ева"); }, sim::BoxRecord::Error,
       "Запрос авторизации от eve@e.example (Ева)"},
      {[] { roster_hooks.answered(RosterOp::Add, "bob@b.example", nullptr); }, sim::BoxRecord::Notice,
       "Контакт добавлен, запрос авторизации отправлен"},
      {[] { roster_hooks.answered(RosterOp::Rename, "bob@b.example", nullptr); }, sim::BoxRecord::Notice,
       "Контакт переименован"},
      {[] { roster_hooks.answered(RosterOp::Move, "bob@b.example", nullptr); }, sim::BoxRecord::Notice,
       "Контакт перенесён"},
      {[] { roster_hooks.answered(RosterOp::Remove, "bob@b.example", nullptr); }, sim::BoxRecord::Notice,
       "Контакт удалён"},
      {[] { roster_hooks.answered(RosterOp::Add, "bob@b.example", "not-allowed"); }, sim::BoxRecord::Error,
       "Ошибка ростера: not-allowed\nbob@b.example"},
  };
  for (const auto& c : cases) {
    sim::ClearBoxes();
    c.tell();
    // The boxes were cleared for this case, so a single box is its own; ASSERT stops before index
    // 0 is read from an empty list.
    ASSERT_EQ(sim::Boxes().size(), 1u) << c.text;
    EXPECT_EQ(sim::Boxes()[0].kind, c.kind) << c.text;
    EXPECT_EQ(sim::Boxes()[0].utf8, c.text);
  }
}

}  // namespace
