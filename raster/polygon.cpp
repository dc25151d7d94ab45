// Polygon set-up: the rasterizer's shared state, the choice of tracer and filler, the bounding
// box and its clamping, the texture addresses and the depth buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "raster/linear_trace.h"
#include "raster/raster.h"
#include "raster/span_common.h"
#include "raster/texture_z_triangle.h"
#include "video/render_target.h"

const std::int32_t attr_sets[2][MAX_RENDER_BITS] = {
    {0x01, 0x41, 0x0D, 0x31, 0x3D, 0x80, 0x80},  // normal
    {0x01, 0x42, 0x0E, 0x32, 0x3D, 0x80, 0x80},  // direct mode: y in place of x
};

std::int32_t attr_list[MAX_ATTRS];
std::int32_t attr_count = 0;
std::int32_t left_edges[MAX_ATTRS][MAX_EDGE_ROWS];
std::int32_t right_edges[MAX_ATTRS][MAX_EDGE_ROWS];
std::int32_t poly_ymin = 0;
std::int32_t poly_ymax = 0;
std::int32_t poly_xmin = 0;
std::int32_t poly_xmax = 0;
edge_tracer trace_edge = nullptr;
span_filler fill_spans = nullptr;
std::uint8_t* texture_map = nullptr;
std::uint8_t* env_map = nullptr;

namespace raster_detail {
std::uint32_t* owned_zbuffer = nullptr;
std::size_t owned_zbuffer_entries = 0;
}  // namespace raster_detail

using raster_detail::owned_zbuffer;
using raster_detail::owned_zbuffer_entries;

