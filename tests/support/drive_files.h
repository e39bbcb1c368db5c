// Files on the simulated phone drives, written and read whole by tests.
#pragma once

#include <string>

// Writes bytes as the whole file at phone_path (its folder made first).
void WriteFile(const std::string& phone_path, const std::string& bytes);
// The whole file, or "<missing>".
std::string ReadFile(const std::string& phone_path);
