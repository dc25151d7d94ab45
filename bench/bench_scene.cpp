// One ring-scene frame as the scene runs it: the camera from the clock, culling and ordering the
// six objects, and for each visible one its spin, rotation, view, face culling, bucket sort and
// drawing through the rasterizer into a 320x200 buffer with the depth test. The clock walks along
// the whole camera path, so the average covers near, far and empty views. The buffer and depth
// clears (present_frame's work) are left out of the timing.
//
// Reads the data set's meshes from RETRACE_DATA (default: the data directory beside the bench
// directory of the build tree).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "demo/ring_scene.h"
#include "machine/retrace_timer.h"
#include "raster/raster.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/visibility.h"
#include "video/display.h"

namespace {

std::string data_directory() {
  if (const char* dir = std::getenv("RETRACE_DATA")) return dir;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "data").string();
}

struct ring_setup {
  scene drawn{}, second{};
  std::vector<std::uint8_t> texture = std::vector<std::uint8_t>(66560);
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(320 * 200 + 320);
  bool ok = false;

  ring_setup() {
    init_scene(&drawn);
    init_scene(&second);
    const std::string dir = data_directory();
    for (int j = 0; j < 6; ++j)
      if (load_mesh_file((dir + (j % 2 ? "/duck3.dat" : "/vehje.3ds")).c_str(), &drawn) != 0) return;
    // The map is filled by its own texel index, not the block's: where the map starts inside the
    // block depends on the block's address, so the same picture is drawn in every build.
    std::uint8_t* map = set_texture(texture.data(), 0);
    for (std::size_t i = 0; i < std::size_t{TEXTURE_SIZE} * TEXTURE_SIZE; ++i)
      map[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    prepare_ring(&drawn, &second, texture.data());
    set_screen_format(320, 200, 8);
    draw_buffer = pixels.data();
    enable_zbuffer(1);
    set_light_range(0, 42);
    ok = true;
  }
  ~ring_setup() {
    if (zbuffer_flag) enable_zbuffer(0);
    draw_buffer = nullptr;
    while (second.first) remove_object(&second, second.first->object);
    destroy_scene_objects(&drawn);
    release_scene(&drawn);
    release_scene(&second);
  }
  void clear() {
    std::fill(pixels.begin(), pixels.end(), 0);
    std::fill(zbuffer, zbuffer + 320 * 200, 0xFFFFFFFFu);
  }
};

// Times ring frames at the ticks `next_tick` gives (from the previous one), the buffers cleared
// untimed before each; `between` runs untimed before the clear (the paced variant's sleep).
template <class NextTick, class Between>
void time_ring_frames(benchmark::State& state, std::int32_t first_tick, NextTick next_tick, Between between) {
  ring_setup ring;
  if (!ring.ok) {
    state.SkipWithError("data set meshes not found (set RETRACE_DATA)");
    return;
  }
  std::int32_t tick = first_tick;
  for (auto _ : state) {
    state.PauseTiming();
    between();
    ring.clear();
    tick = next_tick(tick);
    tick_count = tick;
    state.ResumeTiming();
    move_ring_camera(&ring.drawn);
    draw_ring_frame(&ring.drawn);
    benchmark::DoNotOptimize(ring.pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void nothing_between() {}

void BM_RingFrame(benchmark::State& state) {
  time_ring_frames(
      state, 1, [](std::int32_t t) { return t % (RING_END_TICK - 1) + 1; }, nothing_between);
}
BENCHMARK(BM_RingFrame)->Unit(benchmark::kMicrosecond);

// BM_RingFrame as the demo meets it in real time: the thread sleeps out the rest of each 70 Hz
// frame between two frames (untimed), then clears the buffers as present_frame does after its
// wait. 400 frames spread over the whole path. The difference to BM_RingFrame is what a
// real-time run pays beyond the work: on this machine a frame after a sleep takes about twice
// as long (the host's core comes back from idle slower, with its caches emptied).
void BM_RingFramePaced(benchmark::State& state) {
  time_ring_frames(
      state, 1, [](std::int32_t t) { return (t + 6) % (RING_END_TICK - 1) + 1; },
      [] { std::this_thread::sleep_for(std::chrono::microseconds(14000)); });
}
BENCHMARK(BM_RingFramePaced)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The busiest stretch: all six objects in view from the far end of the path (ticks 950-1150).
void BM_RingFrameAllVisible(benchmark::State& state) {
  time_ring_frames(
      state, 950, [](std::int32_t t) { return t >= 1150 ? 950 : t + 1; }, nothing_between);
}
BENCHMARK(BM_RingFrameAllVisible)->Unit(benchmark::kMicrosecond);

// The scene's own share: everything above, with the polygons handed to a no-op instead of the
// rasterizer (the rest of BM_RingFrame's time is tracing and filling).
void count_polygon(std::int32_t count, const poly_vertex* vertices) { benchmark::DoNotOptimize(vertices[count - 1]); }

void BM_RingFrameSceneOnly(benchmark::State& state) {
  ring_setup ring;
  if (!ring.ok) {
    state.SkipWithError("data set meshes not found (set RETRACE_DATA)");
    return;
  }
  face_polygon_drawer = count_polygon;
  std::int32_t tick = 1;
  for (auto _ : state) {
    tick = tick % (RING_END_TICK - 1) + 1;
    tick_count = tick;
    move_ring_camera(&ring.drawn);
    draw_ring_frame(&ring.drawn);
    benchmark::ClobberMemory();
  }
  face_polygon_drawer = draw_polygon;
}
BENCHMARK(BM_RingFrameSceneOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
