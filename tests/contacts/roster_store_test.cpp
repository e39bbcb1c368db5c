// The roster kept on the drive: what it gives back builds the same list as
// the roster it was made from; a damaged or foreign file is ignored; pushes
// keep it current; the login asks with its version and builds the list
// from it when the server answers that nothing changed.
#include "contacts_fixture.h"

#include "contacts/roster.h"
#include "contacts/roster_store.h"
#include "core/iq.h"
#include "core/login.h"
#include "support/drive_files.h"

namespace {

// Writes rosters to the drive and compares the list built from the file with the one a server
// result gives. One fixture calls the store functions directly; the other goes through the stream
// features, the login query and the server's answer. The contact list, the groups and what the
// store holds in memory are global, so a new run is played by emptying the lists and calling
// RosterStore_Reset before reading. The items below mix an apostrophe, an escaped ampersand, a
// pending ask, and contacts without a name or group.
const char kItems[] =
    "<item jid='Ann@a.example' name=\"Ann's phone\" subscription='both'><group>Family</group></item>"
    "<item jid='bob@a.example' subscription='to' ask='subscribe'><group>Office</group></item>"
    "<item jid='cid@a.example' name='Cid &amp; Co' subscription='from'><group>Family</group></item>"
    "<item jid='dan@a.example' subscription='none'/>";

class RosterStore : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    AddMe();
  }
  // Flattens the list into comparable text: the name, a slash, then the subscription and ask
  // numbers. Brackets keep a group apart from a contact of the same name, and since groups stand
  // in the same list, the order also shows who belongs where.
  static std::vector<std::string> View() {
    std::vector<std::string> v;
    for (Contact* c = cltop.get(); c; c = c->next.get())
      v.push_back((CList_isGroup(c) ? "[" + c->display_name + "]" : c->display_name) + "/" +
                  std::to_string(c->subscr) + std::to_string(c->ask));
    return v;
  }
  // The list a roster result gives, built fresh.
  static std::vector<std::string> FromResult(const std::string& items) {
    // Contacts and groups are both emptied and (Me) is put back first, just as FromStore() does,
    // so that two views differ only by where the items came from.
    CList_Destroy();
    KillGroupsList();
    InitGroupsList();
    std::string me = My_JID;
    CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
    Tree q = Parse("<query xmlns='jabber:iq:roster'>" + items + "</query>");
    FillRoster(q->subnode.get());
    return View();
  }
  static void Save(const char* ver, const std::string& items) {
    Tree q = Parse("<query xmlns='jabber:iq:roster'>" + items + "</query>");
    RosterStore_SaveResult(My_JID, ver, q->subnode.get());
  }
  static void Push(const char* ver, const std::string& items) {
    Tree q = Parse("<query xmlns='jabber:iq:roster'>" + items + "</query>");
    RosterStore_ApplyPush(My_JID, ver, q->subnode.get());
  }
  // The list built from the file alone, as a new run reads it.
  static std::vector<std::string> FromStore() {
    // Drops what the store remembers, so the fill below has to read the file.
    RosterStore_Reset();
    CList_Destroy();
    KillGroupsList();
    InitGroupsList();
    std::string me = My_JID;
    CList_AddContact(me, "(Me)", SUBSCR_BOTH, 0, 0);
    // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(RosterStore_Fill(My_JID));
    return View();
  }
};

TEST_F(RosterStore, TheStoredRosterBuildsTheSameList) {
  std::vector<std::string> fresh = FromResult(kItems);
  Save("v1", kItems);
  EXPECT_EQ(FromStore(), fresh);
  RosterStore_Reset();
  EXPECT_EQ(RosterStore_Version(My_JID), "v1");
}

TEST_F(RosterStore, PushesKeepItCurrent) {
  Save("v1", kItems);
  Push("v2", "<item jid='bob@a.example' name='Bobby' subscription='both'><group>Office</group></item>");
  Push("v3", "<item jid='eve@a.example' subscription='none'><group>New</group></item>");
  Push("v4", "<item jid='ANN@a.example' subscription='remove'/>");
  // bob is replaced whole, so his pending ask is gone along with the old values; eve comes last
  // and ann is missing.
  std::vector<std::string> want = FromResult(
      "<item jid='bob@a.example' name='Bobby' subscription='both'><group>Office</group></item>"
      "<item jid='cid@a.example' name='Cid &amp; Co' subscription='from'><group>Family</group></item>"
      "<item jid='dan@a.example' subscription='none'/>"
      "<item jid='eve@a.example' subscription='none'><group>New</group></item>");
  EXPECT_EQ(FromStore(), want);
  EXPECT_EQ(RosterStore_Version(My_JID), "v4");
}

