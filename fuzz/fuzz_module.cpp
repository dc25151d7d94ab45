// libFuzzer target for the module loader and the player: any bytes as a module (in a buffer of
// exactly their size), loaded into an emulated UltraSound and played for 150 ticks (about two
// seconds), the card mixing what the player starts. Not part of the default build; build the
// engine with clang and the fuzzer's instrumentation (as for fuzz_mesh.cpp), then:
//   cmake --build build-fuzz --target retrace_music
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/fuzz_module.cpp \
//     build-fuzz/libretrace_music.a build-fuzz/libretrace_machine.a build-fuzz/libretrace_pc.a \
//     -lpthread -o fuzz_module
// and run ./fuzz_module CORPUS_DIR (the data set's notime.MOD makes a good seed).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/gf1.h"
#include "pc/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pc::Machine machine;
  static pc::Gf1& card = machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
  machine.make_current();
  music_on = gus_init(0x220);
  if (music_on != 1) return 0;
  player_reset();
  std::vector<std::uint8_t> module(data, data + size);
  if (pt_takemod(module.data(), module.size())) {
    for (int tick = 0; tick < 150; ++tick) {
      player_tick();
      gus_voice_update();
      if (tick % 50 == 49) card.flush();
    }
  }
  gus_reset();
  card.flush();
  return 0;
}
