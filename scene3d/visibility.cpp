#include "scene3d/visibility.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RETRACE_CULL_VEX 1
#endif

#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "scene3d/transform.h"
#include "video/display.h"

vec3i light_position = {900, 10000, -400};
std::int32_t light_base = 0;
std::int32_t light_range = 256;
std::int32_t light_max = 255;

void (*face_polygon_drawer)(std::int32_t count, const poly_vertex* vertices) = draw_polygon;

std::int32_t bucket_count[BUCKET_COUNT];
std::int32_t bucket_table[BUCKET_COUNT][BUCKET_CAPACITY];

namespace {

// The corner records of the face being drawn. Fields a mode does not set keep what the previous
// face left in them; the filler of that mode does not read them.
poly_vertex face_corners[4];

const std::int32_t* vertex_of(const std::int32_t* array, std::int32_t index) { return array + index * 3; }

std::int32_t clamp_bucket(std::int32_t value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// A bucket with room for one more face: b itself, else the nearest one with room, nearer buckets
// (drawn later) tried first at each distance. The buckets hold 256 x 800 faces in all, more than
// MAX_FACES, so there is always one.
std::int32_t bucket_with_room(std::int32_t b) {
  if (bucket_count[b] < BUCKET_CAPACITY) return b;
  for (std::int32_t step = 1; step < BUCKET_COUNT; ++step) {
    if (b - step >= 0 && bucket_count[b - step] < BUCKET_CAPACITY) return b - step;
    if (b + step < BUCKET_COUNT && bucket_count[b + step] < BUCKET_CAPACITY) return b + step;
  }
  return -1;
}

// 32-bit sum of squares, wrapping as the machine's would.
std::int32_t squared_length(std::int32_t x, std::int32_t y, std::int32_t z) {
  return fx::add(fx::add(fx::mul(x, x), fx::mul(y, y)), fx::mul(z, z));
}

void fill_texcoords(poly_vertex& corner, const object3d* object, std::int32_t vi) {
  // An object without texture coordinates samples texel (0, 0) rather than reading through null.
  corner.u = object->texcoords ? object->texcoords[vi * 2] : 0;
  corner.v = object->texcoords ? object->texcoords[vi * 2 + 1] : 0;
}

void fill_env(poly_vertex& corner, const object3d* object, std::int32_t vi) {
  const std::int32_t* n = vertex_of(object->view_normals, vi);
  corner.env_u = fx::add(n[0], 128);
  corner.env_v = fx::sub(128, n[1]);
}

// What the corners of one object's faces carry, decided once per object.
struct corner_plan {
  std::int32_t mode;  // render_mode without RM_ZBUFFER and RM_PERSPECTIVE
  bool depth_test;    // z = view depth / 2, at most 65535
  bool perspective;   // z = view depth
};

corner_plan plan_corners(const object3d* object) {
  return {object->render_mode & ~(RM_ZBUFFER | RM_PERSPECTIVE), zbuffer_flag != 0 || (object->render_mode & RM_ZBUFFER),
          (object->render_mode & RM_PERSPECTIVE) != 0};
}

// Sets the fields of one corner that the object's render mode uses.
void fill_corner(poly_vertex& corner, const corner_plan& plan, const object3d* object, std::int32_t p,
                 std::int32_t vi) {
  switch (plan.mode) {
    case RM_GOURAUD: corner.shade = light_intensity(object, p); break;
    case RM_GOURAUD | RM_TEXTURE:
      corner.shade = light_intensity(object, p);
      fill_texcoords(corner, object, vi);
      break;
    case RM_TEXTURE: fill_texcoords(corner, object, vi); break;
    case RM_TEXTURE | RM_ENVMAP:
    case RM_BUMP:
      fill_texcoords(corner, object, vi);
      fill_env(corner, object, vi);
      break;
    case RM_ENVMAP: fill_env(corner, object, vi); break;
    default: break;
  }
  const std::int32_t view_z = object->view_vertices[vi * 3 + 2];
  if (plan.depth_test) {
    const std::int32_t z = fx::neg(view_z) >> 1;
    corner.z = z > 65535 ? 65535 : z;
  }
  if (plan.perspective) corner.z = fx::neg(view_z);
  corner.x = object->screen_points[vi * 2];
  corner.y = object->screen_points[vi * 2 + 1];
}

// Draws the face whose first index is at position p of faces.
void draw_face(object3d* object, const corner_plan& plan, std::int32_t p) {
  std::int32_t corners = 0;
  for (std::int32_t j = 0; j < 4; ++j) {
    const std::int32_t vi = object->faces[p + j];
    if (vi < 0) break;
    fill_corner(face_corners[j], plan, object, p + j, vi);
    ++corners;
  }
  if (object->render_mode == RM_FLAT) face_corners[0].shade = light_intensity(object, p);
  if (corners > 0) face_polygon_drawer(corners, face_corners);
}

// The corner of one vertex for an object drawn with the environment map and the depth test:
// every field such a corner gets depends on the vertex alone, so it is worked out once per
// vertex before the faces are drawn. Drawing a face copies its corners' records, or, where the
// rasterizer draws the object's triangles in one pass, hands it the records where they are
// (their other fields stay 0, and that path reads none of them).
alignas(32) poly_vertex env_corners[MAX_VERTICES];
// The screen sides each of those corners lies beyond (bit 0 left, 1 right, 2 above, 3 below).
std::uint8_t env_outcodes[MAX_VERTICES];

bool uses_env_corners(const object3d* object, const corner_plan& plan) {
  return plan.mode == RM_ENVMAP && plan.depth_test && !plan.perspective && object->vertex_count >= 0 &&
         object->vertex_count <= MAX_VERTICES;
}

std::uint8_t outcode(std::int32_t x, std::int32_t y, std::int32_t last_column, std::int32_t last_row) {
  return static_cast<std::uint8_t>((x < 0) | (x > last_column) << 1 | (y < 0) << 2 | (y > last_row) << 3);
}

#if defined(__SSE2__)
// The outcodes of two points from the sign masks of the comparisons x0 y0 x1 y1 < 0 (bits 0-3)
// and > the last column or row (bits 4-7): point 0's in the low byte, point 1's in the high one.
constexpr auto pair_outcodes = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    const unsigned below = m & 15, above = m >> 4;
    const auto code = [&](unsigned x_lane, unsigned y_lane) {
      return ((below >> x_lane) & 1) | ((above >> x_lane) & 1) << 1 | ((below >> y_lane) & 1) << 2 |
             ((above >> y_lane) & 1) << 3;
    };
    table[m] = static_cast<std::uint16_t>(code(0, 1) | code(2, 3) << 8);
  }
  return table;
}();
#endif

