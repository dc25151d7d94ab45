// libFuzzer target for the picture readers: any bytes through decode_picture (query, then the
// full decode into a buffer of exactly the size it asks for, then planar_to_chunky) and through
// quick_screen_decode on a virtual PC. Not part of the default build; build it with clang:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/fuzz_picture.cpp \
//     pictures/iff.cpp pictures/file_reader.cpp machine/dos_file.cpp machine/hardware.cpp \
//     pc/*.cpp -lpthread -o fuzz_picture
// and run ./fuzz_picture CORPUS_DIR (the data set's pictures make a good seed corpus).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "pictures/file_reader.h"
#include "pictures/iff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pc::Machine machine;
  machine.make_current();

  if (decode_picture(data, size, nullptr, nullptr, 0) != 0) {
    const std::uint64_t unpacked = picture_unpacked_size();
    const std::uint64_t pixels = static_cast<std::uint64_t>(picture_width) * static_cast<std::uint64_t>(picture_height);
    if (unpacked <= (std::uint64_t{1} << 24) && pixels <= (std::uint64_t{1} << 24)) {
      std::vector<std::uint8_t> body(static_cast<std::size_t>(unpacked));
      std::uint8_t palette[768];
      if (decode_picture(data, size, body.data(), palette, body.size()) != 0 && !picture_is_pbm) {
        std::vector<std::uint8_t> chunky(static_cast<std::size_t>(pixels));
        planar_to_chunky(body.data(), chunky.data());
      }
    }
  }

  static std::uint8_t screen[SCREEN_BYTES];
  quick_screen_decode(data, size, screen);
  return 0;
}
