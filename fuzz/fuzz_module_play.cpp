// libFuzzer target for the pattern player: any bytes as a module, loaded as fuzz_module.cpp does
// and played for 150 ticks (about two seconds: many rows, effects over many ticks, the song's
// order list and jumps), the card mixing every voice the player starts. Slow (the mixing
// dominates): run it beside the others, not instead of them.
#include "fuzz/fuzz_module_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_module(data, size, 150);
  return 0;
}
