// The settings record: a fixed template of self-describing entries, loaded
// once at start-up from the settings file (or written there as defaults).
// The file is this record byte for byte: 3040 bytes, little-endian numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cfg {

// Entry types
constexpr uint32_t CFG_UINT = 1;
constexpr uint32_t CFG_STR_UTF8 = 2;
constexpr uint32_t CFG_STR_WIN1251 = 4;
constexpr uint32_t CFG_CBOX = 5;
constexpr uint32_t CFG_STR_PASS = 6;
constexpr uint32_t CFG_COORDINATES = 7;
constexpr uint32_t CFG_LEVEL = 9;
constexpr uint32_t CFG_UTF8_STRING = 10;
constexpr uint32_t CFG_CHECKBOX = 11;

#pragma pack(push, 1)
struct Header {
  uint32_t type;
  char name[32];
  uint32_t min;
  uint32_t max;
};
struct ChoiceItem {
  char name[32];
};
template <size_t N>
struct Choice {
  uint32_t value;
  ChoiceItem items[N];
};
struct Position {
  uint32_t x;
  uint32_t y;
};

struct Record {
  Header h_conn;                       // 0
  Header h_login;       char login[32];      // 44
  Header h_pass;        char pass[32];       // 120
  Header h_server;      char server[128];    // 196
  Header h_host;        char host[128];      // 368
  Header h_host_type;   Choice<2> host_type; // 540
  Header h_port;        uint32_t port;       // 652
  Header h_auth;        Choice<2> auth;      // 700
  Header h_zlib;        Choice<2> zlib;      // 812
  Header h_conn_end;                         // 924
  Header h_hist;        Choice<2> hist;      // 968
  Header h_muc_hist;    Choice<2> muc_hist;  // 1080
  Header h_def_muc;     char def_muc[64];    // 1192
  Header h_def_nick;    char def_nick[64];   // 1300
  Header h_idle;        Position idle;       // 1408
  Header h_popups;      uint32_t popups;     // 1460
  Header h_composing;   uint32_t composing;  // 1508
  Header h_delivery;    uint32_t delivery;   // 1556
  Header h_snd;                              // 1604
  Header h_snd_state;   uint32_t snd_state;  // 1648
  Header h_snd_vol;     uint32_t snd_vol;    // 1696
  Header h_snd_send;    char snd_send[64];   // 1744
  Header h_snd_conf;    char snd_conf[64];   // 1852
  Header h_snd_pm;      char snd_pm[64];     // 1960
  Header h_snd_end;                          // 2068
  Header h_paths;                            // 2112
  Header h_hist_path;   char hist_path[128]; // 2156
  Header h_pic_path;    char pic_path[128];  // 2328
  Header h_cmd_path;    char cmd_path[64];   // 2500
  Header h_msg_path;    char msg_path[64];   // 2608
  Header h_smile_path;  char smile_path[64]; // 2716
  Header h_disc;        char disc[128];      // 2824
  Header h_paths_end;                        // 2996
};
#pragma pack(pop)

constexpr size_t kRecordSize = 3040;
constexpr size_t kHeaderSize = 44;
static_assert(sizeof(Header) == kHeaderSize);

// The built-in server name (Server and Host) and support room address.
inline constexpr char kDefaultServer[] = "localhost";
inline constexpr char kDefaultMuc[] = "tavik@conference.localhost";
static_assert(sizeof(Record) == kRecordSize);

// The built-in template with every default.
const Record& Defaults();

// What the start-up load found, for the program's own messages.
struct LoadNote {
  bool created = false;        // no file was there: the defaults were written
  std::string kept_as;         // a short file was copied here before that
  std::string unreadable;      // a file that could not be read (left alone)
};

}  // namespace cfg

// A text setting as a string, bounded by its field: a full field has no
// terminator.
template <size_t N>
std::string SettingText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

// The loaded settings (starts as the defaults).
extern cfg::Record Settings;

// The settings as plain globals, under their names; read-only for the
// application (tests may set them).
inline char (&USERNAME)[32] = Settings.login;
inline char (&PASSWORD)[32] = Settings.pass;
inline char (&JABBER_SERVER)[128] = Settings.server;
inline char (&JABBER_HOST)[128] = Settings.host;
inline uint32_t& IS_IP = Settings.host_type.value;
inline uint32_t& JABBER_PORT = Settings.port;
inline uint32_t& USE_SASL = Settings.auth.value;
inline uint32_t& USE_ZLIB = Settings.zlib.value;
inline uint32_t& WRITE_HISTORY = Settings.hist.value;
inline uint32_t& WRITE_MUC_HISTORY = Settings.muc_hist.value;
inline char (&DEFAULT_MUC)[64] = Settings.def_muc;
inline char (&DEFAULT_MUC_NICK)[64] = Settings.def_nick;
inline uint32_t& IDLE_ICON_X = Settings.idle.x;
inline uint32_t& IDLE_ICON_Y = Settings.idle.y;
inline uint32_t& DISPLAY_POPUPS = Settings.popups;
inline uint32_t& COMPOSING_EVENTS = Settings.composing;
inline uint32_t& DELIVERY_EVENTS = Settings.delivery;
inline uint32_t& Default_Sounds_State = Settings.snd_state;
inline uint32_t& sndVolume = Settings.snd_vol;
inline char (&sndMsgSend)[64] = Settings.snd_send;
inline char (&sndConf)[64] = Settings.snd_conf;
inline char (&sndPM)[64] = Settings.snd_pm;
inline char (&HIST_PATH)[128] = Settings.hist_path;
inline char (&PATH_TO_PIC)[128] = Settings.pic_path;
inline char (&COMMANDS_PATH)[64] = Settings.cmd_path;
inline char (&MESSAGES_PATH)[64] = Settings.msg_path;
inline char (&SMILES_PATH)[64] = Settings.smile_path;
inline char (&DEFAULT_DISC)[128] = Settings.disc;

// The settings file that was loaded or written at start-up ("" until then).
extern std::string successed_config_filename;

// What the last InitConfig found (reset by Settings_Reset).
extern cfg::LoadNote settings_load_note;

// Chooses the settings file and loads it (the start file when given).
void InitConfig(const char* start_file);
// Loads path, or writes the defaults there: 0 on success, -1 on failure.
// A loaded record's texts end within their fields. A short file is first
// copied beside itself (path ".bak", else ".bak2" to ".bak9") and is only
// replaced once that copy is written; a file that cannot be read is left
// alone. Either way the defaults stay in memory.
int LoadConfigData(const char* path);
// Back to the built-in defaults (tests).
void Settings_Reset();
