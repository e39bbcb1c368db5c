// The status menu and the status dialog: the six presences sent at once,
// the dialog's text and priority, escaping, the invisible form, the copies
// to joined rooms, and leaving without sending.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "conference/muc.h"
#include "contacts/presence.h"
#include "core/dispatch.h"
#include "xml/xml_parser.h"
#include "ui/menu_fixture.h"
#include "ui/status_menu.h"
#include "xml/ansi_literal.h"

namespace {

const std::string kCaps =
    "<c xmlns='http://jabber.org/protocol/caps' node='Tavik' ver='2.8.8-Z-r1436' /></presence>";

class StatusMenu : public menutest::MenuTest {
 protected:
  // Opens the dialog on item n and types status text and priority.
  void Dialog(int n, const std::string& status, const std::string& priority) {
    DispStatusChangeMenu();
    Choose(n, plat::ENTER_BUTTON);
    ASSERT_EQ(Title(), A1251("Статус"));
    sim::Type(status);
    sim::Key(plat::DOWN_BUTTON);  // to the priority field
    sim::Type("\b" + priority);   // in place of the "0"
  }
};

TEST_F(StatusMenu, LeftSoftKeySendsAtOnceWithTheLastPriority) {
  DispStatusChangeMenu();
  EXPECT_EQ(Title(), A1251("Выбор статуса"));
  EXPECT_EQ(Items(), (std::vector<std::string>{"Онлайн", "Готов болтать", "Отсутствую",
                                               "Недоступен", "Занят", "Инвиз"}));
  for (const plat::Icon& i : Icons()) EXPECT_TRUE(i.path.empty() && i.picture == 0);
  plat::CloseTopScreen();

  const struct { int item; std::string bytes; } cases[] = {
      {0, "<presence><priority>16</priority>" + kCaps},
      {1, "<presence><priority>16</priority><show>chat</show>" + kCaps},
      {2, "<presence><priority>16</priority><show>away</show>" + kCaps},
      {3, "<presence><priority>16</priority><show>xa</show>" + kCaps},
      {4, "<presence><priority>16</priority><show>dnd</show>" + kCaps},  // no status
      {5, "<presence type='invisible'/>"},
  };
  for (const auto& c : cases) {
    DispStatusChangeMenu();
    Choose(c.item);
    EXPECT_EQ(sim::TopKind(), "") << c.item;  // the menu closed
    EXPECT_EQ(Sent(), c.bytes) << c.item;
    EXPECT_EQ(My_Presence, c.item);
  }

  // After the dialog sent priority 5, the left soft key keeps 5; the
  // invisible form carries none and changes nothing.
  Dialog(0, "", "5");
  sim::Key(plat::GREEN_BUTTON);
  Sent();
  DispStatusChangeMenu();
  Choose(5);
  Sent();
  DispStatusChangeMenu();
  Choose(4);
  EXPECT_EQ(Sent(), "<presence><priority>5</priority><show>dnd</show>" + kCaps);
}

TEST_F(StatusMenu, DialogSendsTextAndPriorityToTheServerAndEveryRoom) {
  muctop = std::make_unique<MucEntry>();
  muctop->occupant_jid = "room@conf.example/al";
  muctop->next = std::make_unique<MucEntry>();
  muctop->next->occupant_jid = "r2@conf.example/a'l";
  Dialog(2, "lunch", "5");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(sim::TopKind(), "");  // dialog and menu closed
  EXPECT_EQ(sim::ScreenCount(), 0);
  const std::string body = "<show>away</show><status>lunch</status>" + kCaps;
  EXPECT_EQ(Sent(), "<presence><priority>5</priority>" + body +
                        "<presence from='alice@a.example/Tavik' to='room@conf.example/al'>" +
                        body +
                        "<presence from='alice@a.example/Tavik' to='r2@conf.example/a&apos;l'>" +
                        body);
  EXPECT_EQ(My_Presence, PRES_AWAY);
}

TEST_F(StatusMenu, DialogEdgeCases) {
  const struct { int item; std::string status, priority; int key; std::string bytes; } cases[] = {
      // Escaped status; the left soft key confirms like the green key.
      {0, "a<b", "7", plat::LEFT_SOFT,
       "<presence><priority>7</priority><status>a&lt;b</status>" + kCaps},
      // An untouched priority field sends 0.
      {4, "", "0", plat::GREEN_BUTTON, "<presence><priority>0</priority><show>dnd</show>" + kCaps},
      // An emptied priority field sends 0; no status without text.
      {1, "", "", plat::GREEN_BUTTON, "<presence><priority>0</priority><show>chat</show>" + kCaps},
      // Only digits enter the priority field.
      {3, "x", "-9", plat::GREEN_BUTTON,
       "<presence><priority>9</priority><show>xa</show><status>x</status>" + kCaps},
      // Invisible whatever the text and priority.
      {5, "hidden", "42", plat::GREEN_BUTTON, "<presence type='invisible'/>"},
      // Cyrillic text goes out as UTF-8.
      {0, "обед", "1", plat::GREEN_BUTTON,
       "<presence><priority>1</priority><status>обед</status>" + kCaps},
  };
  for (const auto& c : cases) {
    Dialog(c.item, c.status, c.priority);
    sim::Key(c.key);
    EXPECT_EQ(sim::ScreenCount(), 0) << c.status;
    EXPECT_EQ(Sent(), c.bytes) << c.status;
  }
}

TEST_F(StatusMenu, PriorityTakesTwoDigitsAndLeavingSendsNothing) {
  Dialog(0, "", "-");
  sim::Render();  // the field shows digits only
  EXPECT_EQ(plat::GetDialogField(sim::TopId(), 3).s, u"");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(Sent(), "<presence><priority>0</priority>" + kCaps);

  Dialog(0, "", "123");
  sim::Key(plat::GREEN_BUTTON);
  EXPECT_EQ(Sent(), "<presence><priority>12</priority>" + kCaps);

  // The right soft key leaves the dialog: nothing is sent, the menu is
  // shown again, and a second dialog starts empty.
  Dialog(2, "gone", "3");
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(Title(), A1251("Выбор статуса"));
  EXPECT_EQ(Sent(), "");
  Choose(2, plat::ENTER_BUTTON);
  EXPECT_EQ(plat::GetDialogField(sim::TopId(), 1).s, u"");
  EXPECT_EQ(plat::GetDialogField(sim::TopId(), 3).s, u"0");
  sim::Key(plat::RED_BUTTON);
  sim::Key(plat::RIGHT_SOFT);
  EXPECT_EQ(sim::ScreenCount(), 0);
  EXPECT_EQ(Sent(), "");
}

void Serve(const std::string& xml) {
  XMLNode* n = XMLDecode(xml.data(), xml.size());
  ASSERT_NE(n, nullptr);
  Process_Decoded_XML(n);
  DestroyTree(n);
}

TEST_F(StatusMenu, RefusedInvisibleKeepsTheOwnStateHonest) {
  My_JID = "alice@a.example";
  // How ejabberd and Prosody answer the invisible form: an error without a
  // sender (Prosody adds to=).
  const std::string answers[] = {
      "<presence type='error'><error type='modify'><bad-request "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text xml:lang='en' "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Bad value</text></error></presence>",
      "<presence to='alice@a.example/Tavik' type='error'><error type='modify'><bad-request "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>",
  };
  const std::string boxes[] = {"Presence refused: Bad value", "Presence refused: bad-request"};
  for (int i = 0; i < 2; ++i) {
    sim::ClearBoxes();
    DispStatusChangeMenu();
    Choose(2);  // away
    Sent();
    DispStatusChangeMenu();
    Choose(5);  // invisible
    EXPECT_EQ(Sent(), "<presence type='invisible'/>");
    EXPECT_EQ(My_Presence, PRES_INVISIBLE);
    Serve(answers[i]);
    EXPECT_EQ(My_Presence, PRES_AWAY) << i;  // what the server still shows
    ASSERT_EQ(sim::Boxes().size(), 1u);
    EXPECT_EQ(sim::Boxes()[0].kind, sim::BoxRecord::Error);
    EXPECT_EQ(sim::Boxes()[0].utf8, boxes[i]);
  }

  // An error from the own account counts too; one from a contact is that
  // contact's presence and leaves the own state alone.
  My_Presence = PRES_INVISIBLE;
  Serve("<presence from='Alice@A.example/Tavik' type='error'/>");
  EXPECT_EQ(My_Presence, PRES_AWAY);
  sim::ClearBoxes();
  Contact* c = list.AddContact("icq.b.example", "ICQ");
  Resource* r = list.AddResource(c, std::nullopt, PRES_ONLINE, ENTRY_SERVICE);
  My_Presence = PRES_DND;
  Serve("<presence from='icq.b.example' type='error'/>");
  EXPECT_EQ(My_Presence, PRES_DND);
  EXPECT_EQ(r->presence, PRES_ERROR);
  EXPECT_TRUE(sim::Boxes().empty());
}

}  // namespace
