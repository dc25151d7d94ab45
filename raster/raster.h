// The polygon rasterizer: convex polygons with up to eight interpolated integer attributes,
// traced edge by edge into two per-row tables and filled span by span into draw_buffer.
//
// Use:
//   select_fillers(render_mode)      once per object: picks trace_edge, fill_spans, attr_list
//   set_texture(block, 1 or 2)       texture_map / env_map from a 66560-byte texture block
//   draw_polygon(count, vertices)    clockwise, convex; clamped to the screen, traced, filled
//   enable_zbuffer(1)                allocates the depth buffer (all entries 0xFFFFFFFF)
//
// Edge tables hold 16.16 values (the perspective tracer's depth slot holds plain integers).
// The 8-bit fillers write palette indices; the 32-bit fillers copy 4-byte texels.
#pragma once

#include <cstdint>

#include "video/render_target.h"

// One polygon corner: eight signed 32-bit fields in this order (the field index is the position).
struct poly_vertex {
  std::int32_t x;      // 0: screen column
  std::int32_t y;      // 1: screen row, growing downward
  std::int32_t u;      // 2: texture column
  std::int32_t v;      // 3: texture row
  std::int32_t env_u;  // 4: environment column
  std::int32_t env_v;  // 5: environment row
  std::int32_t shade;  // 6: colour index, or an offset added to the texel
  std::int32_t z;      // 7: depth (0-65535 with depth test; >= 1 with perspective)
};

// render_mode bits.
inline constexpr std::int32_t RM_FLAT = 1;
inline constexpr std::int32_t RM_GOURAUD = 2;
inline constexpr std::int32_t RM_TEXTURE = 4;
inline constexpr std::int32_t RM_ENVMAP = 8;
inline constexpr std::int32_t RM_BUMP = 16;
inline constexpr std::int32_t RM_ZBUFFER = 32;
inline constexpr std::int32_t RM_PERSPECTIVE = 64;

// Field indices of poly_vertex.
inline constexpr std::int32_t FIELD_X = 0;
inline constexpr std::int32_t FIELD_Y = 1;
inline constexpr std::int32_t FIELD_U = 2;
inline constexpr std::int32_t FIELD_V = 3;
inline constexpr std::int32_t FIELD_ENV_U = 4;
inline constexpr std::int32_t FIELD_ENV_V = 5;
inline constexpr std::int32_t FIELD_SHADE = 6;
inline constexpr std::int32_t FIELD_Z = 7;

inline constexpr std::int32_t MAX_ATTRS = 8;               // slots of the edge tables
inline constexpr std::int32_t MAX_EDGE_ROWS = 640;         // rows of the edge tables
inline constexpr std::int32_t MAX_RENDER_BITS = 7;         // render_mode bits 0-6
inline constexpr std::int32_t TEXTURE_SIZE = 256;          // maps are TEXTURE_SIZE x TEXTURE_SIZE
inline constexpr std::int32_t TEXTURE_BLOCK_SIZE = 66560;  // 8-bit map + alignment slack
inline constexpr std::int32_t TEXTURE_ALIGN = 1024;

using edge_tracer = void (*)(poly_vertex a, poly_vertex b);
using span_filler = void (*)(const poly_vertex* vertices);

// Field masks per render_mode bit (bit k of a mask stands for field k): normal and direct mode.
extern const std::int32_t attr_sets[2][MAX_RENDER_BITS];

// The attributes interpolated now, in increasing field order; slot k holds field attr_list[k].
extern std::int32_t attr_list[MAX_ATTRS];
extern std::int32_t attr_count;

// Per-row attribute values of the left and right side: [slot][row].
extern std::int32_t left_edges[MAX_ATTRS][MAX_EDGE_ROWS];
extern std::int32_t right_edges[MAX_ATTRS][MAX_EDGE_ROWS];

// Bounding box of the polygon being drawn, after clamping to the screen.
extern std::int32_t poly_ymin;
extern std::int32_t poly_ymax;
extern std::int32_t poly_xmin;
extern std::int32_t poly_xmax;

// Current tracer and filler; null until the first select_fillers.
extern edge_tracer trace_edge;
extern span_filler fill_spans;

// 256x256 maps on 1024-byte boundaries (bytes in 8-bit mode, 32-bit words otherwise); null at start.
extern std::uint8_t* texture_map;
extern std::uint8_t* env_map;

// The depth buffer (zbuffer, zbuffer_flag) and the draw buffer are the render target's
// (video/render_target.h).

// Draws one convex, clockwise polygon of `count` corners with the current tracer and filler.
void draw_polygon(std::int32_t count, const poly_vertex* vertices);

// Many triangles under one set-up (a mesh's faces). one_pass_triangles() is true when the
// current set-up is one draw_polygon draws triangles of in one pass (the depth-tested affine
// modes, with a texture map and a usable depth buffer); while the set-up stays as it is,
// draw_one_pass_triangle(a, b, c) does exactly what draw_polygon(3, {a, b, c}) does (pixels,
// depths, bounds), without the per-polygon checks and reading the corners where they are.
bool one_pass_triangles();
void draw_one_pass_triangle(const poly_vertex& a, const poly_vertex& b, const poly_vertex& c);
// A run of faces in drawing order for the current set-up after one_pass_triangles(): for each
// k < count the face whose indices stand at faces + (order[k] & ~3). Where bit 0 of order[k] is
// set the face is a triangle whose corners records[face[0]], records[face[1]], records[face[2]]
// all lie inside the screen (x in 0 .. screen_width - 1, y in 0 .. screen_height - 1), drawn here
// with draw_one_pass_triangle's pixels and depths, the bounds left as they were; every other
// face is handed to other(face).
void draw_one_pass_run(const poly_vertex* records, const std::int32_t* faces, const std::int32_t* order,
                       std::int32_t count, void (*other)(const std::int32_t* face));

// Chooses trace_edge, fill_spans, attr_list and attr_count for a render mode. 0 when the mode
// has a filler of its own, 1 when the plain texture filler stands in.
int select_fillers(std::int32_t render_mode);

// The map inside a texture block (block rounded down to 1024, plus 1024); which = 1 stores it
// as texture_map, 2 as env_map, anything else stores nothing. A null block gives (and stores) null.
std::uint8_t* set_texture(std::uint8_t* block, std::int32_t which);

// on != 0: allocates the depth buffer for the current screen size, all entries empty; on = 0:
// releases it. 0 on success, 1 when the buffer cannot be allocated (zbuffer_flag unchanged).
int enable_zbuffer(std::int32_t on);

// Edge tracers.
void trace_edge_linear(poly_vertex a, poly_vertex b);
void trace_edge_perspective(poly_vertex a, poly_vertex b);

// 8-bit span fillers.
void fill_flat(const poly_vertex* vertices);
void fill_gouraud(const poly_vertex* vertices);
void fill_texture(const poly_vertex* vertices);
void fill_texture_z(const poly_vertex* vertices);
void fill_texture_persp(const poly_vertex* vertices);
void fill_texture_gouraud(const poly_vertex* vertices);
void fill_texture_env(const poly_vertex* vertices);
void fill_overlay(const poly_vertex* vertices);

// 32-bit span fillers.
void fill_texture_32(const poly_vertex* vertices);
void fill_texture_z_32(const poly_vertex* vertices);
void fill_texture_persp_32(const poly_vertex* vertices);
