// One tunnel frame as the scene runs it: drawing the 64000 pixels and rebuilding the wobble
// tables, with the pieces also measured alone. The phase walks on as in the scene, so the
// tables change from frame to frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "demo/tunnel.h"

namespace {

// The tables once, and a texture with no runs so that no read can be skipped.
void set_up_tunnel() {
  static bool done = false;
  if (done) return;
  for (std::uint32_t i = 0; i < 65536; ++i) tunnel_texture[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  build_tunnel_pixel_tables();
  build_tunnel_polar_table();
  done = true;
}

// Frames as the tunnel scene makes them, each drawn by Draw: the frame at the phase's shift,
// then the wobble tables for the next phase.
template <void (*Draw)(std::uint8_t*, std::int32_t)>
void run_tunnel_frames(benchmark::State& state) {
  set_up_tunnel();
  std::vector<std::uint8_t> frame(TUNNEL_PIXELS);
  double phase = 0.0;
  for (auto _ : state) {
    Draw(frame.data(), tunnel_shift(phase));
    rebuild_tunnel_wobble(phase);
    phase = phase + 0.05;
    if (phase > 15.0) phase = 0.0;
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * TUNNEL_PIXELS);
}

void BM_TunnelFrame(benchmark::State& state) { run_tunnel_frames<draw_tunnel_frame>(state); }
BENCHMARK(BM_TunnelFrame)->Unit(benchmark::kMicrosecond);

// For comparison: the per-pixel formula read straight from the named tables.
void draw_direct(std::uint8_t* out, std::int32_t shift) {
  for (int i = 0; i < TUNNEL_PIXELS; ++i) {
    const std::uint32_t a = tunnel_radius[i];
    const std::uint32_t j = (a + tunnel_ripple[a]) & 255u;
    const std::uint32_t k = (tunnel_twist[a] + tunnel_angle[i]) & 255u;
    out[i] = tunnel_texture[static_cast<std::uint32_t>(shift) + tunnel_polar[j * 256 + k]];
  }
}

void BM_TunnelFrameDirect(benchmark::State& state) { run_tunnel_frames<draw_direct>(state); }
BENCHMARK(BM_TunnelFrameDirect)->Unit(benchmark::kMicrosecond);

void BM_TunnelDraw(benchmark::State& state) {
  set_up_tunnel();
  rebuild_tunnel_wobble(1.0);
  std::vector<std::uint8_t> frame(TUNNEL_PIXELS);
  for (auto _ : state) {
    draw_tunnel_frame(frame.data(), 260);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * TUNNEL_PIXELS);
}
BENCHMARK(BM_TunnelDraw)->Unit(benchmark::kMicrosecond);

void BM_TunnelWobbleRebuild(benchmark::State& state) {
  double phase = 0.0;
  for (auto _ : state) {
    rebuild_tunnel_wobble(phase);
    phase = phase + 0.05;
    if (phase > 15.0) phase = 0.0;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TunnelWobbleRebuild)->Unit(benchmark::kMicrosecond);

// Set-up of the pixel and polar tables, once per scene.
void BM_TunnelTables(benchmark::State& state) {
  for (auto _ : state) {
    build_tunnel_pixel_tables();
    build_tunnel_polar_table();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TunnelTables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