namespace {

// 32-bit draw buffer: one span filler per supported mode, anything else falls back.
int select_true_colour_filler(std::int32_t render_mode) {
  switch (render_mode) {
    case RM_TEXTURE:
    case RM_ENVMAP: fill_spans = fill_texture_32; return 0;
    case RM_ZBUFFER | RM_TEXTURE:
    case RM_ZBUFFER | RM_ENVMAP: fill_spans = fill_texture_z_32; return 0;
    case RM_PERSPECTIVE | RM_TEXTURE:
    case RM_PERSPECTIVE | RM_ENVMAP: fill_spans = fill_texture_persp_32; return 0;
    default: fill_spans = fill_texture_32; return 1;
  }
}

// 8-bit draw buffer.
int select_palette_filler(std::int32_t render_mode) {
  switch (render_mode) {
    case RM_FLAT: fill_spans = fill_flat; return 0;
    case RM_GOURAUD: fill_spans = fill_gouraud; return 0;
    case RM_TEXTURE:
    case RM_ENVMAP: fill_spans = fill_texture; return 0;
    case RM_GOURAUD | RM_TEXTURE: fill_spans = fill_texture_gouraud; return 0;
    case RM_TEXTURE | RM_ENVMAP: fill_spans = fill_texture_env; return 0;
    case RM_BUMP: fill_spans = fill_overlay; return 0;
    case RM_ZBUFFER | RM_TEXTURE:
    case RM_ZBUFFER | RM_ENVMAP: fill_spans = fill_texture_z; return 0;
    case RM_PERSPECTIVE | RM_TEXTURE:
    case RM_PERSPECTIVE | RM_ENVMAP: fill_spans = fill_texture_persp; return 0;
    default: fill_spans = fill_texture; return 1;
  }
}

// attr_list from the masks of every render_mode bit that is set.
void build_attr_list(std::int32_t render_mode) {
  const std::int32_t* masks = attr_sets[direct_mode ? 1 : 0];
  std::int32_t fields = 0;
  for (std::int32_t bit = 0; bit < MAX_RENDER_BITS; ++bit)
    if (render_mode & (1 << bit)) fields |= masks[bit];
  attr_count = 0;
  for (std::int32_t field = 0; field < 8 && attr_count < MAX_ATTRS; ++field)
    if (fields & (1 << field)) attr_list[attr_count++] = field;
}

// The clamping of a box that sticks out of the screen somewhere, side by side in the defined
// order; false at the first side the polygon lies wholly beyond.
bool clamp_sticking_out(std::int32_t xmin, std::int32_t xmax, std::int32_t ymin, std::int32_t ymax) {
  poly_xmin = xmin;
  poly_xmax = xmax;
  poly_ymin = ymin;
  poly_ymax = ymax;
  if (poly_ymin < 0) {
    if (poly_ymax < 0) return false;
    poly_ymin = 0;
  }
  if (poly_ymax > screen_height - 1) {
    if (poly_ymin > screen_height - 1) return false;
    poly_ymax = screen_height - 1;
  }
  if (poly_xmin < 0) {
    if (poly_xmax < 0) return false;
    poly_xmin = 0;
  }
  if (poly_xmax > screen_width - 1) {
    if (poly_xmin > screen_width - 1) return false;
    poly_xmax = screen_width - 1;
  }
  return true;
}

// What clamp_bounding_box found.
enum class box_place { off_screen, inside, clamped };

// Stores the box xmin..xmax, ymin..ymax in poly_*, clamped to the screen when it sticks out;
// off_screen when the polygon lies wholly off one side. The tail both box clampers share, kept
// inline in each: the inside test is on every triangle's path, the clamping seldom.
[[gnu::always_inline]] inline box_place place_box(std::int32_t xmin, std::int32_t xmax, std::int32_t ymin,
                                                  std::int32_t ymax) {
  const bool inside = ymin >= 0 && ymax <= screen_height - 1 && xmin >= 0 && xmax <= screen_width - 1;
  if (!inside) return clamp_sticking_out(xmin, xmax, ymin, ymax) ? box_place::clamped : box_place::off_screen;
  poly_xmin = xmin;
  poly_xmax = xmax;
  poly_ymin = ymin;
  poly_ymax = ymax;
  return box_place::inside;
}

// Bounding box of the corners, then clamped to the screen; off_screen when the polygon lies
// wholly off one side. The box is widened in locals (minimum and maximum without branches) and
// stored once; a rejected polygon leaves the bounds as far as the clamping got.
// Corner(i) gives corner i.
template <typename Corner>
box_place clamp_bounding_box(std::int32_t count, Corner corner) {
  std::int32_t xmin = corner(0).x, xmax = xmin;
  std::int32_t ymin = corner(0).y, ymax = ymin;
  for (std::int32_t i = 1; i < count; ++i) {
    const poly_vertex& v = corner(i);
    ymin = std::min(ymin, v.y);
    ymax = std::max(ymax, v.y);
    xmin = std::min(xmin, v.x);
    xmax = std::max(xmax, v.x);
  }
  return place_box(xmin, xmax, ymin, ymax);
}

// Minimum and maximum without branches: which corner is extreme follows no pattern, and the
// compiler makes branches of std::min here (one comparison for both, even when told the
// outcome is unpredictable). A conditional move where there is one, else arithmetic in 64 bits
// (so any two words).
std::int32_t lower_of(std::int32_t a, std::int32_t b) {
#if defined(__x86_64__) && defined(__GNUC__)
  __asm__("cmpl %1, %0\n\tcmovgl %1, %0" : "+r"(a) : "r"(b) : "cc");
  return a;
#else
  const std::int64_t d = std::int64_t{a} - b;
  return static_cast<std::int32_t>(b + (d & (d >> 63)));
#endif
}
std::int32_t higher_of(std::int32_t a, std::int32_t b) {
#if defined(__x86_64__) && defined(__GNUC__)
  __asm__("cmpl %1, %0\n\tcmovll %1, %0" : "+r"(a) : "r"(b) : "cc");
  return a;
#else
  const std::int64_t d = std::int64_t{a} - b;
  return static_cast<std::int32_t>(a - (d & (d >> 63)));
#endif
}

// clamp_bounding_box for three corners, written out: the same bounds and outcome.
box_place clamp_triangle_box(const poly_vertex& a, const poly_vertex& b, const poly_vertex& c) {
  const std::int32_t xmin = lower_of(lower_of(a.x, b.x), c.x), xmax = higher_of(higher_of(a.x, b.x), c.x);
  const std::int32_t ymin = lower_of(lower_of(a.y, b.y), c.y), ymax = higher_of(higher_of(a.y, b.y), c.y);
  return place_box(xmin, xmax, ymin, ymax);
}

// Perspective polygons need every depth at least 1. One that reaches the viewer's plane is
// skipped whole rather than filled from the stale table rows its untraced edges would leave.
bool depths_in_front(std::int32_t count, const poly_vertex* vertices) {
  for (std::int32_t i = 0; i < count; ++i)
    if (vertices[i].z < 1) return false;
  return true;
}

// The render format is one the tables and buffers can hold.
bool format_is_sound() {
  return screen_width >= 1 && screen_width <= 640 && screen_height >= 1 && screen_height <= MAX_EDGE_ROWS;
}

}  // namespace