// The screen sides each vertex's screen point lies beyond, into env_outcodes: two points at a
// time where there is SSE2.
void fill_env_outcodes(const std::int32_t* points, std::int32_t count) {
  const std::int32_t last_column = screen_width - 1, last_row = screen_height - 1;
  std::int32_t vi = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i last = _mm_setr_epi32(last_column, last_row, last_column, last_row);
  for (; vi + 2 <= count; vi += 2) {
    const __m128i xy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(points + vi * 2));
    const int below = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(zero, xy)));
    const int above = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(xy, last)));
    const std::uint16_t codes = pair_outcodes[static_cast<std::size_t>(below | above << 4)];
    std::memcpy(env_outcodes + vi, &codes, sizeof codes);
  }
#endif
  for (; vi < count; ++vi) env_outcodes[vi] = outcode(points[vi * 2], points[vi * 2 + 1], last_column, last_row);
}

// The corner record of vertex `vi`: its screen point, its environment-map coordinates from the
// view normal, its depth from the view z.
inline void fill_env_corner(std::int32_t vi, const std::int32_t* normals, const std::int32_t* view,
                            const std::int32_t* points) {
  poly_vertex& c = env_corners[vi];
  c.x = points[vi * 2];
  c.y = points[vi * 2 + 1];
  c.env_u = fx::add(normals[vi * 3], 128);
  c.env_v = fx::sub(128, normals[vi * 3 + 1]);
  const std::int32_t z = fx::neg(view[vi * 3 + 2]) >> 1;
  c.z = z > 65535 ? 65535 : z;
}

// The corner records of every vertex, and with Outcodes the screen sides they lie beyond (only
// the one-pass loop reads those).
template <bool Outcodes>
void fill_env_corners(const object3d* object) {
  const std::int32_t* normals = object->view_normals;
  const std::int32_t* view = object->view_vertices;
  const std::int32_t* points = object->screen_points;
  for (std::int32_t vi = 0; vi < object->vertex_count; ++vi) fill_env_corner(vi, normals, view, points);
  if constexpr (Outcodes) fill_env_outcodes(points, object->vertex_count);
}

// True when a face of the object in env_corners lies wholly beyond one side of the screen (all
// its corners share a bit): draw_polygon would draw nothing of it and only leave its bounds.
// False for a face with a negative index among its first three, which the corner walk takes.
bool env_face_off_screen(const std::int32_t* face) {
  const std::int32_t a = face[0], b = face[1], c = face[2], d = face[3];
  if ((a | b | c) < 0) return false;
  std::uint32_t shared = env_outcodes[a] & env_outcodes[b] & env_outcodes[c];
  if (d >= 0) shared &= env_outcodes[d];
  return shared != 0;
}

void copy_env_corner(poly_vertex& corner, const poly_vertex& c) {
  corner.x = c.x;
  corner.y = c.y;
  corner.env_u = c.env_u;
  corner.env_v = c.env_v;
  corner.z = c.z;
}

// draw_face for an object whose corners are in env_corners: the same fields set, the others
// left as they were. The fourth record is written for a quadrilateral only; after a triangle it
// keeps what it held, which nothing reads, since the count given is 3. A face with a negative
// index among its first three takes the corner-by-corner walk. With `one_pass` (the drawer is
// draw_polygon and the rasterizer's set-up is its one-pass one), a triangle goes straight to
// the one-pass path with the same outcome.
[[gnu::always_inline]] inline void draw_env_face(const std::int32_t* face, bool one_pass) {
  if ((face[0] | face[1] | face[2]) < 0) [[unlikely]] {
    std::int32_t corners = 0;
    while (corners < 4 && face[corners] >= 0) {
      copy_env_corner(face_corners[corners], env_corners[face[corners]]);
      ++corners;
    }
    if (corners > 0) face_polygon_drawer(corners, face_corners);
    return;
  }
  if (one_pass && face[3] < 0) {
    draw_one_pass_triangle(env_corners[face[0]], env_corners[face[1]], env_corners[face[2]]);
    return;
  }
  copy_env_corner(face_corners[0], env_corners[face[0]]);
  copy_env_corner(face_corners[1], env_corners[face[1]]);
  copy_env_corner(face_corners[2], env_corners[face[2]]);
  std::int32_t corners = 3;
  if (face[3] >= 0) {
    copy_env_corner(face_corners[3], env_corners[face[3]]);
    corners = 4;
  }
  face_polygon_drawer(corners, face_corners);
}