TEST_F(RosterStore, ADamagedOrForeignFileIsIgnored) {
  Save("v1", kItems);
  const std::string good = ReadFile(ROSTER_STORE_PATH);
  // Guards the first row below: without "bob@" in the file its bytes would stay unchanged and
  // count as good.
  ASSERT_NE(good.find("bob@"), std::string::npos);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a changed byte", [&] {
         std::string b = good;
         size_t at = b.find("bob@");
         // Keeps the length and still leaves a well-formed JID, so the shape of the file alone
         // cannot give the change away.
         if (at != std::string::npos) b[at] = 'B';
         return b;
       }()},
      {"cut short", good.substr(0, good.size() / 2)},
      {"no end line", good.substr(0, good.rfind("END"))},
      {"another format", "TAVIK-ROSTER 9" + good.substr(good.find('\n'))},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    WriteFile(ROSTER_STORE_PATH, c.bytes);
    RosterStore_Reset();
    EXPECT_FALSE(RosterStore_Version(My_JID).has_value()) << c.what;
    EXPECT_FALSE(RosterStore_Fill(My_JID)) << c.what;
  }
  // The same bytes are accepted again, which shows that the rows failed by their content. The file
  // also belongs to one account: another JID gets no version from it.
  WriteFile(ROSTER_STORE_PATH, good);
  RosterStore_Reset();
  EXPECT_FALSE(RosterStore_Version("other@a.example").has_value());
  EXPECT_TRUE(RosterStore_Version(My_JID).has_value());
}

class RosterVersioning : public OpenStreamTest {
 protected:
  void Features(bool offer) {
    Tree f = Parse(offer ? "<stream:features><ver xmlns='urn:xmpp:features:rosterver'/></stream:features>"
                         : "<stream:features/>");
    Analyze_Stream_Features(f.get());
    sim::RunWorkerUntilIdle();
    // Takes whatever the client wrote in answer to the features, so that the next Sent() holds the
    // roster query alone.
    sim::ClientWritten(Session().sock);
  }
  void Serve(const std::string& iq) {
    Tree t = Parse(iq);
    Process_Iq_Request(t.get());
  }
};

TEST_F(RosterVersioning, AnUnchangedRosterComesFromTheDrive) {
  Login_Register();
  Features(true);
  Roster_OnLoggedIn();
  // The server offers versioning but nothing is stored yet, so ver is present and empty.
  EXPECT_EQ(Sent(),
            "<iq type='get' id='Tavik_rost_req' from='me@a.example/Tavik'>\r\n"
            "<query xmlns='jabber:iq:roster' ver=''/>\r\n</iq>");
  Serve(std::string("<iq type='result' id='Tavik_rost_req'><query xmlns='jabber:iq:roster' ver='v7'>") +
        kItems + "</query></iq>");
  std::vector<std::string> first;
  for (Contact* c = cltop.get(); c; c = c->next.get()) first.push_back(c->display_name);

  // A new run: the list is empty again, the file is there.
  CList_Destroy();
  KillGroupsList();
  InitGroupsList();
  RosterStore_Reset();
  Roster_OnLoggedIn();
  EXPECT_EQ(Sent(),
            "<iq type='get' id='Tavik_rost_req' from='me@a.example/Tavik'>\r\n"
            "<query xmlns='jabber:iq:roster' ver='v7'/>\r\n</iq>");
  // A result without a query element means the roster is unchanged, so the list has to come from
  // the file.
  Serve("<iq type='result' id='Tavik_rost_req'/>");
  std::vector<std::string> second;
  for (Contact* c = cltop.get(); c; c = c->next.get()) second.push_back(c->display_name);
  EXPECT_EQ(second, first);
  // The initial presence must be scheduled on this path too, although no items arrived.
  EXPECT_TRUE(plat::TimerRunning(&TMR_Send_Presence));
}

TEST_F(RosterVersioning, WithoutTheOfferTheQueryIsTheDesignsAndNothingIsStored) {
  Login_Register();
  Features(false);
  Roster_OnLoggedIn();
  EXPECT_EQ(Sent(),
            "<iq type='get' id='Tavik_rost_req' from='me@a.example/Tavik'>\r\n"
            "<query xmlns='jabber:iq:roster'/>\r\n</iq>");
  Serve(std::string("<iq type='result' id='Tavik_rost_req'><query xmlns='jabber:iq:roster' ver='v7'>") +
        kItems + "</query></iq>");
  // The result did carry ver='v7', but without the offer it must not be written to the drive.
  EXPECT_FALSE(plat::FExists(ROSTER_STORE_PATH));
}

}  // namespace
