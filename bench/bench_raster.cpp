// Fill rate of the rasterizer's span fillers on large polygons: a textured quad turned a little
// against the screen, covering most of a 640x480 frame. Reports pixels per second. And the
// per-polygon cost on the small faces a mesh scene draws: a fixed set of small triangles
// (1-12 rows, about 20 pixels on average) through the depth-tested environment filler.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "raster/raster.h"
#include "video/render_target.h"

namespace {

constexpr std::int32_t WIDTH = 640;
constexpr std::int32_t HEIGHT = 480;

struct bench_frame {
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> texture_block;

  explicit bench_frame(std::int32_t bpp) {
    set_screen_format(WIDTH, HEIGHT, bpp);
    pixels.assign(static_cast<std::size_t>(WIDTH) * HEIGHT * (bpp > 8 ? 4 : 1), 0);
    draw_buffer = pixels.data();
    texture_block.assign(262144 + 1024, 0);
    std::uint8_t* map = set_texture(texture_block.data(), 1);
    set_texture(texture_block.data(), 2);
    for (std::size_t i = 0; i < (bpp > 8 ? 262144u : 65536u); ++i)
      map[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  }
  ~bench_frame() {
    if (zbuffer_flag) enable_zbuffer(0);
    draw_buffer = nullptr;
    set_screen_format(320, 200, 8);
  }
};

// Corners of a quad about 560x420 pixels, turned slightly, texture 0-255 on both axes.
void big_quad(poly_vertex (&quad)[4], std::int32_t z) {
  quad[0] = poly_vertex{60, 20, 0, 0, 0, 0, 0, z};
  quad[1] = poly_vertex{610, 60, 255, 0, 255, 0, 0, z};
  quad[2] = poly_vertex{580, 465, 255, 255, 255, 255, 0, z};
  quad[3] = poly_vertex{30, 430, 0, 255, 0, 255, 0, z};
}

// Pixels the polygon covers with the current filler (drawn once on a cleared frame).
std::int64_t covered_pixels(bench_frame& frame, std::int32_t bpp, const poly_vertex (&quad)[4]) {
  std::vector<std::uint8_t> marker(frame.pixels.size(), 0);
  std::vector<std::uint8_t> saved_block = frame.texture_block;
  std::memset(frame.texture_block.data(), 0xFF, frame.texture_block.size());
  draw_buffer = marker.data();
  draw_polygon(4, quad);
  draw_buffer = frame.pixels.data();
  frame.texture_block = saved_block;
  std::int64_t count = 0;
  const std::size_t step = bpp > 8 ? 4 : 1;
  for (std::size_t i = 0; i < marker.size(); i += step) count += marker[i] != 0;
  return count;
}

void fill_rate(benchmark::State& state, std::int32_t mode, std::int32_t bpp) {
  bench_frame frame(bpp);
  const bool depth = (mode & RM_ZBUFFER) != 0;
  if (depth) enable_zbuffer(1);
  select_fillers(mode);
  poly_vertex quad[4];
  big_quad(quad, 60000);
  const std::int64_t pixels = covered_pixels(frame, bpp, quad);
  // With the depth test every pass is drawn one step nearer, so every pixel passes the test.
  std::int32_t z = 60000;
  if (depth) std::memset(zbuffer, 0xFF, static_cast<std::size_t>(WIDTH) * HEIGHT * 4);
  for (auto _ : state) {
    if (depth && --z < 1) {
      state.PauseTiming();
      std::memset(zbuffer, 0xFF, static_cast<std::size_t>(WIDTH) * HEIGHT * 4);
      z = 60000;
      state.ResumeTiming();
    }
    for (poly_vertex& v : quad) v.z = depth ? z : v.z;
    draw_polygon(4, quad);
    benchmark::ClobberMemory();
  }
  state.counters["pixels_per_second"] = benchmark::Counter(
      static_cast<double>(pixels) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["pixels_per_polygon"] = static_cast<double>(pixels);
}

// Small clockwise triangles scattered over a 320x200 frame, some sticking out of it, with
// environment coordinates inside the map and depths in the depth test's range (seeded, so every
// run draws the same set).
std::vector<poly_vertex> small_triangles(std::size_t count) {
  std::mt19937 rng(7);
  auto uniform = [&](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
  };
  std::vector<poly_vertex> corners;
  while (corners.size() < count * 3) {
    const std::int32_t x = uniform(-8, 327), y = uniform(-8, 207), size = uniform(1, 12);
    poly_vertex a{x, y, 0, 0, uniform(7, 249), uniform(7, 249), 0, uniform(0, 65535)};
    poly_vertex b = a, c = a;
    b.x += uniform(1, size);
    b.y += uniform(0, size);
    c.x -= uniform(0, size);
    c.y += uniform(1, size);
    b.env_u = uniform(7, 249), b.env_v = uniform(7, 249), b.z = uniform(0, 65535);
    c.env_u = uniform(7, 249), c.env_v = uniform(7, 249), c.z = uniform(0, 65535);
    // Clockwise on the screen: a, b to the right and down, c below a.
    const std::int64_t turn = std::int64_t{b.x - a.x} * (c.y - a.y) - std::int64_t{b.y - a.y} * (c.x - a.x);
    if (turn <= 0) continue;
    corners.insert(corners.end(), {a, b, c});
  }
  return corners;
}

// 2000 triangles per iteration, the depth buffer cleared between iterations (not timed).
void BM_SmallTriangles(benchmark::State& state) {
  set_screen_format(320, 200, 8);
  std::vector<std::uint8_t> pixels(320 * 200, 0);
  std::vector<std::uint8_t> block(TEXTURE_BLOCK_SIZE);
  draw_buffer = pixels.data();
  // Filled by texel index from where the map starts in the block, so every build draws the same.
  std::uint8_t* map = set_texture(block.data(), 1);
  for (std::size_t i = 0; i < std::size_t{TEXTURE_SIZE} * TEXTURE_SIZE; ++i)
    map[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  enable_zbuffer(1);
  select_fillers(RM_ENVMAP | zbuffer_flag);
  const std::vector<poly_vertex> corners = small_triangles(2000);
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(zbuffer, 0xFF, 320 * 200 * 4);
    state.ResumeTiming();
    for (std::size_t i = 0; i < corners.size(); i += 3) draw_polygon(3, &corners[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  enable_zbuffer(0);
  draw_buffer = nullptr;
}
BENCHMARK(BM_SmallTriangles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_CAPTURE(fill_rate, fill_texture, RM_TEXTURE, 8);
BENCHMARK_CAPTURE(fill_rate, fill_texture_z, RM_ZBUFFER | RM_ENVMAP, 8);
BENCHMARK_CAPTURE(fill_rate, fill_texture_persp, RM_PERSPECTIVE | RM_TEXTURE, 8);
BENCHMARK_CAPTURE(fill_rate, fill_texture_env, RM_TEXTURE | RM_ENVMAP, 8);
BENCHMARK_CAPTURE(fill_rate, fill_texture_32, RM_TEXTURE, 32);
BENCHMARK_CAPTURE(fill_rate, fill_texture_z_32, RM_ZBUFFER | RM_ENVMAP, 32);

BENCHMARK_MAIN();
