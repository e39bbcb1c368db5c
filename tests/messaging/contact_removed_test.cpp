// A contact removed from the roster while its conversation or the editor
// is open: both close, nothing keeps its entries (run under the sanitizers
// this catches any use of the freed records).
#include "messaging_fixture.h"

#include "contacts/roster.h"
#include "ui/cursor.h"

namespace msgtest {
namespace {

class ContactRemoved : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    AddContact("me@a.example");
    bob = AddContact("bob@b.example");
    ann = AddContact("ann@a.example");
    bob_line = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
    Receive("<message from='bob@b.example/home' type='chat'><body>hi</body></message>");
    sim::ClearBoxes();
  }
  static void Push(const std::string& item) {
    Tree q(XMLDecode(item.data(), item.size()));
    ASSERT_TRUE(q);
    ChangeRoster(q.get());
  }
  Contact *bob = nullptr, *ann = nullptr;
  Resource* bob_line = nullptr;
};

TEST_F(ContactRemoved, OpenWindowAndEditorCloseWithTheContact) {
  const struct {
    const char* what;
    bool window, editor;
  } cases[] = {{"window", true, false}, {"editor", false, true}, {"editor over the window", true, true}};
  for (const auto& c : cases) {
    if (c.window) Display_Message_List(bob_line);
    if (c.editor) Init_Message(bob_line, "draft");
    ActiveContact = bob_line;
    Written();
    Push("<item jid='bob@b.example' subscription='remove'/>");
    EXPECT_EQ(sim::ScreenCount(), 0) << c.what;
    EXPECT_EQ(Resource_Ex, nullptr) << c.what;
    EXPECT_EQ(ActiveContact, nullptr) << c.what;
    EXPECT_EQ(CList_FindContactByJID("bob@b.example"), nullptr) << c.what;
    EXPECT_TRUE(CList_CountsConsistent()) << c.what;
    // The editor's closing tells the party the draft was dropped, while the
    // entry still stood.
    if (c.editor) {
      EXPECT_NE(Written().find("to='bob@b.example/home'"), std::string::npos) << c.what;
    }
    // Back for the next case.
    bob = AddContact("bob@b.example");
    bob_line = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
  }
}

TEST_F(ContactRemoved, AnotherContactsWindowStaysOpen) {
  Display_Message_List(bob_line);
  Push("<item jid='ann@a.example' subscription='remove'/>");
  EXPECT_EQ(sim::ScreenCount(), 1);
  EXPECT_EQ(Resource_Ex, bob_line);
  EXPECT_NE(Message_gui_ID, 0);
}

}  // namespace
}  // namespace msgtest
