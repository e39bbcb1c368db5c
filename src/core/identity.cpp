// The identity constants.
#include "core/identity.h"

#include <array>

const char VERSION_NAME[] = "Tavik";
const char VERSION_VERS[] = "2.8.8-Z";
const char OS[] = "NewSGOLD_ELKA_ELF-Platform";

namespace {

// __DATE__ is "Mmm dd yyyy" with a space in place of a leading zero.
constexpr std::array<char, 12> BuildDate() {
  std::array<char, 12> d{};
  const char* src = __DATE__;
  for (int i = 0; i < 11; ++i) d[i] = src[i];
  if (d[4] == ' ') d[4] = '0';
  d[11] = 0;
  return d;
}
constexpr std::array<char, 12> kBuildDate = BuildDate();

}  // namespace

const char CMP_DATE[] = {kBuildDate[0], kBuildDate[1], kBuildDate[2], kBuildDate[3],
                         kBuildDate[4], kBuildDate[5], kBuildDate[6], kBuildDate[7],
                         kBuildDate[8], kBuildDate[9], kBuildDate[10], 0};