#if defined(RETRACE_CULL_VEX)
// The one-pass objects' faces culled four at a time where the processor has AVX (decided once;
// the tests also take the plain path, see use_plain_face_cull).
bool vex_cull = __builtin_cpu_supports("avx");

// A vertex's screen point and view depth side by side, so that one load brings all three.
struct alignas(16) cull_point {
  std::int32_t x, y, z, unused;
};
cull_point cull_points[MAX_VERTICES];
static_assert(sizeof(poly_vertex) == 32 && offsetof(poly_vertex, env_u) == 16 && offsetof(poly_vertex, z) == 28);

// fill_env_corners (without the outcodes) and the cull points in one pass, two vertices at a
// time: each corner record written as two halves, (x, y, 0, 0) and (env_u, env_v, 0, z), the
// fields that stay 0 written as 0.
__attribute__((target("avx"))) void fill_env_corners_and_cull_points(const object3d* object) {
  const std::int32_t* points = object->screen_points;
  const std::int32_t* normals = object->view_normals;
  const std::int32_t* view = object->view_vertices;
  const std::int32_t count = object->vertex_count;
  auto* corners = reinterpret_cast<__m128i*>(env_corners);
  auto* culled = reinterpret_cast<__m128i*>(cull_points);
  const __m128i zero = _mm_setzero_si128(), env_sign = _mm_setr_epi32(1, -1, 0, 0);
  const __m128i env_centre = _mm_setr_epi32(128, 128, 0, 0), nearest = _mm_set1_epi32(65535);
  std::int32_t vi = 0;
  for (; vi + 2 <= count; vi += 2) {
    const __m128i xy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(points + vi * 2));
    const __m128i view_z = _mm_setr_epi32(view[vi * 3 + 2], view[vi * 3 + 5], 0, 0);
    // fx::neg(z) >> 1, at most 65535; then the environment pair 128 + x, 128 - y.
    const __m128i depth = _mm_min_epi32(_mm_srai_epi32(_mm_sub_epi32(zero, view_z), 1), nearest);
    const __m128i env0 = _mm_add_epi32(
        _mm_sign_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(normals + vi * 3)), env_sign), env_centre);
    const __m128i env1 = _mm_add_epi32(
        _mm_sign_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(normals + vi * 3 + 3)), env_sign), env_centre);
    _mm_store_si128(corners + vi * 2, _mm_unpacklo_epi64(xy, zero));
    _mm_store_si128(corners + vi * 2 + 1, _mm_blend_epi16(env0, _mm_slli_si128(depth, 12), 0xC0));
    _mm_store_si128(corners + vi * 2 + 2, _mm_unpackhi_epi64(xy, zero));
    _mm_store_si128(corners + vi * 2 + 3, _mm_blend_epi16(env1, _mm_slli_si128(depth, 8), 0xC0));
    const __m128i z_pairs = _mm_unpacklo_epi32(view_z, zero);
    _mm_store_si128(culled + vi, _mm_unpacklo_epi64(xy, z_pairs));
    _mm_store_si128(culled + vi + 1, _mm_unpackhi_epi64(xy, z_pairs));
  }
  if (vi < count) {
    fill_env_corner(vi, normals, view, points);
    cull_points[vi] = {points[vi * 2], points[vi * 2 + 1], view[vi * 3 + 2], 0};
  }
}

// What cull_faces_on_screen found.
struct on_screen_faces {
  std::int32_t kept;       // faces filed into visible_faces and face_buckets
  std::int32_t turned;     // faces cull_faces keeps (turned to the viewer, in front of the eye)
  std::int32_t last_face;  // position in faces of the face of those drawn last, -1 for none
};

// Byte shuffles that move the lanes whose bit is set in the index to the front, in order.
constexpr auto front_lanes = [] {
  std::array<std::array<std::uint8_t, 16>, 16> table{};
  for (unsigned m = 0; m < 16; ++m) {
    unsigned to = 0;
    for (unsigned lane = 0; lane < 4; ++lane)
      if ((m >> lane) & 1) {
        for (unsigned b = 0; b < 4; ++b) table[m][to * 4 + b] = static_cast<std::uint8_t>(lane * 4 + b);
        ++to;
      }
    for (; to < 4; ++to)
      for (unsigned b = 0; b < 4; ++b) table[m][to * 4 + b] = 0x80;
  }
  return table;
}();
constexpr auto lane_count = [] {
  std::array<std::uint8_t, 16> table{};
  for (unsigned m = 0; m < 16; ++m) table[m] = static_cast<std::uint8_t>((m & 1) + (m >> 1 & 1) + (m >> 2 & 1) + (m >> 3));
  return table;
}();

