// Dotted decimal text to an IPv4 address in network byte order.
#include <cstring>

#include "platform/platform.h"

namespace plat {

uint32_t StrToIp(const char* text) {
  if (!text) return 0;
  unsigned char octets[4];
  int part = 0;
  const char* p = text;
  while (part < 4) {
    if (*p < '0' || *p > '9') return 0;
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned>(*p - '0');
      if (++digits > 3 || v > 255) return 0;
      ++p;
    }
    octets[part++] = static_cast<unsigned char>(v);
    if (part < 4) {
      if (*p != '.') return 0;
      ++p;
    }
  }
  if (*p != '\0') return 0;
  uint32_t out;
  std::memcpy(&out, octets, 4);  // the bytes in wire order
  return out;
}

}  // namespace plat
