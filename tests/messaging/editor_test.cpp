// The message editor and its template menus: the composing notice and its
// cancellation, sending with the green key, the empty-text box, "/part",
// the three files' format and both ways of inserting an entry.
#include <algorithm>
#include <cstring>

#include "messaging/messaging_fixture.h"
#include "ui/cursor.h"
#include "xml/ansi_literal.h"

namespace msgtest {
namespace {

// Drives the message editor with simulated keys and compares stanzas, conversation log and screens
// with exact expected values. Written() hands over what was sent since its last call and empties
// it, so a call with an unused result drops earlier output. Stanza ids come from the shared
// counter m_num, so the numbers expected late in a test depend on every notice, cancellation and
// message before them. COMPOSING_EVENTS has to be set before Init_Message, which sends the notice
// while opening.
class Editor : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    COMPOSING_EVENTS = 1;
    bob_ = AddContact("bob@b.example");
    r_ = CList_AddResourceWithPresence("bob@b.example/home", PRES_ONLINE, nullptr);
    Written();
  }
  std::string Field() { return plat::ws_2utf8(plat::GetDialogField(edmessage_id, 0), 100000); }
  // Draws first, because some labels are set only at drawing, then looks for one text operation
  // equal to the whole string; a part of a longer text does not match.
  bool Shown(const std::string& text) {
    sim::Render();
    for (const plat::DrawOp& op : sim::DisplayList())
      if (op.kind == plat::DrawOp::Text && op.utf8 == text) return true;
    return false;
  }
  static std::string Composing(const std::string& to, int n) {
    return "<message to='" + to + "' id='Tavik_" + std::to_string(n) +
           "'><x xmlns='jabber:x:event'><composing/><id>Tavik_" + std::to_string(n) +
           "</id></x></message>";
  }
  // Differs from the notice only by the absent composing element. Here n is the number of the
  // notice being cancelled, not a new one, although sending the cancellation still moves m_num on.
  static std::string Cancel(const std::string& to, int n) {
    return "<message to='" + to + "' id='Tavik_" + std::to_string(n) +
           "'><x xmlns='jabber:x:event'><id>Tavik_" + std::to_string(n) + "</id></x></message>";
  }
  // Opens the selection menu from the editor and picks item n.
  void Pick(int n) {
    sim::Key(plat::LEFT_SOFT);
    // A failed ASSERT returns from Pick only, so the calling test goes on. Item 0 opens the
    // commands, 2 the smiles, and 3 closes the editor.
    ASSERT_EQ(sim::TopKind(), "menu");
    ASSERT_EQ(sim::TopId(), Select_Menu_ID);
    sim::SetMenuCursor(Select_Menu_ID, n);
    sim::Key(plat::ENTER_BUTTON);
  }
  Contact* bob_ = nullptr;
  Resource* r_ = nullptr;
};

TEST_F(Editor, GreenSendsTheWholeTextOnceWithoutCancelling) {
  Init_Message(r_, nullptr);
  EXPECT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(Written(), Composing("bob@b.example/home", 0));
  EXPECT_TRUE(Shown("Новое..."));
  EXPECT_TRUE(Shown("Меню"));  // the left soft key, relabelled at drawing
  // Mixes characters that XML must escape with ones of three and four UTF-8 bytes. The stanza
  // carries the masked form, the log the text as typed.
  const std::string text = "a<b>&'\"c ✓ € 中文 😀";
  sim::Type(text);
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(sim::TopKind(), "");
  EXPECT_EQ(Written(),
            "<message to='bob@b.example/home' id='Tavik_1' type='chat'><body>" +
                Mask_Special_Syms(text) + "</body><x xmlns='jabber:x:event'></x></message>");
  EXPECT_EQ(Lines(r_), std::vector<std::string>{"[09:05] " + text});
  EXPECT_EQ(r_->messages()->type, LOG_OWN);
  EXPECT_EQ(r_->unread, 0);
  EXPECT_EQ(PlayedNames(), std::vector<std::string>{"send.wav"});
  EXPECT_EQ(ws_eddata, std::nullopt);
}

TEST_F(Editor, ClosingWithoutSendingCancelsTheNotice) {
  Init_Message(r_, "draft");
  EXPECT_EQ(Field(), "draft");
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(sim::TopKind(), "");
  EXPECT_EQ(Written(), Composing("bob@b.example/home", 0) + Cancel("bob@b.example/home", 0));
  // The notice took 0 and the cancellation, though it repeats id 0, used up 1, so the next stanza
  // would be number 2.
  EXPECT_EQ(m_num, 2);
  EXPECT_EQ(r_->message_count(), 0u);

  // Composing notices off: opening and closing send nothing.
  COMPOSING_EVENTS = 0;
  Init_Message(r_, nullptr);
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(m_num, 2);
}