// x, y and z of four cull points, one point per lane.
__attribute__((target("avx"), always_inline)) inline void point_lanes(const cull_point& p0, const cull_point& p1,
                                                                       const cull_point& p2, const cull_point& p3,
                                                                       __m128i& x, __m128i& y, __m128i& z) {
  const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(&p0));
  const __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(&p1));
  const __m128i r2 = _mm_load_si128(reinterpret_cast<const __m128i*>(&p2));
  const __m128i r3 = _mm_load_si128(reinterpret_cast<const __m128i*>(&p3));
  const __m128i xy01 = _mm_unpacklo_epi32(r0, r1), xy23 = _mm_unpacklo_epi32(r2, r3);
  x = _mm_unpacklo_epi64(xy01, xy23);
  y = _mm_unpackhi_epi64(xy01, xy23);
  z = _mm_unpacklo_epi64(_mm_unpackhi_epi32(r0, r1), _mm_unpackhi_epi32(r2, r3));
}

// The order key of a kept face: drawn later the lower it is (nearer bucket, then filed earlier).
constexpr std::int32_t KEY_FACE_BITS = 13;
static_assert(MAX_FACES <= 1 << KEY_FACE_BITS);

// cull_faces's test for every face of an object whose cull points are filled, with the faces
// wholly beyond one side of the screen left out as well: those that are triangles (a
// quadrilateral is always filed), by the rule of env_face_off_screen. The positions filed into
// visible_faces have bit 0 set for a triangle wholly inside the screen. Four faces at a time, each
// lane the same wrapping arithmetic as cull_faces, the kept lanes' words moved together and
// stored at the next free place (the places up to three beyond the last kept face get words of
// no meaning, below face_count still). Besides the count filed it gives how many faces
// cull_faces would keep, and which of them is drawn last (the nearest bucket's first filed),
// so that the bounds it leaves can still be left when it is one of those left out.
__attribute__((target("avx"))) on_screen_faces cull_faces_on_screen(object3d* object) {
  const std::int32_t k = fx::mul(3, fx::sub(object->radius, object->depth));
  const std::int32_t* faces = object->faces;
  std::int32_t* buckets = object->face_buckets;
  std::int32_t* visible = object->visible_faces;
  const std::int32_t count = object->face_count;
  const std::int32_t last_column = screen_width - 1, last_row = screen_height - 1;
  const __m128i kv = _mm_set1_epi32(k), zero = _mm_setzero_si128();
  const __m128i columns = _mm_set1_epi32(last_column), rows = _mm_set1_epi32(last_row);
  const __m128i top_bucket = _mm_set1_epi32(BUCKET_COUNT - 1), none = _mm_set1_epi32(INT32_MAX);
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  __m128i first = none;
  std::int32_t n = 0, turned = 0, i = 0;
  for (; i + 4 <= count; i += 4, index = _mm_add_epi32(index, _mm_set1_epi32(4))) {
    const std::int32_t* f = faces + i * 4;
    __m128i xa, ya, za, xb, yb, zb, xc, yc, zc;
    point_lanes(cull_points[f[0]], cull_points[f[4]], cull_points[f[8]], cull_points[f[12]], xa, ya, za);
    point_lanes(cull_points[f[1]], cull_points[f[5]], cull_points[f[9]], cull_points[f[13]], xb, yb, zb);
    point_lanes(cull_points[f[2]], cull_points[f[6]], cull_points[f[10]], cull_points[f[14]], xc, yc, zc);
    const __m128i fourth = _mm_setr_epi32(f[3], f[7], f[11], f[15]);
    const __m128i w = _mm_sub_epi32(_mm_mullo_epi32(_mm_sub_epi32(xb, xa), _mm_sub_epi32(yc, yb)),
                                    _mm_mullo_epi32(_mm_sub_epi32(yb, ya), _mm_sub_epi32(xc, xb)));
    const __m128i zs = _mm_add_epi32(_mm_add_epi32(za, zb), zc);
    const __m128i bucket =
        _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(_mm_sub_epi32(kv, zs), 7), zero), top_bucket);
    const __m128i turned_lanes = _mm_andnot_si128(_mm_cmpgt_epi32(zero, w), _mm_cmpgt_epi32(zero, zs));
    const __m128i left = _mm_min_epi32(_mm_min_epi32(xa, xb), xc), right = _mm_max_epi32(_mm_max_epi32(xa, xb), xc);
    const __m128i top = _mm_min_epi32(_mm_min_epi32(ya, yb), yc), bottom = _mm_max_epi32(_mm_max_epi32(ya, yb), yc);
    const __m128i beyond = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(zero, right), _mm_cmpgt_epi32(left, columns)),
                                        _mm_or_si128(_mm_cmpgt_epi32(zero, bottom), _mm_cmpgt_epi32(top, rows)));
    const __m128i sticks_out = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(zero, left), _mm_cmpgt_epi32(right, columns)),
                                            _mm_or_si128(_mm_cmpgt_epi32(zero, top), _mm_cmpgt_epi32(bottom, rows)));
    // A lane is left out when it is beyond and a triangle (its fourth index negative): the two
    // sign bits together. A triangle that does not stick out is marked inside.
    const __m128i kept_lanes = _mm_andnot_si128(_mm_and_si128(beyond, fourth), turned_lanes);
    const __m128i inside = _mm_srli_epi32(_mm_andnot_si128(sticks_out, fourth), 31);
    const __m128i key = _mm_or_si128(_mm_slli_epi32(bucket, KEY_FACE_BITS), index);
    first = _mm_min_epi32(first, _mm_blendv_epi8(none, key, turned_lanes));
    const int kept_mask = _mm_movemask_ps(_mm_castsi128_ps(kept_lanes));
    const __m128i to_front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(front_lanes[kept_mask].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buckets + n), _mm_shuffle_epi8(bucket, to_front));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(visible + n),
                     _mm_shuffle_epi8(_mm_or_si128(_mm_slli_epi32(index, 2), inside), to_front));
    n += lane_count[kept_mask];
    turned += lane_count[_mm_movemask_ps(_mm_castsi128_ps(turned_lanes))];
  }
  alignas(16) std::int32_t keys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(keys), first);
  std::int32_t lowest = std::min(std::min(keys[0], keys[1]), std::min(keys[2], keys[3]));
  for (; i < count; ++i) {
    const std::int32_t* face = faces + i * 4;
    const cull_point &a = cull_points[face[0]], &b = cull_points[face[1]], &c = cull_points[face[2]];
    const std::int32_t w =
        fx::sub(fx::mul(fx::sub(b.x, a.x), fx::sub(c.y, b.y)), fx::mul(fx::sub(b.y, a.y), fx::sub(c.x, b.x)));
    const std::int32_t zs = fx::add(fx::add(a.z, b.z), c.z);
    const std::int32_t bucket = clamp_bucket(fx::sub(k, zs) >> 7);
    const bool turned_face = w >= 0 && zs < 0;
    const std::int32_t left = std::min({a.x, b.x, c.x}), right = std::max({a.x, b.x, c.x});
    const std::int32_t top = std::min({a.y, b.y, c.y}), bottom = std::max({a.y, b.y, c.y});
    const bool beyond = right < 0 || left > last_column || bottom < 0 || top > last_row;
    const bool inside = left >= 0 && right <= last_column && top >= 0 && bottom <= last_row && face[3] < 0;
    buckets[n] = bucket;
    visible[n] = 4 * i | static_cast<std::int32_t>(inside);
    n += static_cast<std::int32_t>(turned_face && !(beyond && face[3] < 0));
    turned += static_cast<std::int32_t>(turned_face);
    if (turned_face) lowest = std::min(lowest, bucket << KEY_FACE_BITS | i);
  }
  return {n, turned, lowest == INT32_MAX ? -1 : 4 * (lowest & ((1 << KEY_FACE_BITS) - 1))};
}
#endif

