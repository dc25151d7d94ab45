#include "demo/gallery.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo/gallery_title.h"
#include "demo/gallery_tracks.h"
#include "machine/hardware.h"
#include "machine/keyboard.h"
#include "machine/retrace_timer.h"
#include "machine/vesa.h"
#include "pc/pc.h"
#include "pictures/colour_tables.h"
#include "pictures/file_reader.h"
#include "pictures/iff.h"
#include "raster/raster.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/scene.h"
#include "scene3d/transform.h"
#include "scene3d/visibility.h"
#include "video/convert.h"
#include "video/display.h"
#include "video/postprocess.h"

const char* const gallery_scene_names[GALLERY_SCENES] = {"true colour",
                                                         "converter 0 rgb332",
                                                         "converter 1 grey",
                                                         "converter 2 split rows",
                                                         "converter 3 cga",
                                                         "converter 4 text",
                                                         "converter 5 15-bit",
                                                         "converter 6 15-bit wide",
                                                         "converter 7 16-bit",
                                                         "converter 8 16-bit wide",
                                                         "converter 9 24-bit",
                                                         "converter 10 32-bit",
                                                         "converter 11 32-bit wide",
                                                         "bump",
                                                         "feedback",
                                                         "fillers",
                                                         "object list",
                                                         "flight",
                                                         "quick screen"};

