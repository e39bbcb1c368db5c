// History files through the real logging path: the record byte for byte,
// file creation and appending, the switches of contacts and rooms, the open
// error notice, and file names that stay inside the folder.
#include <algorithm>
#include <cstring>

#include "messaging/messaging_fixture.h"
#include "xml/ansi_literal.h"

namespace msgtest {
namespace {

class History : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    plat::MkDir(HIST_PATH, nullptr);
  }
  static std::string File(const std::string& bare) { return std::string(HIST_PATH) + bare + ".txt"; }
};

TEST_F(History, FirstRecordCreatesTheFileAndLaterOnesAppend) {
  WRITE_HISTORY = 1;
  AddContact("bob@b.example");
  ASSERT_EQ(ReadFile(File("bob@b.example")), "<missing>");
  Receive("<message from='bob@b.example/home' type='chat'><body>hi</body></message>");
  sim::Pump();
  EXPECT_EQ(ReadFile(File("bob@b.example")),
            "\r\n----------\r\nbob@b.example/home: 09:05 03-03\r\nhi");

  // The own line names My_JID but goes into the partner's file; the text is
  // the message as typed, in Windows-1251, with no time stamp.
  CList_AddMessage("bob@b.example/home", LOG_OWN, "Привет €");
  sim::Pump();
  EXPECT_EQ(ReadFile(File("bob@b.example")),
            "\r\n----------\r\nbob@b.example/home: 09:05 03-03\r\nhi"
            "\r\n----------\r\nme@a.example: 09:05 03-03\r\n" +
                std::string(A1251("Привет €")));
}

TEST_F(History, SwitchesOfContactsAndRooms) {
  const struct {
    uint32_t hist, muc_hist;
    bool contact_file, room_file;
    std::string room_text;  // the room's file, when written
  } cases[] = {
      {0, 0, false, false, ""},
      // A private line from an occupant follows the contacts' switch, into
      // the room's file; the room's public line does not.
      {1, 0, true, true, "\r\n----------\r\nroom@conf.example/ann: 09:05 03-03\r\npst"},
      {0, 1, false, true, "\r\n----------\r\nroom@conf.example/bob: 09:05 03-03\r\n/me waves"},
      {1, 1, true, true,
       "\r\n----------\r\nroom@conf.example/bob: 09:05 03-03\r\n/me waves"
       "\r\n----------\r\nroom@conf.example/ann: 09:05 03-03\r\npst"},
  };
  for (const auto& c : cases) {
    SetUp();
    WRITE_HISTORY = c.hist;
    WRITE_MUC_HISTORY = c.muc_hist;
    AddContact("bob@b.example");
    AddJoinedRoom("room@conf.example");
    CList_AddResourceWithPresence("room@conf.example/ann", PRES_ONLINE, nullptr);
    Receive("<message from='bob@b.example/home' type='chat'><body>hi</body></message>");
    Receive("<message from='room@conf.example/bob' type='groupchat'><body>/me waves</body></message>");
    Receive("<message from='room@conf.example/ann' type='chat'><body>pst</body></message>");
    sim::Pump();
    EXPECT_EQ(ReadFile(File("bob@b.example")) != "<missing>", c.contact_file) << c.hist << c.muc_hist;
    std::string room = ReadFile(File("room@conf.example"));
    EXPECT_EQ(room != "<missing>", c.room_file) << c.hist << c.muc_hist;
    if (c.room_file) {
      EXPECT_EQ(room, c.room_text) << c.hist << c.muc_hist;
    }
    TearDown();
  }
}

TEST_F(History, MissingFolderShowsTheErrorOncePerRecord) {
  WRITE_HISTORY = 1;
  std::strcpy(HIST_PATH, "4:\\nowhere\\");
  AddContact("bob@b.example");
  Receive("<message from='bob@b.example/home' type='chat'><body>1</body></message>");
  sim::Pump();
  // The first notice goes by itself (an open one would count the second).
  sim::Advance(3 * plat::TICKS_PER_SECOND);
  Receive("<message from='bob@b.example/home' type='chat'><body>2</body></message>");
  sim::Pump();
  const std::string want = "Ошибка I/O #2 при записи истории";
  std::vector<std::string> n = Notices();
  EXPECT_EQ(std::count(n.begin(), n.end(), want), 2);
  // Logging goes on.
  EXPECT_EQ(CList_FindContactByJID("bob@b.example")->resources->message_count(), 2u);
}

TEST_F(History, FileNamesStayInTheFolder) {
  const struct {
    const char* bare;
    const char* name;
  } cases[] = {
      {"bob@example.org", "bob@example.org.txt"},
      {"room@conf.example", "room@conf.example.txt"},
      {"a.example", "a.example.txt"},
      {"ивan@пример.рф", "ивan@пример.рф.txt"},
      {"..\\img\\x@host", ".._img_x@host.txt"},
      {"../../etc/x@host", ".._.._etc_x@host.txt"},
      {"c:x@host", "c_x@host.txt"},
      {"a\r\nb\x7f", "a__b_.txt"},
      {"..", "...txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(History_FileName(c.bare), c.name) << c.bare;

  // Through the whole path: a sender whose JID looks like a path writes
  // into the folder, and nothing is written next to it.
  WRITE_HISTORY = 1;
  Receive("<message from='..\\img\\x@host' type='chat'><body>p</body></message>");
  sim::Pump();
  EXPECT_EQ(ReadFile(std::string(HIST_PATH) + ".._img_x@host.txt"),
            "\r\n----------\r\n..\\img\\x@host: 09:05 03-03\r\np");
  EXPECT_EQ(ReadFile("4:\\ZBin\\Tavik\\img\\x@host.txt"), "<missing>");
}

}  // namespace
}  // namespace msgtest