// A face of a one-pass run that the rasterizer hands back.
void draw_other_face(const std::int32_t* face) { draw_env_face(face, true); }

bool needs_texture(std::int32_t mode) { return (mode & (RM_TEXTURE | RM_ENVMAP | RM_BUMP)) != 0; }

}  // namespace

std::int32_t cull_faces(object3d* object) {
  const std::int32_t k = fx::mul(3, fx::sub(object->radius, object->depth));
  // The object's fields in locals: the stores below are of words, which the compiler could not
  // otherwise tell apart from face_count and would reload it for every face.
  const std::int32_t* points = object->screen_points;
  const std::int32_t* view = object->view_vertices;
  const std::int32_t* faces = object->faces;
  std::int32_t* buckets = object->face_buckets;
  std::int32_t* visible = object->visible_faces;
  const std::int32_t count = object->face_count;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t* face = faces + i * 4;
    // Indices widened once, so that each becomes a scaled address without further arithmetic.
    const std::ptrdiff_t a = face[0], b = face[1], c = face[2];
    const std::int32_t* pa = points + a * 2;
    const std::int32_t* pb = points + b * 2;
    const std::int32_t* pc = points + c * 2;
    const std::int32_t w = fx::sub(fx::mul(fx::sub(pb[0], pa[0]), fx::sub(pc[1], pb[1])),
                                   fx::mul(fx::sub(pb[1], pa[1]), fx::sub(pc[0], pb[0])));
    const std::int32_t zs = fx::add(fx::add(view[a * 3 + 2], view[b * 3 + 2]), view[c * 3 + 2]);
    // Every face is written at the next free place and the count moves on only for a kept one:
    // the turn test follows no pattern, and a branch on it would mispredict half the time. The
    // place is below face_count, so the write stays inside the arrays.
    buckets[n] = clamp_bucket(fx::sub(k, zs) >> 7);
    visible[n] = 4 * i;
    n += static_cast<std::int32_t>((w >= 0) & (zs < 0));
  }
  return n;
}

void bucket_faces(const std::int32_t* buckets, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t b = bucket_with_room(clamp_bucket(buckets[i]));
    if (b < 0) return;  // cannot happen for count <= MAX_FACES
    bucket_table[b][bucket_count[b]] = i;
    bucket_count[b] += 1;
  }
}

namespace {

// How one object's faces are drawn, decided once per object.
struct face_painter {
  object3d* object;
  corner_plan plan;
  bool env;       // corners from env_corners
  bool one_pass;  // env, and triangles go to draw_one_pass_triangle