namespace {

constexpr double PI = 3.141592653589793;
constexpr std::int32_t W = 320, H = 200;
constexpr std::size_t PIXELS = static_cast<std::size_t>(W) * H;

constexpr std::int32_t SCAN_SPACE = 0x39;
constexpr std::int32_t SCAN_UP = 72, SCAN_LEFT = 75, SCAN_RIGHT = 77, SCAN_DOWN = 80;

// ---- files and tables shared by the scenes ---------------------------------------------------

struct gallery_assets {
  std::uint8_t texture_palette[768];  // galtex.lbm: entry 16 * hue + level
  std::uint8_t* texture = nullptr;    // galtex.lbm as loaded
  std::uint8_t* prescaled = nullptr;  // its texels as grid bases (hue * 16)
  std::uint8_t bump_palette[768];
  std::uint8_t* bump = nullptr;        // galbump.lbm
  std::uint8_t* light_map = nullptr;   // 0..15, brightest at the map's centre
  std::uint8_t* truecolour = nullptr;  // galtex as 32-bit texels
  std::uint8_t* hicolour = nullptr;    // galtex as 15-bit texels
  std::uint8_t grid_palette[768];      // 16 hue rows of 16 brightness levels
  std::vector<std::uint32_t> last_truecolour_frame = std::vector<std::uint32_t>(PIXELS);
};

std::uint8_t* copy_block(const std::uint8_t* block) {
  auto* copy = static_cast<std::uint8_t*>(std::malloc(TEXTURE_BLOCK_BYTES));
  if (copy) std::memcpy(texture_texels(copy), texture_texels(const_cast<std::uint8_t*>(block)), TEXTURE_BYTES);
  return copy;
}

// A block whose aligned texels hold 65536 words of 32 bits.
std::uint8_t* alloc_word_block() { return static_cast<std::uint8_t*>(std::calloc(4 * TEXTURE_BYTES + 2048, 1)); }

std::uint8_t* make_light_map() {
  auto* block = static_cast<std::uint8_t*>(std::malloc(TEXTURE_BLOCK_BYTES));
  if (!block) return nullptr;
  std::uint8_t* t = texture_texels(block);
  for (int v = 0; v < 256; ++v)
    for (int u = 0; u < 256; ++u) {
      const double d = std::sqrt((u - 128.0) * (u - 128.0) + (v - 128.0) * (v - 128.0)) / 128.0;
      t[v * 256 + u] = static_cast<std::uint8_t>(d >= 1 ? 1 : 1 + 14 * (1 - d));
    }
  return block;
}

bool load_assets(gallery_assets& a) {
  a.texture = load_texture("galtex.lbm", a.texture_palette);
  if (!a.texture) {
    pc::dos_printf("Can't load galtex.lbm!\n");
    return false;
  }
  a.bump = load_texture("galbump.lbm", a.bump_palette);
  if (!a.bump) {
    pc::dos_printf("Can't load galbump.lbm!\n");
    return false;
  }
  a.prescaled = copy_block(a.texture);
  a.light_map = make_light_map();
  a.truecolour = alloc_word_block();
  a.hicolour = alloc_word_block();
  if (!a.prescaled || !a.light_map || !a.truecolour || !a.hicolour) {
    pc::dos_printf("Not enough memory!\n");
    return false;
  }
  prescale_texture(a.prescaled, 16, 16);
  palette_to_truecolour(texture_texels(a.texture), a.texture_palette,
                        reinterpret_cast<std::uint32_t*>(texture_texels(a.truecolour)), TEXTURE_BYTES, 0);
  // The hi-colour texture from the palette in 8-bit components, for the full 5-bit ranges.
  std::uint8_t palette8[768];
  for (int i = 0; i < 768; ++i)
    palette8[i] = static_cast<std::uint8_t>((a.texture_palette[i] << 2) | (a.texture_palette[i] >> 4));
  texture_to_hicolour(a.texture, palette8, a.hicolour, 65536);
  // Grid: columns m are 16 grey levels, rows k the texture's 16 hues at full strength (entry
  // 16 k + 15 of its palette).
  std::uint8_t greys[3 * 16];
  for (int m = 0; m < 16; ++m)
    greys[3 * m] = greys[3 * m + 1] = greys[3 * m + 2] = static_cast<std::uint8_t>(m * 63 / 15);
  build_shade_palette(greys, a.texture_palette + 3 * 15, a.grid_palette, 16, 16);
  return true;
}

// ---- keys and the scene clock -----------------------------------------------------------------

bool leave_gallery = false;

// True when a key ends the scene: Space or a cursor key (consumed) or Esc (which ends the
// gallery too).
bool scene_key() {
  const std::int32_t code = last_scancode.load();
  if (code == SCAN_ESC) {
    leave_gallery = true;
    return true;
  }
  if (code == SCAN_SPACE || code == SCAN_UP || code == SCAN_LEFT || code == SCAN_RIGHT || code == SCAN_DOWN) {
    last_scancode.store(0);
    return true;
  }
  return false;
}

bool scene_running(std::int32_t ticks) { return !scene_key() && tick_count.load() < ticks; }

void start_scene_clock() { tick_count.store(0); }

double scene_phase(std::int32_t ticks) { return static_cast<double>(tick_count.load()) / ticks; }

// ---- drawing ---------------------------------------------------------------------------------

// Per-object light range (base, range) for the shade palettes: the base is the first entry of
// the object's group.
struct drawn_object {
  object3d* object;
  std::int32_t light_base;
};

void draw_objects(scene* s, const std::vector<drawn_object>& objects) {
  cull_and_sort(s);
  rewind_scene(s);
  while (object3d* object = next_object(s)) {
    if (object->depth < 0) continue;
    std::int32_t base = 0;
    for (const drawn_object& d : objects)
      if (d.object == object) base = d.light_base;
    set_light_range(base, 16);
    if (object->texture) set_texture(object->texture, 1);
    if (object->env_texture) set_texture(object->env_texture, 2);
    rotate_object(object);
    view_object(s, object);
    draw_object_faces(object);
  }
}

bool give_normals(scene* s) {
  rewind_scene(s);
  while (object3d* object = next_object(s))
    if (!object->normals && compute_normals(object) != 0) return false;
  return true;
}

void set_all(scene* s, std::int32_t mode, std::uint8_t* texture, std::uint8_t* env) {
  rewind_scene(s);
  while (object3d* object = next_object(s)) {
    object->render_mode = mode;
    object->texture = texture;
    object->env_texture = env;
  }
}

void orbit_camera(scene* s, double angle, double distance, std::int32_t height) {
  s->eye = {static_cast<std::int32_t>(distance * std::sin(angle)), height,
            static_cast<std::int32_t>(-distance * std::cos(angle))};
  s->target = {0, 0, 0};
}

// A square floor of half-size `half` at height y, texture repeated once.
object3d* make_floor(std::int32_t half, std::int32_t y) {
  object3d* floor = create_object(4, 1, 1);
  if (!floor) return nullptr;
  const std::int32_t corners[4][2] = {{-half, -half}, {-half, half}, {half, half}, {half, -half}};
  const std::int32_t uv[4][2] = {{0, 0}, {0, 255}, {255, 255}, {255, 0}};
  for (int i = 0; i < 4; ++i) {
    floor->vertices[3 * i] = corners[i][0];
    floor->vertices[3 * i + 1] = y;
    floor->vertices[3 * i + 2] = corners[i][1];
    floor->texcoords[2 * i] = uv[i][0];
    floor->texcoords[2 * i + 1] = uv[i][1];
  }
  // Counter-clockwise seen from above, as the mesh files give their faces.
  floor->faces[0] = 0, floor->faces[1] = 1, floor->faces[2] = 2, floor->faces[3] = 3;
  finish_object(floor);
  return floor;
}

void release_scene_objects(scene* s) {
  destroy_scene_objects(s);
  release_scene(s);
}

void open_8bit_display(const std::uint8_t* palette) {
  set_video_mode(0x13);
  set_dac(0, palette, 256);
  set_screen_format(W, H, 8);
  open_display(0, 8);
  start_scene_clock();
}

// Keeps the retrace clock running for scenes that write the screen themselves.
void open_timing_display() {
  set_screen_format(W, H, 8);
  open_display(1, 8);
  start_scene_clock();
}

void wait_scene_end(std::int32_t ticks) {
  while (scene_running(ticks)) present_frame();
}

bool title_due() { return tick_count.load() < GALLERY_TITLE_TICKS; }

// The scene's name over a 256-colour frame about to be presented (the ring clears every buffer
// it hands back, so the name goes with the frames of the first two seconds only).
void present_titled_8bit(const char* name, const std::uint8_t* palette) {
  if (title_due()) draw_gallery_title_8bit(draw_buffer, W, name, palette);
  present_frame();
}

// ---- scene 1: true colour ----------------------------------------------------------------------

void show_true_colour(gallery_assets& a, const char* name) {
  const std::uint32_t lfb = vbe_open_lfb(W, H, 32);
  std::uint8_t* screen = lfb ? linear_to_pointer(lfb) : nullptr;
  if (!screen) return;
  std::uint8_t* const vga = vga_screen;
  const std::size_t vga_bytes = vga_screen_bytes;
  vga_screen = screen;
  vga_screen_bytes = PIXELS * 4;
  set_screen_format(W, H, 32);
  open_display(0, 8);
  enable_zbuffer(1);
  start_scene_clock();

  scene s{};
  init_scene(&s);
  load_mesh_file("gallery.3ds", &s);
  object3d* floor = make_floor(4500, -1300);
  if (floor) append_object(&s, floor);
  set_all(&s, RM_TEXTURE, a.truecolour, nullptr);
  if (floor) floor->render_mode = RM_TEXTURE | RM_PERSPECTIVE;

  while (scene_running(GALLERY_SCENE_TICKS)) {
    orbit_camera(&s, 2 * PI * 0.4 * scene_phase(GALLERY_SCENE_TICKS) - 0.5, 7500, 2600);
    set_texture(a.truecolour, 1);
    cull_and_sort(&s);
    // The floor first and without the depth test (the perspective filler does not test depth);
    // everything drawn after it is in front of it and tests against an empty depth buffer.
    if (floor && floor->depth >= 0) {
      const std::int32_t flag = zbuffer_flag;
      zbuffer_flag = 0;
      rotate_object(floor);
      view_object(&s, floor);
      draw_object_faces(floor);
      zbuffer_flag = flag;
    }
    rewind_scene(&s);
    while (object3d* object = next_object(&s)) {
      if (object == floor || object->depth < 0) continue;
      object->angle_y = object->name[0] == 'g' ? (tick_count.load() * 4) % 1024 : 0;
      rotate_object(object);
      view_object(&s, object);
      draw_object_faces(object);
    }
    std::memcpy(a.last_truecolour_frame.data(), draw_buffer, PIXELS * 4);
    if (title_due()) draw_gallery_title_words(reinterpret_cast<std::uint32_t*>(draw_buffer), W, name, 0xFFFFFF, 0);
    present_frame();
  }
  enable_zbuffer(0);
  close_display();
  release_scene_objects(&s);
  vga_screen = vga;
  vga_screen_bytes = vga_bytes;
}

// ---- scenes 2-13: the converters ---------------------------------------------------------------

struct converter_view {
  std::uint32_t width, height, bpp;  // the VBE mode, or 0 for a standard mode
  bool wide;
};

converter_view view_of(std::uint32_t kind) {
  switch (kind) {
    case OUT_15: return {320, 200, 15, false};
    case OUT_15_WIDE: return {640, 480, 15, true};
    case OUT_16: return {320, 200, 16, false};
    case OUT_16_WIDE: return {640, 480, 16, true};
    case OUT_24: return {320, 200, 24, false};
    case OUT_32: return {320, 200, 32, false};
    case OUT_32_WIDE: return {640, 480, 32, true};
    default: return {0, 0, 0, false};
  }
}

// Sets the kind's video mode and gives the memory to convert into (null when the mode is missing).
std::uint8_t* set_converter_mode(std::uint32_t kind, std::uint32_t& pitch) {
  pitch = 0;
  switch (kind) {
    case OUT_RGB332:
    case OUT_GREY: set_video_mode(0x13); return vga_screen_memory();
    case OUT_SPLIT_ROWS: set_unchained_256_mode(); return vga_screen_memory();
    case OUT_CGA: set_cga_mode(); return pc::low_memory() + 0xB8000;
    case OUT_TEXT: set_text_80x50_mode(); return pc::low_memory() + 0xB8000;
    default: break;
  }
  const converter_view v = view_of(kind);
  const std::uint32_t lfb = vbe_open_lfb(v.width, v.height, v.bpp);
  pitch = vbe_bytes_per_line();
  return lfb ? linear_to_pointer(lfb) : nullptr;
}

void show_converter(gallery_assets& a, std::uint32_t kind, const char* name) {
  std::uint32_t pitch = 0;
  std::uint8_t* destination = set_converter_mode(kind, pitch);
  if (!destination) return;
  select_output(kind);
  // The view is shorter than two seconds: its name stays on it throughout, converted with it.
  std::vector<std::uint32_t> titled = a.last_truecolour_frame;
  draw_gallery_title_words(titled.data(), W, name, 0xFFFFFF, 0);
  const std::uint32_t* source = titled.data();
  if (kind == OUT_SPLIT_ROWS) {
    // Writes the sequencer's map mask itself: no CPU hold around it.
    convert_frame(destination, source, PIXELS);
  } else {
    pc::VideoWrite hold;
    if (view_of(kind).wide) {
      // Rows of 320 pixels become rows of 640, in the middle of the 480 lines.
      for (std::int32_t row = 0; row < H; ++row) convert_frame(destination + (140 + row) * pitch, source + row * W, W);
    } else {
      convert_frame(destination, source, PIXELS);
    }
  }
  open_timing_display();
  wait_scene_end(GALLERY_VIEW_TICKS);
  close_display();
}

// ---- scene 14: bump ----------------------------------------------------------------------------

void show_bump(gallery_assets& a, const char* name) {
  shade_source record;
  record.texture = copy_block(a.bump);
  record.second_texture = a.prescaled;
  if (!record.texture || !make_shade_texture(&record, a.bump_palette, 16, 16)) {
    std::free(record.texture);
    return;
  }
  scene s{};
  init_scene(&s);
  load_object_list("galobj.lst", &s);
  give_normals(&s);
  set_all(&s, RM_BUMP, record.brightness, a.light_map);
  open_8bit_display(a.grid_palette);
  s.eye = {0, 1800, -5200};
  while (scene_running(GALLERY_SCENE_TICKS)) {
    rewind_scene(&s);
    while (object3d* object = next_object(&s)) {
      object->angle_x = (tick_count.load() * 2) % 1024;
      object->angle_y = (tick_count.load() * 3) % 1024;
    }
    draw_objects(&s, {});
    present_titled_8bit(name, a.grid_palette);
  }
  close_display();
  release_shade_texture(&record);
  release_scene_objects(&s);
  std::free(record.texture);
}

// ---- scene 15: feedback ------------------------------------------------------------------------

// 3-3-2 palette in 6-bit components.
void fill_rgb332_palette(std::uint8_t* palette) {
  for (int i = 0; i < 256; ++i) {
    palette[3 * i] = static_cast<std::uint8_t>((i >> 5) * 63 / 7);
    palette[3 * i + 1] = static_cast<std::uint8_t>(((i >> 2) & 7) * 63 / 7);
    palette[3 * i + 2] = static_cast<std::uint8_t>((i & 3) * 63 / 3);
  }
}

void show_feedback(gallery_assets& a, const char* name) {
  scene s{};
  init_scene(&s);
  load_3ds_objects("gallery.3ds", &s);
  // The gear alone.
  for (;;) {
    object3d* column = nullptr;
    rewind_scene(&s);
    while (object3d* object = next_object(&s))
      if (object->name[0] != 'g') column = object;
    if (!column) break;
    remove_object(&s, column);
    destroy_object(column);
  }
  set_all(&s, RM_TEXTURE, a.hicolour, nullptr);
  fill_rgb332_palette(palette_buffer);
  set_video_mode(0x13);
  set_dac(0, palette_buffer, 256);
  set_screen_format(W, H, 15);
  open_display(0, 8);
  set_feedback(1);
  start_scene_clock();
  s.eye = {0, 0, -9500};
  while (scene_running(GALLERY_SCENE_TICKS)) {
    const double t = 2 * PI * scene_phase(GALLERY_SCENE_TICKS);
    rewind_scene(&s);
    while (object3d* object = next_object(&s)) {
      object->position = {static_cast<std::int32_t>(1800 * std::sin(t)),
                          static_cast<std::int32_t>(700 * std::sin(2 * t)), 0};
      object->angle_z = (tick_count.load() * 6) % 1024;
      object->angle_y = (tick_count.load() * 2) % 1024;
    }
    draw_objects(&s, {});
    // The name is added to the trails like the gear: it stands still, so it stays sharp (its
    // outline only lets the trails show), and fades out with them after two seconds.
    if (title_due()) draw_gallery_title_words(reinterpret_cast<std::uint32_t*>(draw_buffer), W, name, 0x7FFF, 0);
    present_frame();
  }
  set_feedback(0);
  close_display();
  release_scene_objects(&s);
}

// ---- scene 16: fillers -------------------------------------------------------------------------

void show_fillers(gallery_assets& a, const char* name) {
  scene s{};
  init_scene(&s);
  load_object_list("galobj.lst", &s);
  give_normals(&s);
  rewind_scene(&s);
  object3d* torus = next_object(&s);
  object3d* egg = next_object(&s);
  if (!torus) {
    release_scene_objects(&s);
    return;
  }
  if (egg) {
    remove_object(&s, egg);
    destroy_object(egg);
  }
  // One torus per filler, side by side; the clones share the first one's mesh.
  object3d* row[4] = {torus, clone_object(&s, torus), clone_object(&s, torus), clone_object(&s, torus)};
  const std::int32_t modes[4] = {RM_FLAT, RM_GOURAUD, RM_TEXTURE | RM_GOURAUD, RM_TEXTURE | RM_ENVMAP};
  const std::int32_t bases[4] = {16 * 0, 16 * 6, 0, 0};
  std::vector<drawn_object> objects;
  for (int i = 0; i < 4; ++i) {
    if (!row[i]) continue;
    row[i]->position = {-5400 + 3600 * i, 0, 0};
    row[i]->render_mode = modes[i];
    row[i]->texture = (modes[i] & RM_TEXTURE) ? a.prescaled : nullptr;
    row[i]->env_texture = (modes[i] & RM_ENVMAP) ? a.light_map : nullptr;
    objects.push_back({row[i], bases[i]});
  }
  open_8bit_display(a.grid_palette);
  s.eye = {0, 3500, -19000};
  while (scene_running(GALLERY_SCENE_TICKS)) {
    for (object3d* object : row)
      if (object) {
        object->angle_x = (256 + tick_count.load() * 2) % 1024;
        object->angle_z = (tick_count.load() * 3) % 1024;
      }
    draw_objects(&s, objects);
    present_titled_8bit(name, a.grid_palette);
  }
  close_display();
  // The clones share the torus's arrays: take them out before the torus is destroyed.
  for (int i = 1; i < 4; ++i)
    if (row[i]) {
      remove_object(&s, row[i]);
      std::free(row[i]);
    }
  release_scene_objects(&s);
}

// ---- scene 17: object list ---------------------------------------------------------------------

void show_object_list(gallery_assets& a, const char* name) {
  scene s{};
  init_scene(&s);
  load_object_list("galobj.lst", &s);
  give_normals(&s);
  set_all(&s, RM_TEXTURE | RM_GOURAUD, a.prescaled, nullptr);
  open_8bit_display(a.grid_palette);
  while (scene_running(GALLERY_SCENE_TICKS)) {
    orbit_camera(&s, 2 * PI * scene_phase(GALLERY_SCENE_TICKS), 8000, 2500);
    s.target = {0, 0, 1300};
    rewind_scene(&s);
    while (object3d* object = next_object(&s)) object->angle_x = (tick_count.load() * 3) % 1024;
    draw_objects(&s, {});
    present_titled_8bit(name, a.grid_palette);
  }
  close_display();
  release_scene_objects(&s);
}

// ---- scene 18: the 3D Studio flight ------------------------------------------------------------

void show_flight(gallery_assets& a, const char* name) {
  scene s{};
  if (load_3ds_camera("gallery.3ds", 1, &s) != 0) return;
  load_mesh_file("gallery.3ds", &s);
  give_normals(&s);
  set_all(&s, RM_TEXTURE | RM_GOURAUD, a.prescaled, nullptr);
  track_record tracks{};
  const bool flying = load_3ds_tracks("gallery.3ds", &tracks) == 0 && tracks_can_fly(tracks);
  open_8bit_display(a.grid_palette);
  while (scene_running(GALLERY_SCENE_TICKS)) {
    if (flying) fly_camera(&s, tracks, scene_phase(GALLERY_SCENE_TICKS));
    draw_objects(&s, {});
    present_titled_8bit(name, a.grid_palette);
  }
  close_display();
  for (track_pair& pair : tracks.tracks) std::free(pair.keys);
  release_scene_objects(&s);
}

// ---- scene 19: quick screen --------------------------------------------------------------------

void show_quick_screen(const char* name) {
  set_video_mode(0x13);
  std::vector<std::uint8_t> picture(SCREEN_BYTES);
  if (quick_screen_load("galscr.lbm", picture.data()) != 0) return;
  std::vector<std::uint8_t> titled = picture;
  std::uint8_t palette[768];
  read_dac(palette);
  draw_gallery_title_8bit(titled.data(), W, name, palette);
  {
    pc::VideoWrite hold;
    std::memcpy(vga_screen_memory(), titled.data(), SCREEN_BYTES);
  }
  open_timing_display();
  bool titled_on_screen = true;
  while (scene_running(GALLERY_SCENE_TICKS)) {
    if (titled_on_screen && !title_due()) {  // two seconds on: the picture alone
      pc::VideoWrite hold;
      std::memcpy(vga_screen_memory(), picture.data(), SCREEN_BYTES);
      titled_on_screen = false;
    }
    present_frame();
  }
  close_display();
}

}  // namespace

