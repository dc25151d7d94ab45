// libFuzzer target for the module loader: any bytes through pt_takemod on an emulated UltraSound
// (the samples uploaded to its memory), then 12 ticks of the player (two rows at the usual speed:
// the first row's notes and effects started and one row read after it). Fast enough to fuzz;
// fuzz_module_play.cpp plays each input for longer.
#include "fuzz/fuzz_module_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_module(data, size, 12);
  return 0;
}
