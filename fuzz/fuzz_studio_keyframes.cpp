// libFuzzer target for the 3D Studio camera and track readers: any bytes as a file that
// load_3ds_camera reads for its first and third camera and load_3ds_tracks for the keyframer's
// three tracks. The input is written as fuzz-PID.3ds in the current directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input_file.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& name = fuzz::input_name(".3ds");
  if (!fuzz::write_input(name, data, size)) return 0;
  for (const std::int32_t n : {1, 3}) {
    scene camera{};
    if (load_3ds_camera(name.c_str(), n, &camera) == 0) release_scene(&camera);
  }
  track_record tracks{};
  if (load_3ds_tracks(name.c_str(), &tracks) == 0)
    for (track_pair& pair : tracks.tracks) std::free(pair.keys);
  return 0;
}