int gallery_main() {
  // The textures live as long as the program, as the demo's do: kept reachable in static storage.
  static gallery_assets assets;
  if (!load_assets(assets)) return 1;
  install_keyboard_handler();
  leave_gallery = false;
  std::vector<int> shown;
  auto run = [&](int index, auto&& show) {
    if (leave_gallery) return;
    shown.push_back(index);
    show();
  };
  const char* const* names = gallery_scene_names;
  run(0, [&] { show_true_colour(assets, names[0]); });
  for (std::uint32_t kind = 0; kind < OUTPUT_KINDS; ++kind)
    run(1 + static_cast<int>(kind), [&] { show_converter(assets, kind, names[1 + kind]); });
  run(13, [&] { show_bump(assets, names[13]); });
  run(14, [&] { show_feedback(assets, names[14]); });
  run(15, [&] { show_fillers(assets, names[15]); });
  run(16, [&] { show_object_list(assets, names[16]); });
  run(17, [&] { show_flight(assets, names[17]); });
  run(18, [&] { show_quick_screen(names[18]); });
  remove_keyboard_handler();
  set_video_mode(0x03);
  std::string line = "gallery:";
  for (std::size_t i = 0; i < shown.size(); ++i) line += std::string(i ? ", " : " ") + gallery_scene_names[shown[i]];
  pc::dos_printf("%s\n", line.c_str());
  return 0;
}