  // With `cull_points` (where the four-at-a-time cull runs) a one-pass object's corners are
  // worked out with its cull points and without the outcodes, which fill_outcodes adds.
  explicit face_painter(object3d* o, bool cull_points = false)
      : object(o), plan(plan_corners(o)), env(uses_env_corners(o, plan)), one_pass(false) {
    select_fillers(o->render_mode | zbuffer_flag);
    one_pass = env && face_polygon_drawer == draw_polygon && one_pass_triangles();
#if defined(RETRACE_CULL_VEX)
    if (one_pass && cull_points) {
      fill_env_corners_and_cull_points(o);
      return;
    }
#endif
    (void)cull_points;
    if (one_pass) fill_env_corners<true>(o);
    else if (env) fill_env_corners<false>(o);
  }
  void fill_outcodes() const { fill_env_outcodes(object->screen_points, object->vertex_count); }
  // The face whose first index is at position p of faces.
  void draw(std::int32_t p) const {
    if (env) draw_env_face(object->faces + p, one_pass);
    else draw_face(object, plan, p);
  }
  // The faces at positions order[0 .. count - 1] of faces, in that order.
  void draw_all(const std::int32_t* order, std::int32_t count) const {
    if (one_pass) {
      // Faces wholly off the screen are passed over, all but the last: the bounds it leaves are
      // what drawing the faces leaves behind.
      const std::int32_t* faces = object->faces;
      for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t* face = faces + order[k];
        if (k + 1 < count && env_face_off_screen(face)) continue;
        draw_env_face(face, true);
      }
    } else if (env) {
      const std::int32_t* faces = object->faces;
      for (std::int32_t k = 0; k < count; ++k) draw_env_face(faces + order[k], false);
    } else {
      for (std::int32_t k = 0; k < count; ++k) draw_face(object, plan, order[k]);
    }
  }
  // The one-pass loop for faces filed by cull_faces_on_screen: the faces at positions
  // order[0 .. count - 1] (bit 0 marking a triangle inside the screen), then the face at `last`
  // (-1 for none) when it is not the last of them, so that the bounds left are those of the face
  // drawn last with all of them. All but the last go to the rasterizer as one run, which draws
  // the triangles inside the screen itself (leaving the bounds alone) and hands back the others.
  void draw_on_screen(const std::int32_t* order, std::int32_t count, std::int32_t last) const {
    const std::int32_t* faces = object->faces;
    if (count > 1) draw_one_pass_run(env_corners, faces, order, count - 1, draw_other_face);
    const std::int32_t last_filed = count > 0 ? order[count - 1] & ~3 : -1;
    if (last_filed >= 0) draw_env_face(faces + last_filed, true);
    if (last >= 0 && last_filed != last) draw_env_face(faces + last, true);
  }
};

std::uint8_t bucket_index(std::int32_t b) { return static_cast<std::uint8_t>(b); }

// The positions in faces of the faces to draw, in drawing order (sort_by_buckets).
std::int32_t draw_order[MAX_FACES];

constexpr int RUNS = 4;

// The places of sort_by_buckets' runs from their counts in buckets lowest .. highest (the others
// hold no face): bucket by bucket from highest down, run 3 first, end[b][r] one past the last
// place of run r's faces in bucket b. False when a bucket would hold more than BUCKET_CAPACITY
// faces or bucket_table is not empty.
bool place_runs(const std::int32_t (&filed)[BUCKET_COUNT][RUNS], std::int32_t lowest, std::int32_t highest,
                std::int32_t (&end)[BUCKET_COUNT][RUNS]) {
  std::int32_t any_filed = 0;
  for (std::int32_t count : bucket_count) any_filed |= count;
#if defined(__SSE2__)
  // A bucket's four counts in one vector: the sums of runs r .. 3 (r = 0 is the bucket's total),
  // plus the places before the bucket.
  __m128i before = _mm_setzero_si128();
  __m128i over = _mm_setzero_si128();
  const __m128i capacity = _mm_set1_epi32(BUCKET_CAPACITY);
  for (std::int32_t b = highest; b >= lowest; --b) {
    const __m128i counts = _mm_load_si128(reinterpret_cast<const __m128i*>(filed[b]));
    const __m128i pairs = _mm_add_epi32(counts, _mm_srli_si128(counts, 4));
    const __m128i from_run = _mm_add_epi32(pairs, _mm_srli_si128(pairs, 8));
    over = _mm_or_si128(over, _mm_cmpgt_epi32(from_run, capacity));
    _mm_store_si128(reinterpret_cast<__m128i*>(end[b]), _mm_add_epi32(before, from_run));
    before = _mm_add_epi32(before, _mm_shuffle_epi32(from_run, 0));
  }
  // Only lane 0 (the total) is compared: the other lanes are parts of it.
  return (_mm_cvtsi128_si32(over) | any_filed) == 0;
#else
  std::int32_t place = 0;
  bool fits = true;
  for (std::int32_t b = highest; b >= lowest; --b) {
    const std::int32_t total = filed[b][0] + filed[b][1] + filed[b][2] + filed[b][3];
    fits &= total <= BUCKET_CAPACITY;
    for (int r = RUNS - 1; r >= 0; --r) {
      place += filed[b][r];
      end[b][r] = place;
    }
  }
  return fits && any_filed == 0;
#endif
}

// sort_by_buckets' counts per bucket and run; all 0 between calls.
alignas(16) std::int32_t filed_counts[BUCKET_COUNT][RUNS];

