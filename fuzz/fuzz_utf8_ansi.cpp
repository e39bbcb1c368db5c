// convUTF8_to_ANSI_STR on arbitrary bytes: no crash, no read past the
// terminator, one output byte per character, ASCII kept as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "xml/text_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::Reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  in.resize(std::strlen(in.c_str()));  // the function reads a terminated string
  sim::ClearBoxes();
  std::optional<std::string> out = convUTF8_to_ANSI_STR(in.c_str());

  bool ascii = true;
  for (unsigned char c : in) ascii = ascii && c < 0x80;
  if (ascii && (!out || *out != in)) __builtin_trap();
  if (out) {
    if (out->size() > in.size()) __builtin_trap();
    if (std::strlen(out->c_str()) != out->size()) __builtin_trap();
    if (!sim::Boxes().empty()) __builtin_trap();
  } else {
    if (sim::Boxes().size() != 1) __builtin_trap();  // a failure tells the user, once
    sim::Advance(10 * plat::TICKS_PER_SECOND);       // lets the notice expire
  }
  return 0;
}
