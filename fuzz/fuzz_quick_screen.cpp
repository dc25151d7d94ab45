// libFuzzer target for the quick screen loader: any bytes through quick_screen_decode on a
// virtual PC (whose DAC takes the palette) into a 64000-byte screen.
#include <cstddef>
#include <cstdint>

#include "pc/machine.h"
#include "pictures/file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pc::Machine machine;
  machine.make_current();
  static std::uint8_t screen[SCREEN_BYTES];
  quick_screen_decode(data, size, screen);
  return 0;
}
