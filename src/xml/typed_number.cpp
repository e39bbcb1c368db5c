// Decimal numbers the user types, read by the strtol rule in base 10 and
// saturated at the bounds of a signed 32-bit integer.
#include <cstdint>

#include "xml/text_codec.h"

long ReadTypedNumber(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  const long long limit = neg ? -static_cast<long long>(INT32_MIN) : INT32_MAX;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > limit) v = limit;  // keeps reading the digits, as strtol does
  }
  return static_cast<long>(neg ? -v : v);
}
