#include "demo/ring_scene.h"

#include <cmath>
#include <numbers>

#include "machine/hardware.h"
#include "machine/keyboard.h"
#include "machine/retrace_timer.h"
#include "music/gus.h"
#include "pc/pc.h"
#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "scene3d/transform.h"
#include "scene3d/visibility.h"
#include "video/display.h"

const std::int32_t steer_matrix[3][3] = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, -65535}};

namespace {

constexpr double PI = std::numbers::pi;

constexpr std::int32_t SCAN_RIGHT = 77;
constexpr std::int32_t SCAN_LEFT = 75;
constexpr std::int32_t SCAN_UP = 72;
constexpr std::int32_t SCAN_DOWN = 80;
constexpr std::int32_t SCAN_A = 30;
constexpr std::int32_t SCAN_Z = 44;
constexpr std::int32_t ROLL_STEP = 9;

vec3i steer_step(int row) { return {steer_matrix[row][0] >> 7, steer_matrix[row][1] >> 7, steer_matrix[row][2] >> 7}; }

void add_step(vec3i& eye, const vec3i& step, int sign) {
  eye.x = fx::add(eye.x, sign * step.x);
  eye.y = fx::add(eye.y, sign * step.y);
  eye.z = fx::add(eye.z, sign * step.z);
}

// The program cannot go on without normals. The screen goes back to text first so that the
// message can be read.
// The run cannot go on: the display and the card are taken down first, so the message is seen in
// text mode and the music stops, and the exit reports the failure.
[[noreturn]] void no_luck() {
  close_display();
  if (music_on == 1) gus_reset();
  set_video_mode(0x03);
  pc::dos_printf("No luck!\n");
  pc::dos_exit(1);
}

// Ring place of object j of n: k = j + j / (n / 6), which puts the objects into six groups with
// one extra step between groups. With fewer than six objects n / 6 is 0; they are then spread
// evenly (k = j) instead of dividing by zero.
std::int32_t ring_step(std::int32_t j, std::int32_t n) {
  const std::int32_t d = n / 6;
  return d > 0 ? j + j / d : j;
}

void place_on_ring(object3d* object, std::int32_t k, std::int32_t n) {
  const double a = k * PI;
  object->position.y = fx::truncate(5000 * std::cos(8 * a / n));
  object->position.x = fx::truncate(7000 * std::sin(2 * a / n));
  object->position.z = fx::truncate(4000 * std::cos(2 * a / n));
}

}  // namespace

void prepare_ring(scene* drawn, scene* second, std::uint8_t* texture_block) {
  const std::int32_t n = drawn->count;
  rewind_scene(drawn);
  for (std::int32_t j = 0; j < n; ++j) {
    object3d* object = next_object(drawn);
    if (!object) break;
    if (!object->normals && compute_normals(object) != 0) no_luck();
    place_on_ring(object, ring_step(j, n), n);
    object->render_mode = RM_ENVMAP;
    object->texture = texture_block;
    append_object(second, object);
    if (object->vertex_count < RING_MIN_VERTICES) object->position = {0, 0, 0};
  }
}

void move_ring_camera(scene* drawn) {
  drawn->eye.z = fx::truncate(15000 * std::sin(tick_count.load() * PI * 0.003333333333333333) - 13000);
  drawn->eye.x = fx::truncate(9000 * std::sin(tick_count.load() * PI * 0.002));
  const vec3i side = steer_step(0), forward = steer_step(2);
  switch (last_scancode.load()) {
    case SCAN_RIGHT: add_step(drawn->eye, side, 1); break;
    case SCAN_LEFT: add_step(drawn->eye, side, -1); break;
    case SCAN_UP: add_step(drawn->eye, forward, 1); break;
    case SCAN_DOWN: add_step(drawn->eye, forward, -1); break;
    case SCAN_A: drawn->roll = fx::add(drawn->roll, ROLL_STEP); break;
    case SCAN_Z: drawn->roll = fx::sub(drawn->roll, ROLL_STEP); break;
    default: break;
  }
}

void spin_ring_object(object3d* object) {
  // C++'s remainder takes the dividend's sign, as the spin needs.
  object->angle_y = fx::mul(object->position.y >> 11, tick_count.load()) % 1024;
  object->angle_x = fx::mul(object->position.x >> 12, tick_count.load()) % 1024;
  object->angle_z = tick_count.load() % 1024;
}

void draw_ring_frame(scene* drawn) {
  cull_and_sort(drawn);
  rewind_scene(drawn);
  while (object3d* object = next_object(drawn)) {
    if (object->depth < 0) continue;
    // Without its texture block (the picture failed to load) an object is not drawn: its filler
    // would sample a map that is not there.
    if (!object->texture) continue;
    set_texture(object->texture, 1);
    spin_ring_object(object);
    rotate_and_view_object(drawn, object);
    draw_object_faces(object);
  }
}

void run_ring_scene(scene* drawn) {
  if (last_scancode.load() == SCAN_ESC) return;
  while (tick_count.load() < RING_END_TICK) {
    move_ring_camera(drawn);
    draw_ring_frame(drawn);
    present_frame();
    if (last_scancode.load() == SCAN_ESC) return;
  }
}
