// The roster fill (order, headers, items) and pushes.
#include "contacts_fixture.h"

#include "contacts/roster.h"
#include "core/framing.h"

class Roster : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    AddMe();
  }
  static void Fill(const std::string& items) {
    Tree q = Parse("<query xmlns='jabber:iq:roster'>" + items + "</query>");
    ASSERT_TRUE(q);
    FillRoster(q->subnode.get());
  }
  static void Push(const std::string& items) {
    Tree q = Parse("<query xmlns='jabber:iq:roster'>" + items + "</query>");
    ASSERT_TRUE(q);
    ChangeRoster(q->subnode.get());
  }
  // "name" for contacts, "[name]" for headers.
  static std::vector<std::string> View() {
    std::vector<std::string> v;
    for (Contact* c = cltop.get(); c; c = c->next.get())
      v.push_back(CList_isGroup(c) ? "[" + c->display_name + "]"
                                   : c->display_name);
    return v;
  }
};

TEST_F(Roster, GroupsInOrderFirstMet) {
  Fill("<item jid='a@x' name='A'><group>Family</group></item>"
       "<item jid='b@x' name='B'><group>Office</group></item>"
       "<item jid='c@x' name='C'><group>Family</group></item>"
       "<item jid='d@x' name='D'/>");
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[Family]", "A", "C",
                                              "[Office]", "B", "[No group]",
                                              "D"}));
  EXPECT_EQ(GetGroupID("Family"), 1);
  EXPECT_EQ(GetGroupID("Office"), 2);
  EXPECT_EQ(NContacts, 8);
  EXPECT_EQ(CountEntries(), NContacts);
  Contact* h = cltop->next.get();
  EXPECT_EQ(h->group_id, 1);
  EXPECT_EQ(h->subscr, SUBSCR_BOTH);
  EXPECT_EQ(h->resources->kind, ENTRY_GROUP);
  EXPECT_EQ(h->resources->presence, PRES_ONLINE);
  EXPECT_EQ(h->resources->jid(), "Family");
  EXPECT_EQ(h->bare_jid, "Family");

  // A contact added later lands right after its group's header.
  std::string e = "e@x";
  CList_AddContact(e, "E", SUBSCR_NONE, 0, 2);
  EXPECT_EQ(View()[5], "E");
}

TEST_F(Roster, SameGroupKeepsFirstThenReverse) {
  Fill("<item jid='x@x' name='X'><group>G</group></item>"
       "<item jid='y@x' name='Y'><group>G</group></item>"
       "<item jid='z@x' name='Z'><group>G</group></item>");
  EXPECT_EQ(View(),
            (std::vector<std::string>{"(Me)", "[G]", "X", "Z", "Y"}));
}

TEST_F(Roster, ItemAttributes) {
  Fill("<item jid='Ann@A.Example' subscription='both'/>"
       "<item jid='bob@x' name='Bob' subscription='none' ask='subscribe'/>"
       "<item name='no jid'/>"
       "<item jid='c@x' subscription='remove' ask='unsubscribe'/>"
       "<item jid='d@x' subscription='to'><group/></item>"
       "<other jid='e@x' subscription='from'/>");
  Contact* ann = CList_FindContactByJID("ann@a.example");
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(ann->bare_jid, "ann@a.example");
  EXPECT_EQ(ann->display_name, "ann@a.example");
  EXPECT_EQ(ann->subscr, SUBSCR_BOTH);
  Contact* bob = CList_FindContactByJID("bob@x");
  EXPECT_EQ(bob->subscr, SUBSCR_NONE);
  EXPECT_EQ(bob->ask, 1);
  Contact* c = CList_FindContactByJID("c@x");
  EXPECT_EQ(c->subscr, SUBSCR_NONE);
  EXPECT_EQ(c->ask, 0);
  EXPECT_EQ(CList_FindContactByJID("d@x")->group_id, 0);
  EXPECT_EQ(CList_FindContactByJID("d@x")->subscr, SUBSCR_TO);
  EXPECT_EQ(CList_FindContactByJID("e@x")->subscr, SUBSCR_FROM);
  EXPECT_EQ(NContacts, 7);  // own entry, five items, one header
  EXPECT_EQ(GetGroupByID(1), nullptr);
}

