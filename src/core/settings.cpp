// Loading the settings file over the built-in template, or writing the
// template out as a new file when the file is missing, empty or too short.
// A short file is kept beside itself before it is replaced, a file that
// cannot be read is never overwritten, and every file is written through a
// temporary one and a rename: the user's bytes are not lost.
#include "core/settings.h"

#include <array>
#include <cstring>

#include "platform/platform.h"
#include "xml/ansi_literal.h"

cfg::Record Settings = cfg::Defaults();
std::string successed_config_filename;
cfg::LoadNote settings_load_note;

namespace {

constexpr char kMainLocation[] = "4:\\ZBin\\etc\\Tavik.bcfg";
constexpr char kSpareLocation[] = "0:\\ZBin\\etc\\Tavik.bcfg";
constexpr int kBackupNames = 9;  // ".bak", ".bak2" ... ".bak9"

// Reads up to len bytes; stops at the end of the file. *failed is set when
// a read fails (the file is not readable, say a folder).
unsigned ReadAll(int fd, char* buf, unsigned len, bool* failed) {
  unsigned got = 0;
  *failed = false;
  while (got < len) {
    unsigned err = 0;
    int n = plat::FRead(fd, buf + got, len - got, &err);
    if (n < 0) *failed = true;
    if (n <= 0) break;
    got += static_cast<unsigned>(n);
  }
  return got;
}

unsigned WriteAll(int fd, const char* buf, unsigned len) {
  unsigned done = 0;
  while (done < len) {
    unsigned err = 0;
    int n = plat::FWrite(fd, buf + done, len - done, &err);
    if (n <= 0) break;
    done += static_cast<unsigned>(n);
  }
  return done;
}

// Writes len bytes as the file at path: into a temporary file beside it,
// synced, then renamed over path, so a kill or a full drive leaves the old
// file or the new one and never a part. True when the new one is in place.
bool WriteFile(const char* path, const char* bytes, unsigned len) {
  const std::string tmp = std::string(path) + ".tmp";
  unsigned err = 0;
  // The file holds the password: readable and writable by its owner only.
  int fd = plat::FOpen(tmp.c_str(), plat::A_ReadWrite | plat::A_Create | plat::A_Truncate | plat::A_BIN,
                       plat::P_READ | plat::P_WRITE, &err);
  if (fd == -1) return false;
  bool ok = WriteAll(fd, bytes, len) == len && plat::FSync(fd, &err);
  plat::FClose(fd, &err);
  ok = ok && err == 0 && plat::FRename(tmp.c_str(), path, &err);
  if (!ok) plat::FRemove(tmp.c_str(), &err);
  return ok;
}

// The folder part of a phone path ("4:\ZBin\etc" of "4:\ZBin\etc\x.bcfg").
std::string FolderOf(const char* path) {
  std::string p(path);
  size_t cut = p.find_last_of('\\');
  return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

// Copies the old bytes of a short file to the first free backup name; the
// name, or "" when none was free or the copy could not be written.
std::string KeepBeside(const char* path, const char* bytes, unsigned len) {
  for (int i = 1; i <= kBackupNames; ++i) {
    std::string name = std::string(path) + ".bak" + (i > 1 ? std::to_string(i) : "");
    if (plat::FExists(name.c_str())) continue;
    return WriteFile(name.c_str(), bytes, len) ? name : std::string();
  }
  return std::string();
}

// Every text value ends within its field, so that no reader of a damaged
// file runs past it.
template <size_t N>
void EndWithin(char (&field)[N]) {
  field[N - 1] = '\0';
}

void EndTexts(cfg::Record& r) {
  EndWithin(r.login);
  EndWithin(r.pass);
  EndWithin(r.server);
  EndWithin(r.host);
  EndWithin(r.def_muc);
  EndWithin(r.def_nick);
  EndWithin(r.snd_send);
  EndWithin(r.snd_conf);
  EndWithin(r.snd_pm);
  EndWithin(r.hist_path);
  EndWithin(r.pic_path);
  EndWithin(r.cmd_path);
  EndWithin(r.msg_path);
  EndWithin(r.smile_path);
  EndWithin(r.disc);
}

}  // namespace

int LoadConfigData(const char* path) {
  std::array<char, cfg::kRecordSize> buf{};
  unsigned err = 0;
  int fd = plat::FOpen(path, plat::A_ReadOnly | plat::A_BIN, plat::P_READ, &err);
  if (fd != -1) {
    bool failed = false;
    unsigned got = ReadAll(fd, buf.data(), cfg::kRecordSize, &failed);
    plat::FClose(fd, &err);
    if (got == cfg::kRecordSize) {
      std::memcpy(&Settings, buf.data(), cfg::kRecordSize);
      EndTexts(Settings);
      successed_config_filename = path;
      return 0;
    }
    if (failed) {
      settings_load_note.unreadable = path;
      return -1;
    }
    if (got > 0) {
      // Short: its whole content is in buf. Replace it only once it is kept.
      std::string kept = KeepBeside(path, buf.data(), got);
      if (kept.empty()) {
        settings_load_note.unreadable = path;
        return -1;
      }
      settings_load_note.kept_as = kept;
      plat::ShowMSG(1, (std::string(A1251("Файл настроек испорчен, копия: ")) + kept).c_str());
    }
  } else if (plat::FExists(path)) {
    settings_load_note.unreadable = path;
    return -1;
  }
  // The phone's folders exist from its installation; a fresh drive here may
  // lack them.
  std::string folder = FolderOf(path);
  if (!folder.empty() && !plat::FExists(folder.c_str())) plat::MkDir(folder.c_str(), &err);
  if (!WriteFile(path, reinterpret_cast<const char*>(&Settings), cfg::kRecordSize)) return -1;
  settings_load_note.created = true;
  successed_config_filename = path;
  return 0;
}

void InitConfig(const char* start_file) {
  settings_load_note = cfg::LoadNote{};
  if (start_file) {
    LoadConfigData(start_file);
    return;
  }
  if (LoadConfigData(kMainLocation) != 0) LoadConfigData(kSpareLocation);
}

void Settings_Reset() {
  Settings = cfg::Defaults();
  successed_config_filename.clear();
  settings_load_note = cfg::LoadNote{};
}
