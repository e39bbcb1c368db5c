// First run: the shipped pictures, sounds and templates are copied into the
// drive, each only where no file of that name exists, so that a user's own
// files are never overwritten.
#include <filesystem>
#include <system_error>

#include "platform/host/host_internal.h"

namespace plat_host {

int Assets_Seed(const std::string& assets_dir, const std::string& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path src = fs::path(assets_dir) / "drive";
  if (!fs::is_directory(src, ec)) return 0;
  int copied = 0;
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
  return copied;
}

}  // namespace plat_host
