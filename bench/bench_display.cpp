// The frame pipeline's per-frame cost: one present_frame (hand-over and the new buffer's clear)
// plus the flip that copies the frame to the screen at retrace.
#include <benchmark/benchmark.h>

#include "machine/hardware.h"
#include "pc/machine.h"
#include "video/display.h"

static void BM_PresentAndFlip(benchmark::State& state) {
  pc::Machine machine;
  machine.make_current();
  set_video_mode(0x13);
  set_screen_format(320, 200, 8);
  open_display(0, 8);
  for (auto _ : state) {
    present_frame();
    flip_hook();  // what the retrace interrupt does with the frame just handed over
    benchmark::DoNotOptimize(vga_screen[100]);
  }
  close_display();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresentAndFlip);

BENCHMARK_MAIN();
