// libFuzzer target for the mesh readers: any bytes as a file that load_mesh_file reads (DAT,
// 3D Studio or object list, whichever takes it), then every object it gives drawn as scenes draw
// them (turned, viewed, culled, sorted and filled behind the depth test, once with the
// environment map and once with texture and Gouraud light) into a 320x200 buffer; then the
// camera and track readers on the same file. Not part of the default build; build the engine
// with clang and the fuzzer's instrumentation, then this target against its libraries:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DRETRACE_BENCH=OFF \
//     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -g -O1"
//   cmake --build build-fuzz --target retrace_scene3d
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/fuzz_mesh.cpp \
//     build-fuzz/libretrace_scene3d.a build-fuzz/libretrace_raster.a build-fuzz/libretrace_pictures.a \
//     build-fuzz/libretrace_video.a build-fuzz/libretrace_machine.a build-fuzz/libretrace_pc.a \
//     -lpthread -o fuzz_mesh
// and run it in a scratch directory, where it writes each input as fuzz-PID.msh (one file per
// process, so that -jobs can run several side by side):
//   ./fuzz_mesh CORPUS_DIR   (the data set's vehje.3ds, duck3.dat and galobj.lst make a good seed)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "pc/machine.h"
#include "raster/raster.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/scene.h"
#include "scene3d/visibility.h"
#include "video/display.h"

namespace {

const std::string& input_name() {
  static const std::string name = "fuzz-" + std::to_string(getpid()) + ".msh";
  return name;
}

bool write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(input_name().c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void draw_objects(scene& s, std::uint8_t* texture_block, std::int32_t render_mode) {
  rewind_scene(&s);
  while (object3d* object = next_object(&s)) {
    object->render_mode = render_mode;
    object->texture = texture_block;
    object->env_texture = texture_block;
    if (!object->normals && compute_normals(object) != 0) return;
  }
  draw_scene(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pc::Machine machine;
  machine.make_current();
  static std::vector<std::uint8_t> pixels(320 * 200);
  static std::vector<std::uint8_t> texture_block(TEXTURE_BLOCK_SIZE, 7);
  if (!write_input(data, size)) return 0;

  set_screen_format(320, 200, 8);
  draw_buffer = pixels.data();
  if (!zbuffer_flag) enable_zbuffer(1);

  scene s{};
  if (init_scene(&s) != 0) return 0;
  if (load_mesh_file(input_name().c_str(), &s) == 0) {
    s.eye = {0, 0, -20000};
    s.target = {0, 0, 0};
    s.zoom = 256;
    draw_objects(s, texture_block.data(), RM_ENVMAP);
    draw_objects(s, texture_block.data(), RM_TEXTURE | RM_GOURAUD);
  }
  destroy_scene_objects(&s);
  release_scene(&s);

  scene camera{};
  if (load_3ds_camera(input_name().c_str(), 1, &camera) == 0) release_scene(&camera);
  track_record tracks{};
  if (load_3ds_tracks(input_name().c_str(), &tracks) == 0)
    for (track_pair& pair : tracks.tracks) std::free(pair.keys);
  return 0;
}
