// Picture rules for the own state and for list entries.
#include "ui/status_icons.h"

#include <gtest/gtest.h>

#include <cstring>

#include "contacts/contact_list.h"
#include "core/settings.h"
#include "ui/ui_fixture.h"

namespace {

class StatusIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ResetAll();
    // The folder ends in its own separator, since the expected paths are plain joins of folder,
    // name and .png. It is set again for each test, which matters because one test overwrites the
    // whole field.
    std::strcpy(PATH_TO_PIC, "4:\\img\\");
  }
};

// 50 gives the message picture, yet its neighbour 49 and -1 fall back to unavailable, as do
// invisible, error and unsubscribed. List entries differ here: there PRES_ERROR has a picture of
// its own.
TEST_F(StatusIcons, OwnState) {
  const struct { int n; const char* path; } cases[] = {
      {PRES_ONLINE, "4:\\img\\online.png"},   {PRES_CHAT, "4:\\img\\chat.png"},
      {PRES_AWAY, "4:\\img\\away.png"},       {PRES_XA, "4:\\img\\xa.png"},
      {PRES_DND, "4:\\img\\dnd.png"},         {PRES_INVISIBLE, "4:\\img\\unavailable.png"},
      {PRES_UNAVAILABLE, "4:\\img\\unavailable.png"},
      {PRES_ERROR, "4:\\img\\unavailable.png"},
      {PRES_UNSUBSCRIBED, "4:\\img\\unavailable.png"},
      {50, "4:\\img\\message.png"},           {-1, "4:\\img\\unavailable.png"},
      {49, "4:\\img\\unavailable.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(Roster_getIconByStatus(c.n), c.path) << c.n;
}

// Filling the field to its last byte leaves no zero to stop at, so the reader has to bound itself
// by the field size: the expected path holds 128 letters and then the file name.
TEST_F(StatusIcons, FolderFieldWithoutTerminatorIsNotOverread) {
  std::memset(PATH_TO_PIC, 'a', sizeof(PATH_TO_PIC));
  EXPECT_EQ(Roster_getIconByStatus(PRES_DND), std::string(128, 'a') + "dnd.png");
}

// Rows are filled by position and neighbouring members are often small integers, so swapping two
// would still compile and quietly change the cases. subscr, ask and shown go to the contact, kind
// to role go to the resource; name is the picture without folder and extension.
struct EntryCase {
  const char* what;
  uint8_t kind, presence;
  int unread;
  uint8_t aff, role;
  uint8_t subscr, ask, shown;
  const char* name;
};

// The rows pin down which rule wins when several apply. For an ordinary entry a pending ask beats
// unread messages, and these beat a missing authorization: SUBSCR_FROM alone gives noauth, with
// unread 2 it gives message, and with ask 1 added it gives ask. Unread on an unavailable entry
// gives system, not message. Role and affiliation choose an occupant's picture while present, but
// a moderator who is gone is plain unavailable.
TEST_F(StatusIcons, ListEntries) {
  const EntryCase cases[] = {
      // rooms
      {"room", ENTRY_ROOM, PRES_ONLINE, 0, 0, 0, SUBSCR_BOTH, 0, 1, "conference"},
      {"room with unread", ENTRY_ROOM, PRES_ONLINE, 3, 0, 0, SUBSCR_BOTH, 0, 1, "message"},
      // occupants online
      {"visitor", ENTRY_OCCUPANT, PRES_ONLINE, 0, AFF_NONE, ROLE_VISITOR, SUBSCR_BOTH, 0, 1, "vis_online"},
      {"participant none", ENTRY_OCCUPANT, PRES_ONLINE, 0, AFF_NONE, ROLE_PARTICIPANT, SUBSCR_BOTH, 0, 1, "part_online"},
      {"participant member", ENTRY_OCCUPANT, PRES_ONLINE, 0, AFF_MEMBER, ROLE_PARTICIPANT, SUBSCR_BOTH, 0, 1, "online"},
      {"moderator", ENTRY_OCCUPANT, PRES_ONLINE, 0, AFF_OWNER, ROLE_MODERATOR, SUBSCR_BOTH, 0, 1, "admin_online"},
      {"role none", ENTRY_OCCUPANT, PRES_ONLINE, 0, AFF_NONE, ROLE_NONE, SUBSCR_BOTH, 0, 1, "online"},
      // occupants in other states
      {"moderator away", ENTRY_OCCUPANT, PRES_AWAY, 0, AFF_ADMIN, ROLE_MODERATOR, SUBSCR_BOTH, 0, 1, "admin_away"},
      {"visitor none away", ENTRY_OCCUPANT, PRES_AWAY, 0, AFF_NONE, ROLE_VISITOR, SUBSCR_BOTH, 0, 1, "vis_part_away"},
      {"member dnd", ENTRY_OCCUPANT, PRES_DND, 0, AFF_MEMBER, ROLE_PARTICIPANT, SUBSCR_BOTH, 0, 1, "dnd"},
      {"none invisible", ENTRY_OCCUPANT, PRES_INVISIBLE, 0, AFF_NONE, ROLE_PARTICIPANT, SUBSCR_BOTH, 0, 1, "vis_part_invisible"},
      {"occupant gone", ENTRY_OCCUPANT, PRES_UNAVAILABLE, 0, AFF_NONE, ROLE_MODERATOR, SUBSCR_BOTH, 0, 1, "unavailable"},
      {"occupant unread", ENTRY_OCCUPANT, PRES_ONLINE, 1, AFF_NONE, ROLE_MODERATOR, SUBSCR_BOTH, 0, 1, "message"},
      {"occupant gone unread", ENTRY_OCCUPANT, PRES_UNAVAILABLE, 1, AFF_NONE, ROLE_VISITOR, SUBSCR_BOTH, 0, 1, "system"},
      // group headers
      {"group open", ENTRY_GROUP, PRES_ONLINE, 0, 0, 0, SUBSCR_BOTH, 0, 1, "groupon"},
      {"group closed", ENTRY_GROUP, PRES_ONLINE, 0, 0, 0, SUBSCR_BOTH, 0, 0, "groupoff"},
      // ordinary entries
      {"from online", ENTRY_RESOURCE, PRES_ONLINE, 0, 0, 0, SUBSCR_FROM, 0, 1, "noauth"},
      {"none offline", ENTRY_BARE, PRES_UNAVAILABLE, 0, 0, 0, SUBSCR_NONE, 0, 1, "noauth"},
      {"from unread", ENTRY_RESOURCE, PRES_ONLINE, 2, 0, 0, SUBSCR_FROM, 0, 1, "message"},
      {"from unread asking", ENTRY_RESOURCE, PRES_ONLINE, 2, 0, 0, SUBSCR_FROM, 1, 1, "ask"},
      {"asking", ENTRY_RESOURCE, PRES_ONLINE, 0, 0, 0, SUBSCR_TO, 1, 1, "ask"},
      {"gone unread", ENTRY_RESOURCE, PRES_UNAVAILABLE, 1, 0, 0, SUBSCR_BOTH, 0, 1, "system"},
      {"subscribe unread", ENTRY_RESOURCE, PRES_SUBSCRIBE, 1, 0, 0, SUBSCR_BOTH, 0, 1, "system"},
      {"xa", ENTRY_RESOURCE, PRES_XA, 0, 0, 0, SUBSCR_BOTH, 0, 1, "xa"},
      {"error", ENTRY_RESOURCE, PRES_ERROR, 0, 0, 0, SUBSCR_BOTH, 0, 1, "error"},
      {"subscribed", ENTRY_RESOURCE, PRES_SUBSCRIBED, 0, 0, 0, SUBSCR_BOTH, 0, 1, "unavailable"},
      {"out of table", ENTRY_SERVICE, 200, 0, 0, 0, SUBSCR_TO, 0, 1, "unavailable"},
      {"service", ENTRY_SERVICE, PRES_ONLINE, 0, 0, 0, SUBSCR_BOTH, 0, 1, "online"},
  };
  for (const EntryCase& k : cases) {
    // Fresh objects for each row, so nothing set for one case carries over to the next.
    Contact c;
    c.subscr = k.subscr;
    c.ask = k.ask;
    c.shown = k.shown;
    Resource r;
    r.kind = k.kind;
    r.presence = k.presence;
    r.unread = k.unread;
    r.affiliation = k.aff;
    r.role = k.role;
    // The two objects meet only in this call; neither is put into the contact list.
    EXPECT_EQ(Roster_getIcon(&c, &r), std::string("4:\\img\\") + k.name + ".png") << k.what;
  }
}

}  // namespace
