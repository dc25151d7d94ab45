// libFuzzer target for the mesh readers: any bytes as a file that load_mesh_file reads (DAT,
// 3D Studio or object list, whichever takes it), then every object it gives drawn as scenes draw
// them (turned, viewed, culled, sorted and filled behind the depth test, once with the
// environment map and once with texture and Gouraud light) into a 320x200 buffer. The input is
// written as fuzz-PID.msh in the current directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzz_input_file.h"
#include "pc/machine.h"
#include "raster/raster.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/scene.h"
#include "scene3d/visibility.h"
#include "video/display.h"

namespace {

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
  const std::string& name = fuzz::input_name(".msh");
  if (!fuzz::write_input(name, data, size)) return 0;

  set_screen_format(320, 200, 8);
  draw_buffer = pixels.data();
  if (!zbuffer_flag) enable_zbuffer(1);

  scene s{};
  if (init_scene(&s) != 0) return 0;
  if (load_mesh_file(name.c_str(), &s) == 0) {
    s.eye = {0, 0, -20000};
    s.target = {0, 0, 0};
    s.zoom = 256;
    draw_objects(s, texture_block.data(), RM_ENVMAP);
    draw_objects(s, texture_block.data(), RM_TEXTURE | RM_GOURAUD);
  }
  destroy_scene_objects(&s);
  release_scene(&s);

  return 0;
}
