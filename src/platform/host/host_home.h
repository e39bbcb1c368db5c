// The program's home folder on the host, shared by the program and the
// settings editor so that both find the same drives.
#pragma once

#include <string>

namespace plat_host {

// given when not empty, else $TAVIK_HOME, else $XDG_DATA_HOME/tavik, else
// ~/.local/share/tavik (./.local/share/tavik without a HOME).
std::string HomeFolder(const std::string& given);

}  // namespace plat_host