TEST_F(Editor, EmptyTextShowsTheBoxAndCancels) {
  Init_Message(r_, nullptr);
  Written();
  sim::Key(plat::GREEN_BUTTON);
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_EQ(sim::Boxes().back().kind, sim::BoxRecord::Error);
  EXPECT_EQ(sim::Boxes().back().utf8, "Нельзя послать пустое сообщение");
  EXPECT_EQ(Written(), Cancel("bob@b.example/home", 0));
  EXPECT_EQ(r_->message_count(), 0u);
  // The next editor does not send by itself.
  sim::Key(plat::RIGHT_SOFT);  // the box goes
  Init_Message(r_, "quoted");
  EXPECT_EQ(sim::TopKind(), "dialog");
  // Drawing once before the check means that anything sent at drawing would show up in the output
  // as well. The notice is number 2, after 0 for the first notice and 1 for its cancellation.
  sim::Render();
  EXPECT_EQ(Written(), Composing("bob@b.example/home", 2));
}

TEST_F(Editor, RoomMessagesAreGroupchatAndNotLoggedOccupantsGetChat) {
  Contact* room = AddRoom("room@conf.example");
  Resource* ann = CList_AddResourceWithPresence("room@conf.example/ann", PRES_ONLINE, nullptr);
  Written();
  // With notices off the message itself gets number 0.
  COMPOSING_EVENTS = 0;
  Init_Message(room->resources.get(), nullptr);
  sim::Type("hi all");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(Written(),
            "<message to='room@conf.example' id='Tavik_0' type='groupchat'><body>hi all</body>"
            "<x xmlns='jabber:x:event'></x></message>");
  EXPECT_EQ(room->resources->message_count(), 0u);

  Init_Message(ann, nullptr);
  sim::Type("psst");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(Written(),
            "<message to='room@conf.example/ann' id='Tavik_1' type='chat'><body>psst</body>"
            "<x xmlns='jabber:x:event'></x></message>");
  // The line to an occupant is logged under that occupant's own entry, unlike the public line
  // above, which leaves the room's log empty.
  EXPECT_EQ(Lines(ann), std::vector<std::string>{"[09:05] psst"});
}

TEST_F(Editor, PartLeavesTheRoomOfTheConversationAndOnlyThere) {
  Contact* room = AddRoom("room@conf.example");
  Resource* ann = CList_AddResourceWithPresence("room@conf.example/ann", PRES_ONLINE, nullptr);
  Written();
  // The cursor of the main screen is elsewhere: the open conversation counts.
  ActiveContact = r_;
  Init_Message(room->resources.get(), nullptr);
  EXPECT_EQ(Written(), Composing("room@conf.example", 0));
  sim::Type("/part bye");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(Written(), "");  // nothing sent, no cancellation
  EXPECT_EQ(ann->presence, PRES_UNAVAILABLE);
  EXPECT_EQ(room->resources->presence, PRES_UNAVAILABLE);
  EXPECT_EQ(r_->presence, PRES_ONLINE);
  EXPECT_EQ(room->resources->message_count(), 0u);
  // Only the notice took a number; "/part" uses none, so the chat below starts at 1.
  EXPECT_EQ(m_num, 1);
  // Leaving tells so in a notice, which goes after two seconds.
  EXPECT_EQ(sim::TopKind(), "notice");
  // 216 ticks make one second, so this runs out the notice's time before the next editor opens.
  sim::Advance(2 * 216);

  // In a chat it is plain text.
  Init_Message(r_, nullptr);
  sim::Type("/part");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(Written(), Composing("bob@b.example/home", 1) +
                           "<message to='bob@b.example/home' id='Tavik_2' type='chat'><body>/part"
                           "</body><x xmlns='jabber:x:event'></x></message>");
}

// Adds command and smile files to the editor's fixture. The first entry of the commands keeps its
// trailing space, and the last one has no line break, so both cases also pass through the
// insertion tests.
class Templates : public Editor {
 protected:
  void SetUp() override {
    Editor::SetUp();
    WriteFile(COMMANDS_PATH, "/me \r\n/part");
    WriteFile(SMILES_PATH, ":)\r\n;-)\r\n");
  }
};

// Each control byte ends an entry and empty pieces are dropped, which is why "\r\n" counts as one
// break and blank lines leave no entry. Spaces are kept on both sides. The bytes are Windows-1251,
// while the menu is compared as UTF-8.
TEST_F(Templates, FileFormat) {
  const struct {
    std::string bytes;
    std::vector<std::string> entries;
  } cases[] = {
      {"/me \r\n/part", {"/me ", "/part"}},       // trailing space kept
      {"\r\n\r\n a \r\nb", {" a ", "b"}},          // blank lines, no last break
      {"x\ty\x01z\n", {"x", "y", "z"}},            // every control byte splits
      {A1251("Привет!\r\nКак дела?"), {"Привет!", "Как дела?"}},
      {"", {}},
  };
  // Mode selects the list to load; with 1 it is the file at MESSAGES_PATH, rewritten for each
  // case.
  Mode = 1;
  for (const auto& c : cases) {
    WriteFile(MESSAGES_PATH, c.bytes);
    DispTemplatesMenu();
    EXPECT_EQ(sim::MenuItemsUtf8(Templates_Menu_ID), c.entries);
    EXPECT_EQ(tmpl_num, static_cast<int>(c.entries.size()));
    // The menu is closed before its entries are freed, and both happen before the next case loads
    // its own list.
    plat::CloseTopScreen();
    FreeTemplates();
  }
}

