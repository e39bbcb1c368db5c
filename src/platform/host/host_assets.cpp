// First run: the shipped pictures, sounds and templates are copied into the
// drive, each only where no file of that name exists, so that a user's own
// files are never overwritten; the empty folders named in folders.txt (one
// drive-relative folder a line, such as the history folder) are made. An
// installed program finds them beside its bin folder
// (PREFIX/share/tavik/assets), a built one in the source tree.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/host/host_internal.h"

namespace plat_host {

int Assets_Seed(const std::string& assets_dir, const std::string& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path src = fs::path(assets_dir) / "drive";
  int copied = 0;
  // A missing drive folder sets ec, and nothing is copied.
  for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path rel = fs::relative(it->path(), src, ec);
    if (ec) continue;
    const fs::path dst = fs::path(home) / rel;
    if (fs::exists(dst, ec)) continue;
    fs::create_directories(dst.parent_path(), ec);
    if (fs::copy_file(it->path(), dst, fs::copy_options::skip_existing, ec)) copied++;
  }
  std::ifstream folders(fs::path(assets_dir) / "folders.txt");
  for (std::string line; std::getline(folders, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const fs::path rel(line);
    if (line.empty() || rel.is_absolute()) continue;
    bool inside = true;
    for (const fs::path& part : rel)
      if (part == "..") inside = false;
    if (inside) fs::create_directories(fs::path(home) / rel, ec);
  }
  return copied;
}

std::string Assets_Dir(const std::string& exe_dir, const std::string& built_in) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path installed = fs::path(exe_dir).parent_path() / "share" / "tavik" / "assets";
  if (!exe_dir.empty() && fs::is_directory(installed / "drive", ec)) return installed.string();
  return built_in;
}

}  // namespace plat_host
