#include "demo/sequence.h"

#include <cstring>

#include "demo/ring_scene.h"
#include "demo/tunnel.h"
#include "machine/hardware.h"
#include "machine/keyboard.h"
#include "machine/retrace_timer.h"
#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/pc.h"
#include "pictures/file_reader.h"
#include "pictures/iff.h"
#include "raster/raster.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/scene.h"
#include "scene3d/visibility.h"
#include "video/display.h"

std::uint8_t title_pixels[64000];

namespace {

constexpr int TITLE_FRAMES = 200;
// "Köyhää on." in code page 437.
constexpr std::uint8_t FAREWELL[] = {0x4B, 0x94, 0x79, 0x68, 0x84, 0x84, 0x20, 0x6F, 0x6E, 0x2E, 0x0A};

// The module buffer is never released: the player reads it for the whole run.
std::uint8_t* module_buffer = nullptr;

// The title goes straight to the visible screen, not through the frame ring.
void show_title() {
  load_picture("screen01.lbm", title_pixels, palette_buffer, sizeof title_pixels);
  set_dac(0, palette_buffer, 256);
  pc::VideoWrite hold;
  std::memcpy(vga_screen, title_pixels, sizeof title_pixels);
}

// Waits 200 ticks, restarting the clock at 0 after each one.
void wait_title_frames() {
  for (int count = 0; count < TITLE_FRAMES; ++count) {
    pc::halt_until_set(tick_count);
    tick_count.store(0);
  }
}

}  // namespace

int demo_main() {
  // Two empty scenes with the eye 6000 units back, and the scene's name printed.
  // The drawn scene receives every object and is drawn; the second one only lists them. Its list
  // is never released, so it is kept in static storage: the nodes stay reachable to the end.
  scene drawn_scene{};
  static scene second_scene{};
  init_scene(&drawn_scene);
  init_scene(&second_scene);
  drawn_scene.eye.z = -6000;
  second_scene.eye.z = -6000;
  pc::dos_printf("%s ", drawn_scene.name);

  std::size_t module_length = 0;
  module_buffer = read_whole_file("notime.MOD", &module_length);
  if (!module_buffer) {
    pc::dos_printf("Can't load notime.MOD!");
    return 1;
  }

  if (pc::dos_getenv("ULTRASND")) {
    pc::dos_printf("ULTRASND found!\n");
    music_on = 1;
  } else {
    pc::dos_printf("ULTRASND not found!\n");
    music_on = 0;
  }
  // The card: found at the port ULTRASND names and started; then the player reset and the
  // module loaded into the card.
  if (music_on == 1) {
    // The second character of ULTRASND is the port's middle digit (220 -> 0x220), not validated.
    // A text shorter than two characters names no port: the card counts as not found.
    const char* ultrasnd = pc::dos_getenv("ULTRASND");
    const bool has_port = ultrasnd != nullptr && ultrasnd[0] != '\0' && ultrasnd[1] != '\0';
    const std::uint16_t port =
        has_port ? static_cast<std::uint16_t>(0x200u + 16u * (static_cast<unsigned char>(ultrasnd[1]) - 48u)) : 0;
    if (!has_port || gus_init(port) == 0) {
      pc::dos_printf("GUS init failure! \n !!!! Music disabled !!!!");
      music_on = 0;
    } else {
      pc::dos_printf("GUS init Ok.\n");
      gus_write8(0x4C, 7);  // run, DAC on, interrupts on
    }
  }
  player_reset();
  if (pt_takemod(module_buffer, module_length) == 0) {
    pc::dos_printf("%s\n", module_error);
    return 1;  // a failed start-up is not a success
  }

  set_video_mode(0x13);
  // The music runs from the retrace timer: player_tick and then gus_voice_update every frame.
  timer_hooks[1] = player_tick;
  timer_hooks[2] = gus_voice_update;
  set_screen_format(320, 200, 8);
  open_display(0, 8);

  show_title();
  wait_title_frames();

  // The ring scene's environment texture and its meshes (the gadget and the duck three times
  // each), and the ring built from them.
  static const char* const mesh_files[2] = {"vehje.3ds", "duck3.dat"};
  std::uint8_t* texture_block = load_texture("env1.lbm", palette_buffer);  // never released
  set_texture(texture_block, 1);
  for (int j = 0; j < 6; ++j)
    if (load_mesh_file(mesh_files[j % 2], &drawn_scene) == 1) pc::dos_printf("Can't load %s!\n", mesh_files[j % 2]);
  prepare_ring(&drawn_scene, &second_scene, texture_block);

  install_keyboard_handler();
  tunnel_effect();

  // After the tunnel: a black screen in the texture's palette, the depth buffer, the light
  // range, and the ring scene's frame loop.
  {
    pc::VideoWrite hold;
    std::memset(vga_screen, 0, 64000);
  }
  set_dac(0, palette_buffer, 256);
  enable_zbuffer(1);
  set_light_range(0, 42);
  tick_count = 1;
  run_ring_scene(&drawn_scene);

  remove_keyboard_handler();
  close_display();
  // The scene's nodes and objects released.
  release_scene(&drawn_scene);
  destroy_scene_objects(&drawn_scene);
  // The card given a master reset.
  if (music_on == 1) gus_reset();
  set_video_mode(0x03);

  pc::dos_write(FAREWELL, sizeof FAREWELL);
  return 0;
}
