// The session's values as name=value pairs (UTF-8) for the host program's
// control channel `state` command.
#pragma once

#include <string>
#include <utility>
#include <vector>

std::vector<std::pair<std::string, std::string>> Session_StateValues();
