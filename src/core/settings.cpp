// Loading the settings file over the built-in template, or writing the
// template out as a new file when the file is missing or too short.
#include "core/settings.h"

#include <array>
#include <cstring>

#include "platform/platform.h"

cfg::Record Settings = cfg::Defaults();
std::string successed_config_filename;

namespace {

constexpr char kMainLocation[] = "4:\\ZBin\\etc\\Tavik.bcfg";
constexpr char kSpareLocation[] = "0:\\ZBin\\etc\\Tavik.bcfg";

// Reads up to len bytes; a short read of a regular file ends the loop.
unsigned ReadAll(int fd, char* buf, unsigned len) {
  unsigned got = 0;
  while (got < len) {
    unsigned err = 0;
    int n = plat::FRead(fd, buf + got, len - got, &err);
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

// The folder part of a phone path ("4:\ZBin\etc" of "4:\ZBin\etc\x.bcfg").
std::string FolderOf(const char* path) {
  std::string p(path);
  size_t cut = p.find_last_of('\\');
  return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

}  // namespace

int LoadConfigData(const char* path) {
  std::array<char, cfg::kRecordSize> buf{};
  bool ok = false;
  unsigned err = 0;
  int fd = plat::FOpen(path, plat::A_ReadOnly | plat::A_BIN, plat::P_READ, &err);
  if (fd != -1) {
    unsigned got = ReadAll(fd, buf.data(), cfg::kRecordSize);
    plat::FClose(fd, &err);
    if (got == cfg::kRecordSize) {
      std::memcpy(&Settings, buf.data(), cfg::kRecordSize);
      ok = true;
    }
  }
  if (!ok) {
    // The phone's folders exist from its installation; a fresh drive here
    // may lack them.
    std::string folder = FolderOf(path);
    if (!folder.empty() && !plat::FExists(folder.c_str())) plat::MkDir(folder.c_str(), &err);
    // The file holds the password: readable and writable by its owner only.
    fd = plat::FOpen(path,
                     plat::A_ReadWrite | plat::A_Create | plat::A_Truncate | plat::A_BIN,
                     plat::P_READ | plat::P_WRITE, &err);
    if (fd == -1) return -1;
    unsigned done = WriteAll(fd, reinterpret_cast<const char*>(&Settings), cfg::kRecordSize);
    plat::FClose(fd, &err);
    ok = done == cfg::kRecordSize;
  }
  if (!ok) return -1;
  successed_config_filename = path;
  return 0;
}

void InitConfig(const char* start_file) {
  if (start_file) {
    LoadConfigData(start_file);
    return;
  }
  if (LoadConfigData(kMainLocation) != 0) LoadConfigData(kSpareLocation);
}

void Settings_Reset() {
  Settings = cfg::Defaults();
  successed_config_filename.clear();
}