TEST_F(Templates, ACommandGoesInFrontAndTheCursorStaysOnItsCharacter) {
  Contact* room = AddRoom("room@conf.example");
  Init_Message(room->resources.get(), nullptr);
  sim::Type("bye");
  Pick(0);
  ASSERT_EQ(sim::TopId(), Templates_Menu_ID);
  EXPECT_TRUE(Shown("Выбор команды..."));
  EXPECT_EQ(sim::MenuItemsUtf8(Templates_Menu_ID), (std::vector<std::string>{"/me ", "/part"}));
  sim::SetMenuCursor(Templates_Menu_ID, 1);
  sim::Key(plat::LEFT_SOFT);
  ASSERT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(sim::MenuCount(), 0);
  EXPECT_EQ(Field(), "/partbye");
  // The cursor stood at 3, after "bye"; the five characters of "/part" in front of it move it to
  // 8, still at the end of the text.
  EXPECT_EQ(plat::GetDialogCursor(edmessage_id), 8);
  // Sent in the room's editor, it leaves the room.
  Written();
  // The text is "/partbye": no space was added after the command, and it still counts as "/part".
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(room->resources->presence, PRES_UNAVAILABLE);
}

TEST_F(Templates, ASmileGoesInAtTheCursor) {
  Init_Message(r_, nullptr);
  sim::Type("ab");
  sim::Key(plat::LEFT_BUTTON);  // between a and b
  Pick(2);
  EXPECT_TRUE(Shown("Выбор смайла..."));
  sim::SetMenuCursor(Templates_Menu_ID, 1);
  sim::Key(plat::ENTER_BUTTON);
  EXPECT_EQ(Field(), "a;-)b");
  // The cursor was at 1; the three characters of ";-)" move it to 4, right before the b.
  EXPECT_EQ(plat::GetDialogCursor(edmessage_id), 4);
}

TEST_F(Templates, ACommandInFrontOfAFullTextStaysWithinTheEditor) {
  // "/me " and 4091 x's leave one unit: the pair after them is dropped whole.
  Init_Message(r_, nullptr);
  // The emoji is a surrogate pair, so the text has 4093 units and fits. With the four of "/me " it
  // would be 4097, one above the limit of 4096. Cutting at exactly 4096 would keep half of the
  // pair, hence 4095 below.
  sim::Type(std::string(4091, 'x') + "😀");
  Pick(0);
  sim::SetMenuCursor(Templates_Menu_ID, 0);
  sim::Key(plat::ENTER_BUTTON);
  EXPECT_EQ(plat::GetDialogField(edmessage_id, 0).s.size(), 4095u);
  EXPECT_EQ(Field(), "/me " + std::string(4091, 'x'));
  // A text of 4096 is cut at 4096.
  plat::CloseTopScreen();
  // Here no pair is at the border: 4 + 4096 = 4100 units, and the last four y's go, leaving 4092.
  Init_Message(r_, std::string(4096, 'y').c_str());
  Pick(0);
  sim::Key(plat::ENTER_BUTTON);
  EXPECT_EQ(Field(), "/me " + std::string(4092, 'y'));
}

TEST_F(Templates, CloseDialogClosesBothAndCancels) {
  Init_Message(r_, nullptr);
  Written();
  // One selection takes down the menu and the editor beneath it, and the editor still cancels its
  // notice as it does when closed by key.
  Pick(3);
  EXPECT_EQ(sim::TopKind(), "");
  EXPECT_EQ(sim::ScreenCount(), 0);
  EXPECT_EQ(Written(), Cancel("bob@b.example/home", 0));
}

TEST_F(Templates, MissingFileGivesAnEmptyMenuThatClosesOnSelect) {
  std::strcpy(COMMANDS_PATH, "4:\\ZBin\\Tavik\\Templates\\none.txt");
  Init_Message(r_, "keep");
  Pick(0);
  ASSERT_EQ(sim::TopKind(), "menu");
  EXPECT_TRUE(Shown("Выбор команды..."));
  EXPECT_TRUE(sim::MenuItemsUtf8(Templates_Menu_ID).empty());
  // With no entry under the cursor, the key only closes the menu and must leave the editor's text
  // untouched.
  sim::Key(plat::ENTER_BUTTON);
  EXPECT_EQ(sim::TopKind(), "dialog");
  EXPECT_EQ(Field(), "keep");
}

}  // namespace
}  // namespace msgtest