// Nothing is drawn without a tracer and filler, with no corners, in direct mode (which has no
// frame buffers to draw into) or into a null draw buffer (fill_overlay writes no pixels and
// needs none).
void draw_polygon(std::int32_t count, const poly_vertex* vertices) {
  if (count < 1 || vertices == nullptr || trace_edge == nullptr || fill_spans == nullptr) return;
  if (direct_mode || !format_is_sound()) return;
  if (draw_buffer == nullptr && fill_spans != fill_overlay) return;
  if (trace_edge == trace_edge_perspective && !depths_in_front(count, vertices)) return;
  const box_place place =
      clamp_bounding_box(count, [vertices](std::int32_t i) -> const poly_vertex& { return vertices[i]; });
  if (place == box_place::off_screen) return;
  if (count == 3 && raster_detail::draw_texture_z_triangle(vertices, place == box_place::clamped)) return;
  // The linear tracer takes the whole polygon at once, specialised for the slot count; any
  // other tracer is called edge by edge.
  if (trace_edge == trace_edge_linear) {
    raster_detail::trace_polygon_linear(count, vertices);
  } else {
    for (std::int32_t i = 0; i + 1 < count; ++i) trace_edge(vertices[i], vertices[i + 1]);
    trace_edge(vertices[count - 1], vertices[0]);
  }
  fill_spans(vertices);
}

// Everything draw_polygon tests before it reaches the one-pass path, for a whole run of
// triangles; only the depth-tested affine modes with a texture map qualify (a null map would
// take its flat colour from the corners' shade, which the callers need not set).
bool one_pass_triangles() {
  if (trace_edge == nullptr || fill_spans == nullptr || direct_mode || !format_is_sound()) return false;
  if (draw_buffer == nullptr || texture_map == nullptr) return false;
  return raster_detail::one_pass_set_up();
}

// draw_polygon(3, ...) after one_pass_triangles: the same bounds and pixels, the corners read
// where they are. A clamped triangle with a corner far off the screen takes the tables, as in
// draw_polygon.
void draw_one_pass_triangle(const poly_vertex& a, const poly_vertex& b, const poly_vertex& c) {
  const box_place place = clamp_triangle_box(a, b, c);
  if (place == box_place::off_screen) return;
  const raster_detail::triangle_corners corners = {&a, &b, &c};
  const bool clamped = place == box_place::clamped;
  if (clamped && !raster_detail::near_screen(corners)) [[unlikely]] {
    const poly_vertex copy[3] = {a, b, c};
    raster_detail::trace_polygon_linear(3, copy);
    fill_spans(copy);
    return;
  }
  raster_detail::draw_set_up_triangle(corners, clamped, texture_map);
}