TEST_F(Roster, EmptyRosterAddsNoHeader) {
  Fill("");
  EXPECT_EQ(View(), std::vector<std::string>{"(Me)"});
  EXPECT_EQ(NContacts, 1);
}

TEST_F(Roster, GroupNamedNoGroupGetsItsOwnGroup) {
  Fill("<item jid='a@x' name='A'><group>No group</group></item>"
       "<item jid='b@x' name='B'><group>No group</group></item>"
       "<item jid='c@x' name='C'/>");
  EXPECT_EQ(CList_FindContactByJID("a@x")->group_id, 1);
  EXPECT_EQ(CList_FindContactByJID("b@x")->group_id, 1);
  EXPECT_EQ(GetGroupByID(2), nullptr);
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[No group]", "A", "B",
                                              "[No group]", "C"}));
}

TEST_F(Roster, GroupsBeyondTheIdRangeStayUngrouped) {
  std::string items;
  for (int i = 1; i <= 130; i++)
    items += "<item jid='u" + std::to_string(i) + "@x'><group>g" +
             std::to_string(i) + "</group></item>";
  Fill(items);
  EXPECT_EQ(CList_FindContactByJID("u127@x")->group_id, 127);
  EXPECT_EQ(CList_FindContactByJID("u128@x")->group_id, 0);
  EXPECT_EQ(CList_FindContactByJID("u130@x")->group_id, 0);
  EXPECT_EQ(GetGroupByID(128), nullptr);
  for (Contact* c = cltop.get(); c; c = c->next.get())
    EXPECT_EQ(c->group_id & 0x80, 0) << c->bare_jid;
  EXPECT_EQ(CountEntries(), NContacts);
}

TEST_F(Roster, PushChangesContactInPlace) {
  Fill("<item jid='a@x' name='A'><group>Family</group></item>"
       "<item jid='b@x' name='B'/>");
  Push("<item jid='A@x' name='Anna' subscription='to' ask='subscribe'><group>Family</group></item>");
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[Family]", "Anna",
                                              "[No group]", "B"}));
  Contact* a = CList_FindContactByJID("a@x");
  EXPECT_EQ(a->subscr, SUBSCR_TO);
  EXPECT_EQ(a->ask, 1);
  EXPECT_EQ(a->group_id, 1);

  // A push carries the whole item: no group element is no group, and the
  // group left empty loses its header.
  Push("<item jid='a@x' subscription='both'/>");
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[No group]", "a@x", "B"}));
  EXPECT_EQ(a->group_id, 0);
  EXPECT_EQ(NContacts, 4);
  EXPECT_TRUE(CList_CountsConsistent());
}

TEST_F(Roster, PushMovesContactUnderItsNewGroup) {
  Fill("<item jid='a@x' name='A'><group>Family</group></item>"
       "<item jid='c@x' name='C'><group>Family</group></item>"
       "<item jid='b@x' name='B'/>");
  Push("<item jid='b@x' name='B'><group>Family</group></item>");
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[Family]", "B", "A", "C"}));
  EXPECT_EQ(CList_FindContactByJID("b@x")->group_id, 1);

  // A new group gets its header at the end of the list.
  Push("<item jid='a@x' name='A'><group>Office</group></item>");
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[Family]", "B", "C", "[Office]", "A"}));
  EXPECT_EQ(CList_FindContactByJID("a@x")->group_id, 2);
  EXPECT_EQ(NContacts, 6);
  EXPECT_EQ(CountEntries(), NContacts);
}

