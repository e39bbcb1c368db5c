// The built-in settings template: every entry's header (type, label, range)
// and its default value. Linked alone by the outside settings editor, so it
// calls nothing of the platform.
#include <cstring>

#include "core/settings.h"

namespace cfg {
namespace {

// Clears the whole header before filling it, because the record goes to the settings file byte for
// byte and the bytes after a short label go with it.
void SetHeader(Header& h, uint32_t type, const char* label, uint32_t min,
               uint32_t max) {
  std::memset(&h, 0, sizeof h);
  h.type = type;
  // Copies at most 31 characters; the cleared 32nd byte ends a label that was cut.
  std::strncpy(h.name, label, sizeof h.name - 1);
  h.min = min;
  h.max = max;
}

// N comes from the field itself, so the text is cut to fit whatever array is passed: 31 characters
// for login, 127 for server. The bytes after it are zero.
template <size_t N>
void SetText(char (&dst)[N], const char* text) {
  std::memset(dst, 0, N);
  std::strncpy(dst, text, N - 1);
}

// Both ends of a level have the type CFG_LEVEL and differ in min: 1 opens, 0 closes. MakeDefaults
// has to pair them.
void OpenLevel(Header& h, const char* title) { SetHeader(h, CFG_LEVEL, title, 1, 0); }
void CloseLevel(Header& h) { SetHeader(h, CFG_LEVEL, "", 0, 0); }

template <size_t N>
void TextEntry(Header& h, char (&value)[N], uint32_t type, const char* label,
               const char* def) {
  // The max is the longest text that still leaves room for the terminator, 63 for a 64-byte field.
  SetHeader(h, type, label, 0, N - 1);
  SetText(value, def);
}

// The value is the index of the chosen item: IS_IP reads host_type.value, so 0 means "Host name"
// and 1 "IP address". Swapping the items would change what stored files mean.
void ChoiceEntry(Header& h, Choice<2>& c, const char* label, uint32_t def,
                 const char* item0, const char* item1) {
  SetHeader(h, CFG_CBOX, label, 0, 2);
  std::memset(&c, 0, sizeof c);
  c.value = def;
  SetText(c.items[0].name, item0);
  SetText(c.items[1].name, item1);
}

void CheckEntry(Header& h, uint32_t& value, const char* label, uint32_t def) {
  SetHeader(h, CFG_CHECKBOX, label, 0, 2);
  value = def;
}

// Fills the record in the order of its fields. Adding an entry changes kRecordSize, and
// LoadConfigData then takes the existing smaller files for short ones: it copies them aside and
// writes the defaults in their place.
Record MakeDefaults() {
  Record r;
  std::memset(&r, 0, sizeof r);
  OpenLevel(r.h_conn, "Connection setup");
  TextEntry(r.h_login, r.login, CFG_UTF8_STRING, "Login", "");
  TextEntry(r.h_pass, r.pass, CFG_STR_PASS, "Password", "");
  TextEntry(r.h_server, r.server, CFG_STR_WIN1251, "Server", kDefaultServer);
  TextEntry(r.h_host, r.host, CFG_STR_WIN1251, "Host", kDefaultServer);
  ChoiceEntry(r.h_host_type, r.host_type, "Host type", 0, "Host name", "IP address");
  SetHeader(r.h_port, CFG_UINT, "Port", 0, 65535);
  r.port = 5222;
  ChoiceEntry(r.h_auth, r.auth, "Auth type", 0, "Simple", "SASL");
  ChoiceEntry(r.h_zlib, r.zlib, "ZLib usage", 0, "No", "Yes");
  CloseLevel(r.h_conn_end);

  ChoiceEntry(r.h_hist, r.hist, "History", 0, "Disabled", "Enabled");
  ChoiceEntry(r.h_muc_hist, r.muc_hist, "MUC history", 0, "Disabled", "Enabled");
  TextEntry(r.h_def_muc, r.def_muc, CFG_UTF8_STRING, "Default MUC:", kDefaultMuc);
  TextEntry(r.h_def_nick, r.def_nick, CFG_UTF8_STRING, "Default MUC nick:", "");
  SetHeader(r.h_idle, CFG_COORDINATES, "Idle icon position", 0, 0);
  r.idle.x = 0;
  r.idle.y = 50;
  CheckEntry(r.h_popups, r.popups, "Display pop-ups", 1);
  CheckEntry(r.h_composing, r.composing, "Composing Events", 1);
  CheckEntry(r.h_delivery, r.delivery, "Delivery Report if required", 1);

  OpenLevel(r.h_snd, "Sounds setup");
  CheckEntry(r.h_snd_state, r.snd_state, "Default Sounds State", 1);
  SetHeader(r.h_snd_vol, CFG_UINT, "sndVolume", 0, 6);
  r.snd_vol = 6;
  TextEntry(r.h_snd_send, r.snd_send, CFG_STR_UTF8, "Sound Msg Send",
            "4:\\ZBin\\Tavik\\Sounds\\send.wav");
  TextEntry(r.h_snd_conf, r.snd_conf, CFG_STR_UTF8, "Sound Msg Conf",
            "4:\\ZBin\\Tavik\\Sounds\\conf.wav");
  TextEntry(r.h_snd_pm, r.snd_pm, CFG_STR_UTF8, "Sound Msg PM",
            "4:\\ZBin\\Tavik\\Sounds\\message.wav");
  CloseLevel(r.h_snd_end);

  OpenLevel(r.h_paths, "Paths setup");
  TextEntry(r.h_hist_path, r.hist_path, CFG_STR_UTF8, "History path",
            "4:\\ZBin\\Tavik\\history\\");
  TextEntry(r.h_pic_path, r.pic_path, CFG_STR_UTF8, "Pictures path",
            "4:\\ZBin\\Tavik\\img\\");
  TextEntry(r.h_cmd_path, r.cmd_path, CFG_STR_UTF8, "Commands path",
            "4:\\ZBin\\Tavik\\Templates\\commands.txt");
  TextEntry(r.h_msg_path, r.msg_path, CFG_STR_UTF8, "Messages path",
            "4:\\ZBin\\Tavik\\Templates\\Messages.txt");
  TextEntry(r.h_smile_path, r.smile_path, CFG_STR_UTF8, "Smiles path",
            "4:\\ZBin\\Tavik\\Templates\\Smiles.txt");
  TextEntry(r.h_disc, r.disc, CFG_STR_WIN1251, "Default disc", "4");
  CloseLevel(r.h_paths_end);
  return r;
}

}  // namespace

// Built on the first call, not as a plain global: Settings in settings.cpp is initialized from it
// before main, when a global of this file might not be constructed yet.
const Record& Defaults() {
  static const Record defaults = MakeDefaults();
  return defaults;
}

}  // namespace cfg
