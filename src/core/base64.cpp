// base64 (RFC 4648 alphabet, with padding, no line breaks) both ways.
#include <cstdint>
#include <string>

#include "core/sasl.h"

namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit index of c, or -1 when c is not in the alphabet.
int Index64(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int base64_encode(const void* data, size_t length, std::string* result) {
  const auto* in = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(4 * length / 3 + 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = length - i;
  if (rest == 1) {
    uint32_t v = uint32_t{in[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  *result = std::move(out);
  return static_cast<int>(result->size());
}

// Decodes groups of four until the text ends or a group starts with a
// character that is neither of the alphabet nor "=". A short last group,
// three or four "=", an alphabet character after "=" and any character
// outside the alphabet inside a group are malformed (-1).
int base64_decode(const char* text, std::string* output) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    if (*p == 0 || (Index64(*p) < 0 && *p != '=')) break;
    for (int k = 1; k < 4; ++k)
      if (p[k] == 0) return -1;
    uint32_t v = 0;
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = p[k];
      if (c == '=') {
        ++pads;
        v <<= 6;
        continue;
      }
      int idx = Index64(c);
      if (idx < 0 || pads > 0) return -1;
      v = (v << 6) | static_cast<uint32_t>(idx);
    }
    if (pads >= 3) return -1;
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pads < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(v & 0xFF);
    p += 4;
  }
  *output = std::move(out);
  return static_cast<int>(output->size());
}