// Pushes add a new JID where a new contact of its group goes (after the
// group's header; a new group at the end with its header) and remove a
// contact with subscription='remove' (its emptied group's header with it).
TEST_F(Roster, PushesAddAndRemoveContacts) {
  using V = std::vector<std::string>;
  Fill("<item jid='a@x' name='A'><group>Family</group></item>"
       "<item jid='b@x' name='B'/>");
  const struct {
    const char* push;
    V want;
  } steps[] = {
      {"<item jid='n@x' name='N' subscription='none' ask='subscribe'/>",
       {"(Me)", "[Family]", "A", "[No group]", "N", "B"}},
      {"<item jid='C@x' name='C' subscription='both'><group>Family</group></item>",
       {"(Me)", "[Family]", "C", "A", "[No group]", "N", "B"}},
      {"<item jid='d@x' subscription='to'><group>Office</group></item>",
       {"(Me)", "[Family]", "C", "A", "[No group]", "N", "B", "[Office]", "d@x"}},
      {"<item jid='a@x' subscription='remove'/>",
       {"(Me)", "[Family]", "C", "[No group]", "N", "B", "[Office]", "d@x"}},
      {"<item jid='c@X' subscription='remove'><group>Family</group></item>",
       {"(Me)", "[No group]", "N", "B", "[Office]", "d@x"}},
      {"<item jid='nobody@x' subscription='remove'/>", {"(Me)", "[No group]", "N", "B", "[Office]", "d@x"}},
      // Two items in one push, in order.
      {"<item jid='d@x' subscription='remove'/><item jid='e@x' name='E'><group>Office</group></item>",
       {"(Me)", "[No group]", "N", "B", "[Office]", "E"}},
      // The user's own entry is never removed.
      {"<item jid='me@a.example' subscription='remove'/>", {"(Me)", "[No group]", "N", "B", "[Office]", "E"}},
  };
  for (const auto& s : steps) {
    Push(s.push);
    EXPECT_EQ(View(), s.want) << s.push;
    EXPECT_EQ(CountEntries(), NContacts) << s.push;
    EXPECT_TRUE(CList_CountsConsistent()) << s.push;
  }
  Contact* n = CList_FindContactByJID("n@x");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->ask, 1);
  EXPECT_EQ(n->resources->kind, ENTRY_BARE);
  EXPECT_EQ(CList_FindContactByJID("a@x"), nullptr);
  EXPECT_EQ(CList_FindContactByJID("c@x"), nullptr);
}

// A contact made from a message before (group 0, no header yet): a new
// ungrouped contact gets the "No group" header in front of both.
TEST_F(Roster, PushAddsAHeaderBeforeContactsWithoutOne) {
  Fill("<item jid='a@x' name='A'><group>Family</group></item>");
  Add("stranger@y");
  Push("<item jid='n@x' name='N'/>");
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[Family]", "A", "[No group]", "N", "stranger@y"}));
  EXPECT_TRUE(CList_CountsConsistent());
}

TEST_F(Roster, RepeatedResultKeepsOneEntryPerContact) {
  const std::string items =
      "<item jid='a@x' name='A'><group>Family</group></item>"
      "<item jid='b@x' name='B'><group>Office</group></item>"
      "<item jid='c@x' name='C'><group>Family</group></item>"
      "<item jid='d@x' name='D'/>";
  Fill(items);
  const std::vector<std::string> once = View();
  Fill(items);
  EXPECT_EQ(View(), once);
  EXPECT_EQ(NContacts, 8);
  EXPECT_EQ(CountEntries(), NContacts);

  // A later result with a renamed item, an item in another group, a new
  // item in a known group and one in a new group: each lands as a push or
  // a first result would put it, and every run keeps one header.
  Fill("<item jid='A@x' name='Anna'><group>Family</group></item>"
       "<item jid='b@x' name='B'><group>Family</group></item>"
       "<item jid='e@x' name='E'><group>Office</group></item>"
       "<item jid='f@x' name='F'><group>Work</group></item>");
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[Family]", "B", "Anna",
                                              "C", "[Office]", "E",
                                              "[No group]", "D", "[Work]", "F"}));
  EXPECT_EQ(CountEntries(), NContacts);
  EXPECT_EQ(CList_FindContactByJID("b@x")->group_id, 1);

  // The own JID in the roster is a contact of its own; the head stays.
  Fill("<item jid='me@a.example' name='Me too'/>");
  Fill("<item jid='me@a.example' name='Me again'/>");
  EXPECT_EQ(cltop->display_name, "(Me)");
  EXPECT_EQ(CList_FindContactByJID("me@a.example/phone"), cltop.get());
  int mine = 0;
  for (Contact* c = cltop->next.get(); c; c = c->next.get())
    if (c->bare_jid == "me@a.example") {
      mine++;
      EXPECT_EQ(c->display_name, "Me again");
    }
  EXPECT_EQ(mine, 1);
}

