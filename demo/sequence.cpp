#include "demo/sequence.h"

#include <cstring>

#include "demo/tunnel.h"
#include "machine/hardware.h"
#include "machine/keyboard.h"
#include "machine/retrace_timer.h"
#include "pc/pc.h"
#include "pictures/file_reader.h"
#include "pictures/iff.h"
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
  std::memcpy(vga_screen, title_pixels, sizeof title_pixels);
}

// Waits 200 ticks, restarting the clock at 0 after each one.
void wait_title_frames() {
  for (int count = 0; count < TITLE_FRAMES; ++count) {
    while (tick_count.load() == 0) pc::halt();
    tick_count.store(0);
  }
}

}  // namespace

int demo_main() {
  // 3D scene: steps 1-2 (scenes initialised, eye z, the scene name printed).

  std::size_t module_length = 0;
  module_buffer = read_whole_file("notime.MOD", &module_length);
  if (!module_buffer) {
    pc::dos_printf("Can't load notime.MOD!");
    return 1;
  }

  int music_enabled;
  if (pc::dos_getenv("ULTRASND")) {
    pc::dos_printf("ULTRASND found!\n");
    music_enabled = 1;
  } else {
    pc::dos_printf("ULTRASND not found!\n");
    music_enabled = 0;
  }
  (void)music_enabled;
  // music: steps 5-7 (card found and started, player reset, module loaded).

  set_video_mode(0x13);
  // music: step 9 (player_tick in timer_hooks entry 1, gus_voice_update in entry 2).
  set_screen_format(320, 200, 8);
  open_display(0, 8);

  show_title();
  wait_title_frames();

  // 3D scene: steps 13-15 (texture, meshes, ring).

  install_keyboard_handler();
  tunnel_effect();

  // 3D scene: steps 17-19 (screen cleared, texture palette, depth buffer, light range, ring scene).

  remove_keyboard_handler();
  close_display();
  // 3D scene: scene release of step 20.
  // music: card reset of step 20.
  set_video_mode(0x03);

  pc::dos_write(FAREWELL, sizeof FAREWELL);
  return 0;
}