// bucket_faces and the walk of draw_faces in one counting sort into draw_order, when no bucket
// would overflow and the buckets are empty to start with (the usual case): the same order, far
// to near and the last filed first within a bucket, without touching bucket_table, whose rows
// lie a few kilobytes apart. False (nothing done) otherwise.
//
// The bucket numbers are cull_faces's, already limited to 0-255: the low byte is the number
// itself, and keeps the counters' index inside their tables at the cost of one instruction
// instead of two comparisons.
//
// The faces are taken as four consecutive runs, each with counters of its own, and the four are
// walked side by side: neighbouring faces mostly share a bucket, and with one set of counters
// each face would wait for the previous face's update of the same counter. Within a bucket the
// last run's faces come first, then the third's, the second's and the first's, which is the
// last-filed-first order of the whole. Only the buckets between the lowest and the highest one
// used are placed and cleared after.
bool sort_by_buckets(const object3d* object, std::int32_t count) {
  if (count < 0 || count > MAX_FACES) return false;
  const std::int32_t* buckets = object->face_buckets;
  const std::int32_t* faces = object->visible_faces;
  // Runs 0-2 have `run` faces, the last one the rest (up to three more).
  const std::int32_t run = count / RUNS;
  const std::int32_t *b0 = buckets, *b1 = b0 + run, *b2 = b1 + run, *b3 = b2 + run;
  std::int32_t (&filed)[BUCKET_COUNT][RUNS] = filed_counts;
  std::int32_t lowest = BUCKET_COUNT - 1, highest = 0;
  for (std::int32_t i = 0; i < run; ++i) {
    const std::uint8_t c0 = bucket_index(b0[i]), c1 = bucket_index(b1[i]), c2 = bucket_index(b2[i]),
                       c3 = bucket_index(b3[i]);
    filed[c0][0] += 1;
    filed[c1][1] += 1;
    filed[c2][2] += 1;
    filed[c3][3] += 1;
    lowest = std::min<std::int32_t>(lowest, std::min(std::min(c0, c1), std::min(c2, c3)));
    highest = std::max<std::int32_t>(highest, std::max(std::max(c0, c1), std::max(c2, c3)));
  }
  for (std::int32_t i = RUNS * run; i < count; ++i) {
    const std::uint8_t c = bucket_index(buckets[i]);
    filed[c][RUNS - 1] += 1;
    lowest = std::min<std::int32_t>(lowest, c);
    highest = std::max<std::int32_t>(highest, c);
  }
  // end[b][r]: one past the last place in draw_order of run r's faces in bucket b; the highest
  // bucket comes first.
  alignas(16) std::int32_t end[BUCKET_COUNT][RUNS];
  const bool placed = place_runs(filed, lowest, highest, end);
  if (highest >= lowest) std::memset(filed[lowest], 0, sizeof filed[0] * static_cast<std::size_t>(highest - lowest + 1));
  if (!placed) return false;
  const std::int32_t *f0 = faces, *f1 = f0 + run, *f2 = f1 + run, *f3 = f2 + run;
  for (std::int32_t i = 0; i < run; ++i) {
    const std::int32_t e0 = --end[bucket_index(b0[i])][0];
    const std::int32_t e1 = --end[bucket_index(b1[i])][1];
    const std::int32_t e2 = --end[bucket_index(b2[i])][2];
    const std::int32_t e3 = --end[bucket_index(b3[i])][3];
    draw_order[e0] = f0[i];
    draw_order[e1] = f1[i];
    draw_order[e2] = f2[i];
    draw_order[e3] = f3[i];
  }
  for (std::int32_t i = RUNS * run; i < count; ++i) draw_order[--end[bucket_index(buckets[i])][RUNS - 1]] = faces[i];
  return true;
}

}  // namespace

void draw_faces(object3d* object, std::int32_t count) {
  const face_painter painter(object);
  std::int32_t b = BUCKET_COUNT - 1;
  for (std::int32_t drawn = 0; drawn < count; ++drawn) {
    while (b >= 0 && bucket_count[b] == 0) --b;
    if (b < 0) return;  // fewer faces filed than asked for
    bucket_count[b] -= 1;
    const std::int32_t e = bucket_table[b][bucket_count[b]];
    painter.draw(object->visible_faces[e]);
  }
}

namespace {

// cull_faces, then the faces drawn by the painter of the object, farthest bucket first.
void cull_and_draw(const face_painter& painter) {
  object3d* object = painter.object;
  const std::int32_t n = cull_faces(object);
  if (sort_by_buckets(object, n)) {
    painter.draw_all(draw_order, n);
    return;
  }
  bucket_faces(object->face_buckets, n);
  draw_faces(object, n);
}

}  // namespace

void draw_object_faces(object3d* object) {
#if defined(RETRACE_CULL_VEX)
  if (vex_cull) {
    const face_painter painter(object, true);
    if (painter.one_pass) {
      const on_screen_faces filed = cull_faces_on_screen(object);
      // The faces left out change neither the order of the others nor, where no more faces
      // than a bucket holds were kept in all, whether a bucket overflows (none can).
      if (filed.turned <= BUCKET_CAPACITY && sort_by_buckets(object, filed.kept)) {
        painter.draw_on_screen(draw_order, filed.kept, filed.last_face);
        return;
      }
      painter.fill_outcodes();
    }
    cull_and_draw(painter);
    return;
  }
#endif
  cull_and_draw(face_painter(object));
}

void use_plain_face_cull(bool plain) {
#if defined(RETRACE_CULL_VEX)
  vex_cull = !plain && __builtin_cpu_supports("avx");
#else
  (void)plain;
#endif
}

void draw_scene(scene* s) {
  cull_and_sort(s);
  scene_node* node = s->first;
  for (std::int32_t i = 0; i < s->count && node; ++i, node = node->next) {
    object3d* object = node->object;
    if (object->depth < 0) continue;
    // A mode that samples a map is not drawn without its block: the map address would be
    // meaningless.
    if (needs_texture(object->render_mode) && !object->texture) continue;
    if (object->texture) set_texture(object->texture, 1);
    if (object->env_texture) set_texture(object->env_texture, 2);
    rotate_object(object);
    view_object(s, object);
    draw_object_faces(object);
  }
}