// A server that writes double quotes sends apostrophes unescaped in them: the
// stream is cut into the one result and every item of it is read.
TEST_F(Roster, DoubleQuotedResultWithApostrophesKeepsEveryItem) {
  const std::string iq =
      "<iq type=\"result\" id=\"roster_1\" to=\"me@a.example/Tavik\">"
      "<query xmlns=\"jabber:iq:roster\">"
      "<item jid=\"a@x\" name=\"Ann's phone\" subscription=\"both\"><group>Ann's</group></item>"
      "<item jid=\"b@x\" name='Bob \"B\"' subscription=\"both\"/>"
      "<item jid=\"c@x\" name=\"C\"><group>Ann's</group></item>"
      "</query></iq>";
  Framer framer;
  std::vector<std::string> packets;
  framer.Feed(iq.data(), 40, &packets);
  framer.Feed(iq.data() + 40, iq.size() - 40, &packets);
  ASSERT_EQ(packets, std::vector<std::string>{iq});
  Tree t = Parse(packets[0]);
  ASSERT_TRUE(t);
  XMLNode* q = XML_Get_Child_Node_By_Name(t.get(), "query");
  ASSERT_TRUE(q);
  FillRoster(q->subnode.get());
  EXPECT_EQ(View(), (std::vector<std::string>{"(Me)", "[Ann's]", "Ann's phone", "C",
                                              "[No group]", "Bob \"B\""}));
  EXPECT_EQ(CList_FindContactByJID("a@x")->subscr, SUBSCR_BOTH);
  EXPECT_EQ(CountEntries(), NContacts);
}

// A sender's JID never lands on a group header, whatever the group is named.
TEST_F(Roster, SendersNeverMatchGroupHeaders) {
  Fill("<item jid='a@x' name='A'><group>b.example</group></item>"
       "<item jid='c@x' name='C'><group>Friends</group></item>");
  Contact* b_header = cltop->next.get();
  ASSERT_EQ(b_header->bare_jid, "b.example");
  Presence("<presence from='b.example'><status>up</status></presence>");
  EXPECT_EQ(b_header->res_count, 1);
  EXPECT_EQ(b_header->resources->presence, PRES_ONLINE);
  EXPECT_FALSE(b_header->resources->status_text);
  EXPECT_EQ(CList_IsResourceInList("b.example"), nullptr);

  CList_AddMessage("friends/x", LOG_CHAT, "hello");  // no contact: nothing
  Contact* made = Conversation_ContactFor("friends/x");
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(CList_isGroup(made));
  EXPECT_EQ(made->bare_jid, "friends");
  CList_AddMessage("friends/x", LOG_CHAT, "hello");
  for (Contact* c = cltop.get(); c; c = c->next.get())
    if (CList_isGroup(c)) {
      EXPECT_EQ(c->resources->unread, 0) << c->bare_jid;
      EXPECT_EQ(c->resources->message_count(), 0u) << c->bare_jid;
    }
  EXPECT_EQ(CList_UnreadTotal(), 1);
  EXPECT_EQ(CList_FindContactByJID("FRIENDS/x"), made);
}
