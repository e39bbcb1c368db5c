/*
 * Lets tests put whole files on the simulated drives and read them back through the platform's own
 * file calls.
 */
#include "support/drive_files.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

void WriteFile(const std::string& phone_path, const std::string& bytes) {
  size_t cut = phone_path.rfind('\\');
  // A path with no backslash, such as 4:send.wav, names no folder, so none is made.
  if (cut != std::string::npos) plat::MkDir(phone_path.substr(0, cut).c_str(), nullptr);
  unsigned err = 0;
  int fd = plat::FOpen(phone_path.c_str(),
                       plat::A_ReadWrite | plat::A_Create | plat::A_Truncate | plat::A_BIN,
                       plat::P_READ | plat::P_WRITE, &err);
  ASSERT_GE(fd, 0) << phone_path;
  plat::FWrite(fd, bytes.data(), static_cast<unsigned>(bytes.size()), &err);
  plat::FClose(fd, &err);
}

std::string ReadFile(const std::string& phone_path) {
  unsigned err = 0;
  long size = plat::FSize(phone_path.c_str(), &err);
  if (size < 0) return "<missing>";
  int fd = plat::FOpen(phone_path.c_str(), plat::A_BIN | plat::A_ReadOnly, plat::P_READ, &err);
  if (fd < 0) return "<missing>";
  std::string s(static_cast<size_t>(size), '\0');
  int n = plat::FRead(fd, s.data(), static_cast<unsigned>(size), &err);
  plat::FClose(fd, &err);
  // A short read cuts the text to the bytes received, and a failed one gives an empty string, not
  // "<missing>".
  s.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return s;
}
