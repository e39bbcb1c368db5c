// History files through the real logging path: the record byte for byte,
// file creation and appending, the switches of contacts and rooms, the open
// error notice once per file, whole records on a full drive, and file
// names that stay inside the folder and apart for every JID.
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

// Errors of one file show once; the file stays quiet until one of its
// records is written again, and another file has its own notice.
TEST_F(History, ErrorShowsOncePerFileUntilAWriteSucceeds) {
  WRITE_HISTORY = 1;
  std::strcpy(HIST_PATH, "4:\\nowhere\\");
  AddContact("bob@b.example");
  AddContact("carol@c.example");
  const std::string want = "Ошибка I/O #2 при записи истории";
  auto errors = [&] {
    std::vector<std::string> n = Notices();
    return std::count(n.begin(), n.end(), want);
  };
  const struct {
    const char* from;
    bool make_folder;
    long errors;  // notices so far
  } steps[] = {
      {"bob@b.example/home", false, 1},
      {"bob@b.example/home", false, 1},  // silent now
      {"carol@c.example/pc", false, 2},  // another file
      {"bob@b.example/home", true, 2},   // written: bob's file is well again
      {"bob@b.example/home", false, 2},
  };
  for (const auto& st : steps) {
    if (st.make_folder) plat::MkDir(HIST_PATH, nullptr);
    Receive(std::string("<message from='") + st.from + "' type='chat'><body>x</body></message>");
    sim::Pump();
    sim::Advance(3 * plat::TICKS_PER_SECOND);  // each notice goes by itself
    EXPECT_EQ(errors(), st.errors) << st.from;
  }
  EXPECT_NE(ReadFile(File("bob@b.example")), "<missing>");
  // Failing again after the success shows the notice again.
  std::strcpy(HIST_PATH, "4:\\elsewhere\\");
  Receive("<message from='bob@b.example/home' type='chat'><body>x</body></message>");
  sim::Pump();
  EXPECT_EQ(errors(), 3);
  // Logging goes on throughout.
  EXPECT_EQ(CList_FindContactByJID("bob@b.example")->resources->message_count(), 5u);
}

// A full drive: every record is in the file whole or not at all, the
// notice shows once, and once there is room again the records go on.
TEST_F(History, FullDriveKeepsWholeRecordsAndShowsOnce) {
  WRITE_HISTORY = 1;
  AddContact("bob@b.example");
  const std::string record = "\r\n----------\r\nbob@b.example/home: 09:05 03-03\r\n0123456789";
  sim::SetDriveSpace(static_cast<long>(record.size() * 3 + record.size() / 2));
  for (int i = 0; i < 10; ++i) {
    Receive("<message from='bob@b.example/home' type='chat'><body>0123456789</body></message>");
    sim::Pump();
  }
  std::string three;
  for (int i = 0; i < 3; ++i) three += record;
  EXPECT_EQ(ReadFile(File("bob@b.example")), three);
  std::vector<std::string> n = Notices();
  EXPECT_EQ(std::count(n.begin(), n.end(), "Ошибка I/O #28 при записи истории"), 1);

  sim::SetDriveSpace(-1);
  Receive("<message from='bob@b.example/home' type='chat'><body>0123456789</body></message>");
  sim::Pump();
  EXPECT_EQ(ReadFile(File("bob@b.example")), three + record);
}

TEST_F(History, FileNamesStayInTheFolder) {
  // Names that can be kept exactly stay as they are.
  const struct {
    const char* bare;
    const char* name;
  } kept[] = {
      {"bob@example.org", "bob@example.org.txt"},
      {"room@conf.example", "room@conf.example.txt"},
      {"a.example", "a.example.txt"},
      {"ивan@пример.рф", "ивan@пример.рф.txt"},
      {"..", "...txt"},
      {"a~b@host", "a~b@host.txt"},
  };
  for (const auto& c : kept) EXPECT_EQ(History_FileName(c.bare), c.name) << c.bare;

  // Any other gets a readable prefix and a hash of the whole JID.
  const std::string long_jid = std::string(230, 'l') + "@host";
  const struct {
    std::string bare;
    std::string prefix;
  } hashed[] = {
      {"..\\img\\x@host", ".._img_x@host"},
      {"../../etc/x@host", ".._.._etc_x@host"},
      {"c:x@host", "c_x@host"},
      {"a\r\nb\x7f", "a__b_"},
      {"日本@host", "__@host"},
      {"я日@host", "я_@host"},
      {long_jid, std::string(120, 'l')},
      {"x~0123456789ab", "x~0123456789ab"},  // looks like a hashed name
  };
  for (const auto& c : hashed) {
    std::string name = History_FileName(c.bare);
    const size_t tail = 1 + 12 + 4;  // "~", the hash, ".txt"
    ASSERT_EQ(name.size(), c.prefix.size() + tail) << c.bare;
    EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix) << c.bare;
    EXPECT_EQ(name[c.prefix.size()], '~') << c.bare;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", c.prefix.size() + 1), name.size() - 4)
        << c.bare;
    EXPECT_EQ(name.substr(name.size() - 4), ".txt") << c.bare;
  }

  // JIDs that used to share a file each have their own.
  const std::pair<std::string, std::string> apart[] = {
      {"a/b@host", "a_b@host"},
      {"a:b@host", "a_b@host"},
      {"日本@host", "中国@host"},
      {"日本@host", "__@host"},
      {long_jid, long_jid + "x"},
      {std::string(240, 'm') + "1", std::string(240, 'm') + "2"},
      // A JID spelled like another's hashed name does not take its file.
      {"日本@host", History_FileName("日本@host").substr(0, History_FileName("日本@host").size() - 4)},
  };
  for (const auto& [a, b] : apart)
    EXPECT_NE(History_FileName(a), History_FileName(b)) << a << " / " << b;

  // Through the whole path: a sender whose JID looks like a path writes
  // into the folder, and nothing is written next to it.
  WRITE_HISTORY = 1;
  Receive("<message from='..\\img\\x@host' type='chat'><body>p</body></message>");
  sim::Pump();
  EXPECT_EQ(ReadFile(std::string(HIST_PATH) + History_FileName("..\\img\\x@host")),
            "\r\n----------\r\n..\\img\\x@host: 09:05 03-03\r\np");
  EXPECT_EQ(ReadFile("4:\\ZBin\\Tavik\\img\\x@host.txt"), "<missing>");
}

}  // namespace
}  // namespace msgtest
