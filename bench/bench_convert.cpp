// Each pixel format converter on a 320x200 and a 640x480 true-colour frame, in pixels per second
// (items) and source bytes per second, beside a plain copy of the same frame for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "pc/machine.h"
#include "video/convert.h"

namespace {

// The seed is fixed, so every run and both benchmarks convert or copy identical pixels for a given
// size.
std::vector<std::uint32_t> source_frame(std::size_t pixels) {
  std::vector<std::uint32_t> f(pixels);
  std::uint32_t x = 12345;
  for (auto& p : f) {
    x = x * 1103515245u + 12345u;
    // The low bits of a power-of-two modulus generator repeat quickly, so the lowest eight are
    // dropped; the mask leaves the top byte zero.
    p = (x >> 8) & 0xFFFFFF;
  }
  return f;
}

void BM_Convert(benchmark::State& state) {
  pc::Machine machine;
  machine.make_current();
  const auto kind = static_cast<std::uint32_t>(state.range(0));
  const std::size_t pixels = static_cast<std::size_t>(state.range(1)) * static_cast<std::size_t>(state.range(2));
  const std::vector<std::uint32_t> src = source_frame(pixels);
  std::vector<std::uint8_t> dst(pixels * 8 + 0x4000);  // the widest output, and CGA's second bank
  // convert_frame takes no kind argument, so the converter must be chosen before the loop.
  select_output(kind);
  for (auto _ : state) {
    convert_frame(dst.data(), src.data(), static_cast<std::uint32_t>(pixels));
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler treat the written frame as observed, so the stores cannot be dropped as
    // dead.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  // Counts four source bytes per pixel whatever the output width, 256000 for 320x200, which keeps
  // kinds comparable with BM_CopyFrame.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels * 4));
}

void BM_CopyFrame(benchmark::State& state) {
  const std::size_t pixels = static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1));
  const std::vector<std::uint32_t> src = source_frame(pixels);
  std::vector<std::uint32_t> dst(pixels);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), pixels * 4);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels * 4));
}

// The order of values must match BM_Convert's range(0) to range(2).
void all_kinds(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "w", "h"});
  for (int kind = 0; kind < static_cast<int>(OUTPUT_KINDS); ++kind) {
    b->Args({kind, 320, 200});
    b->Args({kind, 640, 480});
  }
}

}  // namespace

BENCHMARK(BM_Convert)->Apply(all_kinds);
// With no kind argument, range(0) is the width here.
BENCHMARK(BM_CopyFrame)->ArgNames({"w", "h"})->Args({320, 200})->Args({640, 480});

BENCHMARK_MAIN();
