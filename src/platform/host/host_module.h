// Parts of the host backend built as shared modules and opened on first
// use, so that the libraries they bring (SDL and its fonts, pictures and
// sound; OpenSSL's TLS) are mapped only by a run that needs them. A module
// lies beside the program (the build folder) or in ../lib/tavik from it
// (an installed program); its one entry gives a table of calls whose first
// field is the table's layout number.
#pragma once

#include <string>

namespace plat_host {

// Bumped whenever a module's table changes.
constexpr int kModuleAbi = 1;

// The table of module file (e.g. "tavik-tls.so") through its entry
// function, or null with *why (file missing, entry missing, a module of
// another build). Each file is opened once; later calls give the same.
const void* Module_Open(const std::string& file, const char* entry, std::string* why);

// Where modules are looked for, in order.
std::string Module_SearchText();

}  // namespace plat_host
