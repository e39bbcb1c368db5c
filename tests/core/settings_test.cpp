// The settings record's layout, and loading or writing the settings file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "core/settings.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace {

namespace fs = std::filesystem;

// Pins the byte layout of the default settings record, then follows InitConfig and LoadConfigData
// through missing, short, long, damaged and unreadable files. Without a start file, InitConfig
// tries the path in kMain and falls back to kSpare; the outcome shows in
// successed_config_filename, settings_load_note and the global settings. ReadHost and WriteHost
// prepare and read back files on the host behind a phone path, without going through the loader.
// The globals and the simulated drives outlive a test, so the fixture resets both before each one.
constexpr char kMain[] = "4:\\ZBin\\etc\\Tavik.bcfg";
constexpr char kSpare[] = "0:\\ZBin\\etc\\Tavik.bcfg";

const unsigned char* Bytes(const cfg::Record& r) {
  return reinterpret_cast<const unsigned char*>(&r);
}

// Puts four bytes together with the lowest first, whatever the host's own order: the default port
// is stored as 66 14 00 00 in hex, and 0x66 + 0x14 * 256 = 5222. The top byte is cast before its
// shift, since a value of 0x80 or more would not fit in an int.
uint32_t U32At(size_t at) {
  const unsigned char* b = Bytes(cfg::Defaults());
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Reads up to the first NUL, so it cannot show what follows the text inside a field.
std::string TextAt(size_t at) { return reinterpret_cast<const char*>(Bytes(cfg::Defaults()) + at); }

std::string DefaultBytes() {
  return std::string(reinterpret_cast<const char*>(&cfg::Defaults()), cfg::kRecordSize);
}

// A missing file gives an empty string, the same as an empty one, so tests ask FExists where the
// difference matters.
std::string ReadHost(const char* phone_path) {
  std::ifstream f(plat::HostPathOf(phone_path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Creates the folders on the way and truncates a file that is already there.
void WriteHost(const char* phone_path, const std::string& bytes) {
  fs::path p = plat::HostPathOf(phone_path);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(SettingsRecord, EveryHeaderSitsAtItsOffset) {
  // A header takes 44 bytes: type at 0, a 32-byte label at 4, min at 36 and max at 40; the value
  // follows. The offsets can be checked by hand. Login is at 44 and its value at 88; 31 characters
  // and a NUL take 32 bytes, which puts Password at 120. A choice such as Host type holds a 4-byte
  // value and two 32-byte item names: 540 + 44 + 4 + 64 = 652, where Port begins. Moving an entry
  // would make existing settings files read wrongly.
  const struct {
    size_t offset;
    uint32_t type;
    const char* label;
    uint32_t min, max;
  } entries[] = {
      {0, 9, "Connection setup", 1, 0}, {44, 10, "Login", 0, 31},
      {120, 6, "Password", 0, 31}, {196, 4, "Server", 0, 127},
      {368, 4, "Host", 0, 127}, {540, 5, "Host type", 0, 2},
      {652, 1, "Port", 0, 65535}, {700, 5, "Auth type", 0, 2},
      {812, 5, "ZLib usage", 0, 2}, {924, 9, "", 0, 0},
      {968, 5, "History", 0, 2}, {1080, 5, "MUC history", 0, 2},
      {1192, 10, "Default MUC:", 0, 63}, {1300, 10, "Default MUC nick:", 0, 63},
      {1408, 7, "Idle icon position", 0, 0}, {1460, 11, "Display pop-ups", 0, 2},
      {1508, 11, "Composing Events", 0, 2}, {1556, 11, "Delivery Report if required", 0, 2},
      {1604, 9, "Sounds setup", 1, 0}, {1648, 11, "Default Sounds State", 0, 2},
      {1696, 1, "sndVolume", 0, 6}, {1744, 2, "Sound Msg Send", 0, 63},
      {1852, 2, "Sound Msg Conf", 0, 63}, {1960, 2, "Sound Msg PM", 0, 63},
      {2068, 9, "", 0, 0}, {2112, 9, "Paths setup", 1, 0},
      {2156, 2, "History path", 0, 127}, {2328, 2, "Pictures path", 0, 127},
      {2500, 2, "Commands path", 0, 63}, {2608, 2, "Messages path", 0, 63},
      {2716, 2, "Smiles path", 0, 63}, {2824, 4, "Default disc", 0, 127},
      {2996, 9, "", 0, 0},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(U32At(e.offset), e.type) << e.offset;
    EXPECT_EQ(TextAt(e.offset + 4), e.label) << e.offset;
    EXPECT_EQ(U32At(e.offset + 36), e.min) << e.offset;
    EXPECT_EQ(U32At(e.offset + 40), e.max) << e.offset;
  }
  // Labels are zero-padded to their 32 bytes.
  const unsigned char* b = Bytes(cfg::Defaults());
  // Covers bytes 53 to 79, from the end of "Login" to the end of the label, which TextAt does not
  // reach.
  for (size_t i = 44 + 4 + 5; i < 44 + 36; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(SettingsRecord, DefaultsAndChoiceItems) {
  EXPECT_EQ(TextAt(44 + 44), "");                       // Login
  EXPECT_EQ(TextAt(196 + 44), cfg::kDefaultServer);     // Server
  EXPECT_EQ(TextAt(368 + 44), cfg::kDefaultServer);     // Host
  EXPECT_EQ(U32At(652 + 44), 5222u);                    // Port
  // Item names start 48 bytes into a choice entry, after the header and the 4-byte value, and lie
  // 32 bytes apart: 588 and 620 for Host type.
  EXPECT_EQ(TextAt(540 + 48), "Host name");
  EXPECT_EQ(TextAt(540 + 48 + 32), "IP address");
  EXPECT_EQ(TextAt(700 + 48), "Simple");
  EXPECT_EQ(TextAt(700 + 48 + 32), "SASL");
  EXPECT_EQ(TextAt(812 + 48), "No");
  EXPECT_EQ(TextAt(812 + 48 + 32), "Yes");
  EXPECT_EQ(TextAt(968 + 48 + 32), "Enabled");
  EXPECT_EQ(TextAt(1080 + 48), "Disabled");
  EXPECT_EQ(TextAt(1192 + 44), cfg::kDefaultMuc);
  EXPECT_EQ(U32At(1408 + 44), 0u);                      // idle icon x, y
  EXPECT_EQ(U32At(1408 + 48), 50u);
  EXPECT_EQ(U32At(1460 + 44), 1u);
  EXPECT_EQ(U32At(1648 + 44), 1u);
  EXPECT_EQ(U32At(1696 + 44), 6u);
  EXPECT_EQ(TextAt(1744 + 44), "4:\\ZBin\\Tavik\\Sounds\\send.wav");
  EXPECT_EQ(TextAt(1960 + 44), "4:\\ZBin\\Tavik\\Sounds\\message.wav");
  EXPECT_EQ(TextAt(2156 + 44), "4:\\ZBin\\Tavik\\history\\");
  EXPECT_EQ(TextAt(2328 + 44), "4:\\ZBin\\Tavik\\img\\");
  EXPECT_EQ(TextAt(2716 + 44), "4:\\ZBin\\Tavik\\Templates\\Smiles.txt");
  EXPECT_EQ(TextAt(2824 + 44), "4");
  // The globals read the loaded record.
  Settings_Reset();
  EXPECT_EQ(JABBER_PORT, 5222u);
  EXPECT_EQ(IDLE_ICON_Y, 50u);
  EXPECT_STREQ(DEFAULT_DISC, "4");
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    Settings_Reset();
  }
};

TEST_F(SettingsFile, FirstStartWritesTheDefaultsOwnerOnly) {
  InitConfig(nullptr);
  EXPECT_EQ(successed_config_filename, kMain);
  EXPECT_EQ(ReadHost(kMain), DefaultBytes());
  EXPECT_FALSE(plat::FExists(kSpare));
  // It holds the password.
  auto perms = fs::status(plat::HostPathOf(kMain)).permissions();
  // No bit for group or others may be set; the owner's bits are not checked.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(SettingsFile, ShortFileIsReplacedLongFileIsLoadedAsItIs) {
  // The last header starts at 2996 and ends at 3040, so 3039 bytes are one too few and the file
  // counts as short.
  WriteHost(kMain, DefaultBytes().substr(0, 3039));
  InitConfig(nullptr);
  EXPECT_EQ(ReadHost(kMain), DefaultBytes());
  EXPECT_TRUE(settings_load_note.created);

  cfg::Record mine = cfg::Defaults();
  std::strcpy(mine.login, "alice");
  mine.port = 5333;
  std::string longer(reinterpret_cast<const char*>(&mine), cfg::kRecordSize);
  // Extra bytes are no fault: the record is taken from the front of the file, and as loading it
  // writes nothing, the 60 bytes are still there at the end.
  longer += std::string(60, 'x');
  WriteHost(kMain, longer);
  Settings_Reset();
  InitConfig(nullptr);
  EXPECT_STREQ(USERNAME, "alice");
  EXPECT_EQ(JABBER_PORT, 5333u);
  EXPECT_EQ(successed_config_filename, kMain);
  EXPECT_EQ(ReadHost(kMain), longer);
}

TEST_F(SettingsFile, SecondLocationWhenTheFirstCanBeNeitherReadNorWritten) {
  fs::create_directories(plat::HostPathOf(kMain));  // a folder in the file's place
  InitConfig(nullptr);
  EXPECT_EQ(successed_config_filename, kSpare);
  EXPECT_EQ(ReadHost(kSpare), DefaultBytes());
}

TEST_F(SettingsFile, StartFileIsTheOnlyOneTried) {
  cfg::Record mine = cfg::Defaults();
  std::strcpy(mine.login, "bob");
  WriteHost("4:\\mine.bcfg", std::string(reinterpret_cast<const char*>(&mine), cfg::kRecordSize));
  InitConfig("4:\\mine.bcfg");
  EXPECT_STREQ(USERNAME, "bob");
  EXPECT_EQ(successed_config_filename, "4:\\mine.bcfg");

  // One that can be neither read nor written: nothing else is tried.
  Settings_Reset();
  fs::create_directories(plat::HostPathOf("4:\\folder.bcfg"));
  InitConfig("4:\\folder.bcfg");
  // An empty name means that no file is in use; the defaults stay in memory.
  EXPECT_EQ(successed_config_filename, "");
  EXPECT_FALSE(plat::FExists(kMain));
  EXPECT_FALSE(plat::FExists(kSpare));
  EXPECT_STREQ(USERNAME, "");
}

TEST_F(SettingsFile, ShortFileIsKeptBesideItselfBeforeItIsReplaced) {
  const std::string mine = "Login alice, and then the file was cut";
  const std::string bak = std::string(kMain) + ".bak";
  WriteHost(kMain, mine);
  WriteHost(bak.c_str(), "an older copy");
  InitConfig(nullptr);
  // The older copy stays; the next free name takes this one.
  const std::string bak2 = std::string(kMain) + ".bak2";
  EXPECT_EQ(settings_load_note.kept_as, bak2);
  EXPECT_EQ(ReadHost(bak2.c_str()), mine);
  EXPECT_EQ(ReadHost(bak.c_str()), "an older copy");
  EXPECT_EQ(ReadHost(kMain), DefaultBytes());
  EXPECT_EQ(successed_config_filename, kMain);
  // And it says so.
  ASSERT_FALSE(sim::Boxes().empty());
  EXPECT_NE(sim::Boxes().back().utf8.find(bak2), std::string::npos) << sim::Boxes().back().utf8;

  // An empty file holds nothing to keep.
  Settings_Reset();
  WriteHost("4:\\empty.bcfg", "");
  InitConfig("4:\\empty.bcfg");
  EXPECT_EQ(settings_load_note.kept_as, "");
  EXPECT_FALSE(plat::FExists("4:\\empty.bcfg.bak"));
  EXPECT_EQ(ReadHost("4:\\empty.bcfg"), DefaultBytes());
}

TEST_F(SettingsFile, ShortFileIsLeftAloneWhenNoBackupNameIsFree) {
  WriteHost(kMain, "short");
  // Takes nine names: i = 1 gives ".bak" without a number, and 2 to 9 give ".bak2" to ".bak9".
  for (int i = 1; i <= 9; ++i) {
    std::string name = std::string(kMain) + ".bak" + (i > 1 ? std::to_string(i) : "");
    WriteHost(name.c_str(), "taken");
  }
  InitConfig(nullptr);
  // With no free name for a copy, replacing the file would destroy its only contents, so it is
  // kept and reported as unreadable, although its bytes could be read.
  EXPECT_EQ(ReadHost(kMain), "short");
  EXPECT_EQ(settings_load_note.unreadable, kMain);
  // The defaults stay in memory; the spare location is written.
  EXPECT_EQ(successed_config_filename, kSpare);
  // Compares the whole record, so nothing of the short file may have reached memory.
  EXPECT_EQ(std::memcmp(&Settings, &cfg::Defaults(), cfg::kRecordSize), 0);
}

// A full drive at every point of replacing a short file, and of writing a
// missing one: the file is its old bytes or the whole new record (the old
// ones then kept beside it), never a part, and no temporary file stays.
TEST_F(SettingsFile, FullDriveNeverLosesTheSettings) {
  const std::string mine = "Login alice, and then the file was cut";
  const std::string bak = std::string(kMain) + ".bak";
  const long n = static_cast<long>(mine.size());
  const long full = static_cast<long>(cfg::kRecordSize);
  // The short file is 38 bytes long. Replacing it takes 38 bytes for the backup and kRecordSize
  // for the new record, so the rows try no space, half a backup (19), the backup alone, one byte
  // less than both, and exactly both, which is the first to succeed. A missing file needs no
  // backup: kRecordSize alone is enough, and one byte less is not.
  const struct {
    bool present;  // the short file is there
    long space;
    bool replaced;
  } cases[] = {
      {true, 0, false},         {true, n / 2, false},    {true, n, false},
      {true, n + full - 1, false}, {true, n + full, true}, {false, 0, false},
      {false, full - 1, false}, {false, full, true},
  };
  for (const auto& c : cases) {
    // Called by hand because gtest runs it once per test, while each case needs fresh drives and
    // default globals.
    SetUp();
    if (c.present) WriteHost(kMain, mine);
    // Set only now, so that the space counts what the load writes and not the short file already
    // in place.
    sim::SetDriveSpace(c.space);
    int r = LoadConfigData(kMain);
    sim::SetDriveSpace(-1);
    const std::string what = std::to_string(c.present) + "/" + std::to_string(c.space);
    EXPECT_EQ(r, c.replaced ? 0 : -1) << what;
    if (c.replaced) {
      EXPECT_EQ(ReadHost(kMain), DefaultBytes()) << what;
      if (c.present) {
        EXPECT_EQ(ReadHost(bak.c_str()), mine) << what;
      }
    } else {
      // Existence has to be as before the load: a missing file is not left half created, and a
      // present one is not lost.
      EXPECT_EQ(plat::FExists(kMain), c.present) << what;
      if (c.present) {
        EXPECT_EQ(ReadHost(kMain), mine) << what;
      }
    }
    // Checked after failures too: a write that ran out of space has to take its temporary file
    // away again.
    EXPECT_FALSE(plat::FExists((std::string(kMain) + ".tmp").c_str())) << what;
    EXPECT_FALSE(plat::FExists((bak + ".tmp").c_str())) << what;
  }
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsNeverOverwritten) {
  // A folder in the file's place opens but cannot be read.
  WriteHost("4:\\odd.bcfg\\inside", "mine");
  EXPECT_EQ(LoadConfigData("4:\\odd.bcfg"), -1);
  EXPECT_EQ(ReadHost("4:\\odd.bcfg\\inside"), "mine");
  EXPECT_FALSE(plat::FExists("4:\\odd.bcfg.bak"));
  EXPECT_EQ(settings_load_note.unreadable, "4:\\odd.bcfg");
  EXPECT_EQ(successed_config_filename, "");
}

TEST_F(SettingsFile, DamagedTextsEndWithinTheirFields) {
  // Every byte 0xFF: no text field holds a terminator.
  WriteHost(kMain, std::string(cfg::kRecordSize, '\xFF'));
  ASSERT_EQ(LoadConfigData(kMain), 0);
  const struct {
    const char* field;
    size_t size;
  } texts[] = {
      {USERNAME, sizeof USERNAME},         {PASSWORD, sizeof PASSWORD},
      {JABBER_SERVER, sizeof JABBER_SERVER}, {JABBER_HOST, sizeof JABBER_HOST},
      {DEFAULT_MUC, sizeof DEFAULT_MUC},   {DEFAULT_MUC_NICK, sizeof DEFAULT_MUC_NICK},
      {sndMsgSend, sizeof sndMsgSend},     {sndConf, sizeof sndConf},
      {sndPM, sizeof sndPM},               {HIST_PATH, sizeof HIST_PATH},
      {PATH_TO_PIC, sizeof PATH_TO_PIC},   {COMMANDS_PATH, sizeof COMMANDS_PATH},
      {MESSAGES_PATH, sizeof MESSAGES_PATH}, {SMILES_PATH, sizeof SMILES_PATH},
      {DEFAULT_DISC, sizeof DEFAULT_DISC},
  };
  // Loading puts a NUL in the last byte of each of these texts, so the 32-byte PASSWORD reads as
  // 31 characters. Without it strnlen would return the full size, and code that takes the field as
  // a C string would run on into whatever follows.
  for (const auto& t : texts) EXPECT_EQ(strnlen(t.field, t.size), t.size - 1);
  EXPECT_EQ(JABBER_PORT, 0xFFFFFFFFu);  // numbers are the file's, unchecked
  // The file itself is not touched.
  EXPECT_EQ(ReadHost(kMain), std::string(cfg::kRecordSize, '\xFF'));
}

// The array's own size is the bound, so full, which has no NUL at all, gives its four characters
// and nothing beyond them is read.
TEST(SettingText, StopsAtTheTerminatorOrTheFieldsEnd) {
  char full[4] = {'a', 'b', 'c', 'd'};
  char part[4] = {'a', 'b', 0, 'd'};
  char none[4] = {};
  EXPECT_EQ(SettingText(full), "abcd");
  EXPECT_EQ(SettingText(part), "ab");
  EXPECT_EQ(SettingText(none), "");
  Settings_Reset();
  std::memset(PASSWORD, 'p', sizeof PASSWORD);  // the next field follows
  // All 32 bytes are filled, so only the bound can end the text here.
  EXPECT_EQ(SettingText(PASSWORD), std::string(32, 'p'));
  // This test has no fixture, so it puts the defaults back itself.
  Settings_Reset();
}

}  // namespace