std::int32_t light_intensity(const object3d* object, std::int32_t p) {
  const std::int32_t* faces = object->faces;
  std::int32_t nx, ny, nz;
  if (object->render_mode & RM_GOURAUD) {
    const std::int32_t* n = vertex_of(object->view_normals, faces[p]);
    nx = n[0], ny = n[1], nz = n[2];
  } else {
    const std::int32_t* n0 = vertex_of(object->view_normals, faces[p]);
    const std::int32_t* n1 = vertex_of(object->view_normals, faces[p + 1]);
    const std::int32_t* n2 = vertex_of(object->view_normals, faces[p + 2]);
    nx = fx::add(fx::add(n0[0], n1[0]), n2[0]);
    ny = fx::add(fx::add(n0[1], n1[1]), n2[1]);
    nz = fx::add(fx::add(n0[2], n1[2]), n2[2]);
  }
  const std::int32_t lx = fx::sub(light_position.x, object->position.x);
  const std::int32_t ly = fx::sub(light_position.y, object->position.y);
  const std::int32_t lz = fx::sub(light_position.z, object->position.z);
  const double q = std::sqrt(static_cast<double>(squared_length(nx, ny, nz)) * squared_length(lx, ly, lz));
  std::int32_t s = 0;
  if (q != 0) {
    const std::int32_t dot = fx::add(fx::add(fx::mul(nx, lx), fx::mul(ny, ly)), fx::mul(nz, lz));
    s = fx::truncate(static_cast<double>(dot) * light_range / q);
  }
  std::int32_t intensity = fx::add(light_base, s);
  if (intensity > light_max) intensity = light_max;
  if (intensity < light_base) intensity = light_base;
  return intensity;
}

int compute_normals(object3d* object) {
  const std::int32_t nv = object->vertex_count, nf = object->face_count;
  const bool own_normals = object->normals == nullptr;
  if (own_normals)
    object->normals = static_cast<std::int32_t*>(std::malloc((nv > 0 ? nv : 1) * 3 * sizeof(std::int32_t)));
  auto* adjacency = static_cast<std::int32_t*>(std::malloc((nv > 0 ? nv : 1) * 16 * sizeof(std::int32_t)));
  auto* face_normals = static_cast<std::int32_t*>(std::malloc((nf > 0 ? nf : 1) * 3 * sizeof(std::int32_t)));
  if (!object->normals || !adjacency || !face_normals) {
    if (own_normals) {
      std::free(object->normals);
      object->normals = nullptr;
    }
    std::free(adjacency);
    std::free(face_normals);
    return 1;
  }
  for (std::int32_t f = 0; f < nf; ++f) {
    const std::int32_t* face = object->faces + f * 4;
    const std::int32_t* a = vertex_of(object->vertices, face[0]);
    const std::int32_t* b = vertex_of(object->vertices, face[1]);
    const std::int32_t* c = vertex_of(object->vertices, face[2]);
    const double ax = a[0], ay = a[1], az = a[2];
    const double bx = b[0], by = b[1], bz = b[2];
    const double cx = c[0], cy = c[1], cz = c[2];
    // N = (C - A) x (B - A). The faces stand in drawing order, which finish_object made
    // clockwise seen from the side they are drawn from: crossing the edges in this order makes N
    // point to that side (for a closed mesh, outward), so lighting falls on the lit side and the
    // environment map shows the sky on surfaces that face up. Each component is the exact
    // negative of (B - A) x (C - A), so lengths and truncation are as before.
    double n[3] = {(cy - ay) * (bz - az) - (cz - az) * (by - ay), (cz - az) * (bx - ax) - (cx - ax) * (bz - az),
                   (cx - ax) * (by - ay) - (cy - ay) * (bx - ax)};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int axis = 0; axis < 3; ++axis) {
      if (length != 0) n[axis] = n[axis] / length * FACE_NORMAL_LENGTH;
      face_normals[f * 3 + axis] = fx::truncate(n[axis]);
    }
  }
  for (std::int32_t v = 0; v < nv; ++v) adjacency[v * 16] = 0;
  for (std::int32_t f = 0; f < nf; ++f) {
    for (std::int32_t slot = 0; slot < 4; ++slot) {
      const std::int32_t vi = object->faces[f * 4 + slot];
      if (vi < 0 || vi >= nv) continue;
      std::int32_t* list = adjacency + vi * 16;
      if (list[0] >= 15) continue;
      list[0] += 1;
      list[list[0]] = f;
    }
  }
  for (std::int32_t v = 0; v < nv; ++v) {
    const std::int32_t* list = adjacency + v * 16;
    std::int32_t sum[3] = {0, 0, 0};
    for (std::int32_t k = 1; k <= list[0]; ++k)
      for (int axis = 0; axis < 3; ++axis) sum[axis] = fx::add(sum[axis], face_normals[list[k] * 3 + axis]);
    for (int axis = 0; axis < 3; ++axis) object->normals[v * 3 + axis] = list[0] > 0 ? sum[axis] / list[0] : 0;
  }
  std::free(adjacency);
  std::free(face_normals);
  return 0;
}

void set_light_position(std::int32_t x, std::int32_t y) {
  light_position.x = x;
  light_position.y = y;
}

void set_light_range(std::int32_t base, std::int32_t range) {
  if (base < 0 || range < 0) return;
  light_base = base;
  light_range = range;
  light_max = fx::sub(fx::add(base, range), 1);
}