void draw_one_pass_run(const poly_vertex* records, const std::int32_t* faces, const std::int32_t* order,
                       std::int32_t count, void (*other)(const std::int32_t* face)) {
  raster_detail::draw_inside_run(records, faces, order, count, other);
}

int select_fillers(std::int32_t render_mode) {
  trace_edge = (render_mode & RM_PERSPECTIVE) ? trace_edge_perspective : trace_edge_linear;
  int result = 0;
  if (screen_bpp > 8) result = select_true_colour_filler(render_mode);
  else if (!direct_mode) result = select_palette_filler(render_mode);
  build_attr_list(render_mode);
  return result;
}

// The map starts at the first multiple of 1024 above the block's address (1024 above an address
// that is already a multiple). A null block stays null instead of becoming address 1024.
std::uint8_t* set_texture(std::uint8_t* block, std::int32_t which) {
  std::uint8_t* map = nullptr;
  if (block != nullptr) {
    const auto offset = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(block) & 1023u);
    map = block + (TEXTURE_ALIGN - offset);
  }
  if (which == 1) texture_map = map;
  if (which == 2) env_map = map;
  return map;
}

// A new buffer starts empty (every entry 0xFFFFFFFF), so the first frame draws normally. Turning
// it on again while it exists replaces the old buffer rather than leaking it.
int enable_zbuffer(std::int32_t on) {
  if (on != 0) {
    if (screen_width < 1 || screen_height < 1) return 1;
    const std::size_t entries = static_cast<std::size_t>(screen_width) * static_cast<std::size_t>(screen_height);
    auto* buffer = static_cast<std::uint32_t*>(std::malloc(entries * sizeof(std::uint32_t)));
    if (buffer == nullptr) return 1;
    std::memset(buffer, 0xFF, entries * sizeof(std::uint32_t));
    std::free(owned_zbuffer);
    owned_zbuffer = buffer;
    owned_zbuffer_entries = entries;
    zbuffer = buffer;
    zbuffer_flag = RM_ZBUFFER;
    return 0;
  }
  std::free(owned_zbuffer);
  owned_zbuffer = nullptr;
  owned_zbuffer_entries = 0;
  zbuffer = nullptr;
  zbuffer_flag = 0;
  return 0;
}

namespace raster_detail {

namespace {
alignas(1024) std::uint8_t flat_map_8[TEXTURE_SIZE * TEXTURE_SIZE];
alignas(1024) std::uint32_t flat_map_32[TEXTURE_SIZE * TEXTURE_SIZE];
alignas(1024) const std::uint8_t zero_map_8[TEXTURE_SIZE * TEXTURE_SIZE] = {};
std::int32_t flat_map_8_colour = -1;  // -1: not filled yet
bool flat_map_32_filled = false;
std::uint32_t flat_map_32_colour = 0;
}  // namespace

const std::uint8_t* flat_texture_8(const poly_vertex* vertices) {
  const std::int32_t colour = vertices ? (vertices[0].shade & 0xFF) : 0;
  if (colour != flat_map_8_colour) {
    std::memset(flat_map_8, colour, sizeof flat_map_8);
    flat_map_8_colour = colour;
  }
  return flat_map_8;
}

const std::uint8_t* env_or_zero_8() { return env_map != nullptr ? env_map : zero_map_8; }
const std::uint8_t* zero_map() { return zero_map_8; }

const std::uint32_t* texture_or_flat_32(const poly_vertex* vertices) {
  if (texture_map != nullptr) return reinterpret_cast<const std::uint32_t*>(texture_map);
  const std::uint32_t colour = vertices ? fx::bits(vertices[0].shade) : 0u;
  if (!flat_map_32_filled || colour != flat_map_32_colour) {
    for (std::uint32_t& texel : flat_map_32) texel = colour;
    flat_map_32_colour = colour;
    flat_map_32_filled = true;
  }
  return flat_map_32;
}

}  // namespace raster_detail
