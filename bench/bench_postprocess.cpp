// The frame post-processing passes per frame: the bump overlay over a frame fully covered by
// overlay polygons, and the feedback trail's accumulation, at 320x200 and 640x480; a plain copy of
// a frame's bytes as the yardstick (the machine copies memory at about 39 GB/s).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "video/display.h"
#include "video/overlay_layer.h"
#include "video/postprocess.h"

namespace {

void fill_layer(std::int32_t w, std::int32_t h) {
  for (std::int32_t i = 0; i < w * h; ++i) {
    overlay_height[i] = static_cast<std::uint8_t>(1 + (i * 7 + i / w * 3) % 200);
    overlay_uv[i] = static_cast<std::uint16_t>(i * 13);
    overlay_light[i] = static_cast<std::uint8_t>(i % 16);
  }
  for (std::int32_t i = 0; i < OVERLAY_TEXTURE_BYTES; ++i) overlay_texture[i] = static_cast<std::uint8_t>(i * 31);
}

void BM_ApplyOverlay(benchmark::State& state) {
  const auto w = static_cast<std::int32_t>(state.range(0)), h = static_cast<std::int32_t>(state.range(1));
  set_screen_format(w, h, 8);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h);
  draw_buffer = frame.data();
  fill_layer(w, h);
  for (auto _ : state) {
    apply_overlay();
    benchmark::DoNotOptimize(frame[static_cast<std::size_t>(w) * 2 + 5]);
  }
  draw_buffer = nullptr;
  // Per pixel: its texel index (2 bytes), light, height and overlay texel, and the pixel written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 6);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyOverlay)->Args({320, 200})->Args({640, 480});

void BM_ClearOverlayLayer(benchmark::State& state) {
  const auto w = static_cast<std::int32_t>(state.range(0)), h = static_cast<std::int32_t>(state.range(1));
  set_screen_format(w, h, 8);
  for (auto _ : state) {
    clear_overlay_layer();
    benchmark::DoNotOptimize(overlay_uv[5]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_ClearOverlayLayer)->Args({320, 200})->Args({640, 480});

void BM_AccumulateFeedback(benchmark::State& state) {
  const auto pixels = static_cast<std::int32_t>(state.range(0) * state.range(1));
  build_fade15_table();
  std::vector<std::uint32_t> accumulation(pixels), draw(pixels);
  for (std::int32_t i = 0; i < pixels; ++i) accumulation[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0x7FFF;
  for (auto _ : state) {
    // A fresh frame every time, as a renderer would leave it.
    for (std::int32_t i = 0; i < pixels; i += 16) draw[i] = static_cast<std::uint32_t>(i) & 0x7FFF;
    accumulate_feedback(nullptr, draw.data(), accumulation.data(), pixels);
    benchmark::DoNotOptimize(accumulation[7]);
  }
  // Per pixel: the accumulation word read and written, the draw word read and cleared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pixels * 16);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AccumulateFeedback)->Args({320, 200})->Args({640, 480});

// The yardstick: copying one 32-bit frame's bytes.
void BM_CopyFrameBytes(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0) * state.range(1) * 4);
  std::vector<std::uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b[bytes / 2]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes) * 2);
}
BENCHMARK(BM_CopyFrameBytes)->Args({320, 200})->Args({640, 480});

}  // namespace

BENCHMARK_MAIN();
