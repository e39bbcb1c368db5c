/*
 * Picks the home folder from a fixed list of choices; a variable set to an empty string counts as
 * not set.
 */
#include "platform/host/host_home.h"

#include <cstdlib>

namespace plat_host {

std::string HomeFolder(const std::string& given) {
  if (!given.empty()) return given;
  const char* t = std::getenv("TAVIK_HOME");
  if (t && *t) return t;
  const char* x = std::getenv("XDG_DATA_HOME");
  if (x && *x) return std::string(x) + "/tavik";
  const char* h = std::getenv("HOME");
  return std::string(h && *h ? h : ".") + "/.local/share/tavik";
}

}  // namespace plat_host
