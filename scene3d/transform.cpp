#include "scene3d/transform.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "video/render_target.h"

double view_matrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

namespace {

constexpr double PI = std::numbers::pi;
// Object angles: 1024 units per turn (angle x pi / 512, as a product by 1/512).
double object_angle_radians(std::int32_t angle) { return angle * PI * 0.001953125; }

void normalise(double v[3]) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length != 0) {
    v[0] = v[0] / length;
    v[1] = v[1] / length;
    v[2] = v[2] / length;
  }
}

// fx::truncate without the range test where the processor's own conversion gives the same:
// out of range and NaN convert to INT32_MIN, exactly the value fx::truncate defines for them.
std::int32_t truncate_point(double value) {
#if defined(__SSE2__)
  return _mm_cvttsd_si32(_mm_set_sd(value));
#else
  return fx::truncate(value);
#endif
}

bool uses_normals(std::int32_t render_mode) {
  return (render_mode & (RM_FLAT | RM_GOURAUD | RM_ENVMAP | RM_BUMP)) != 0;
}

}  // namespace

void set_rotation(std::int32_t ax, std::int32_t ay, std::int32_t az) {
  const double a = object_angle_radians(ax), b = object_angle_radians(ay), c = object_angle_radians(az);
  const double ca = std::cos(a), sa = std::sin(a);
  const double cb = std::cos(b), sb = std::sin(b);
  const double cc = std::cos(c), sc = std::sin(c);
  view_matrix[0][0] = cb * cc - sa * sb * sc;
  view_matrix[0][1] = ca * sc;
  view_matrix[0][2] = -sb * cc - sa * cb * sc;
  view_matrix[1][0] = -cb * sc - sa * sb * cc;
  view_matrix[1][1] = ca * cc;
  view_matrix[1][2] = sb * sc - sa * cb * cc;
  view_matrix[2][0] = ca * sb;
  view_matrix[2][1] = sa;
  view_matrix[2][2] = ca * cb;
}

void set_camera_matrix(double dx, double dy, double dz, double roll) {
  double forward[3] = {-dx, -dy, -dz};
  normalise(forward);
  const double cr = std::cos(roll), sr = std::sin(roll);
  double right[3] = {forward[2] * cr, forward[2] * sr, -sr * forward[1] - cr * forward[0]};
  if (right[0] * right[0] + right[1] * right[1] + right[2] * right[2] != 0) {
    normalise(right);
  } else {
    right[0] = 1;
    right[1] = 0;
    right[2] = 0;
  }
  double up[3] = {forward[1] * right[2] - forward[2] * right[1], forward[2] * right[0] - forward[0] * right[2],
                  forward[0] * right[1] - forward[1] * right[0]};
  normalise(up);
  for (int i = 0; i < 3; ++i) {
    view_matrix[0][i] = right[i];
    view_matrix[1][i] = up[i];
    view_matrix[2][i] = forward[i];
  }
}

void set_scene_view(const scene* s) {
  // The differences in double: exact, and free of 32-bit wrap.
  const double dx = static_cast<double>(s->target.x) - s->eye.x;
  const double dy = static_cast<double>(s->target.y) - s->eye.y;
  const double dz = static_cast<double>(s->target.z) - s->eye.z;
  set_camera_matrix(dx, dy, dz, s->roll * PI * 0.001953125 * 0.5);
}

// The rows are summed in the order written, (m0 x + m1 y) + m2 z, in IEEE double, in every path
// below: the packed forms compute several rows or points side by side with the very same
// operations (no fused multiply-add), and the packed conversions truncate (and map out-of-range
// values to INT32_MIN) as the scalar one does. Each point is read whole before its result is
// written, from the last point to the first, so the source may be the destination. The paths
// take an offset added to each point (wrapping) before it is turned, the translation that
// view_object would otherwise make in a pass of its own.
namespace {

#if defined(__SSE2__)
// Rows 0 and 1 of one point side by side, row 2 on its own. Inlined into the AVX path too, for
// its last few points.
[[gnu::always_inline]] inline void transform_points_one_by_one(std::int32_t n, const std::int32_t* source,
                                                               std::int32_t* destination, const double (&m)[3][3],
                                                               vec3i offset) {
  const __m128d c0 = _mm_set_pd(m[1][0], m[0][0]);
  const __m128d c1 = _mm_set_pd(m[1][1], m[0][1]);
  const __m128d c2 = _mm_set_pd(m[1][2], m[0][2]);
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const double x = fx::add(source[i * 3], offset.x), y = fx::add(source[i * 3 + 1], offset.y),
                 z = fx::add(source[i * 3 + 2], offset.z);
    const __m128d r01 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c0, _mm_set1_pd(x)), _mm_mul_pd(c1, _mm_set1_pd(y))),
                                   _mm_mul_pd(c2, _mm_set1_pd(z)));
    const double r2 = m[2][0] * x + m[2][1] * y + m[2][2] * z;
    const __m128i t01 = _mm_cvttpd_epi32(r01);
    destination[i * 3] = _mm_cvtsi128_si32(t01);
    destination[i * 3 + 1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(t01, 1));
    destination[i * 3 + 2] = truncate_point(r2);
  }
}
#else
inline void transform_points_one_by_one(std::int32_t n, const std::int32_t* source, std::int32_t* destination,
                                        const double (&m)[3][3], vec3i offset) {
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const double x = fx::add(source[i * 3], offset.x), y = fx::add(source[i * 3 + 1], offset.y),
                 z = fx::add(source[i * 3 + 2], offset.z);
    destination[i * 3] = truncate_point(m[0][0] * x + m[0][1] * y + m[0][2] * z);
    destination[i * 3 + 1] = truncate_point(m[1][0] * x + m[1][1] * y + m[1][2] * z);
    destination[i * 3 + 2] = truncate_point(m[2][0] * x + m[2][1] * y + m[2][2] * z);
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define RETRACE_TRANSFORM_AVX 1

// Decided once: whether the processor (and the system, which must save the wide registers)
// offers AVX.
bool processor_has_avx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

// Lanes a, b, c, d of v, in that order.
template <int A, int B, int C, int D>
__attribute__((target("avx"))) inline __m128i lanes(__m128i v) {
  return _mm_castps_si128(_mm_permute_ps(_mm_castsi128_ps(v), _MM_SHUFFLE(D, C, B, A)));
}
// Lane k from v where bit k of Mask is set, else from w.
template <int Mask>
__attribute__((target("avx"))) inline __m128i pick(__m128i v, __m128i w) {
  return _mm_castps_si128(_mm_blend_ps(_mm_castsi128_ps(w), _mm_castsi128_ps(v), Mask));
}

// A matrix's nine numbers, each in all four lanes.
struct LaneMatrix {
  __m256d m[3][3];
};
__attribute__((target("avx"), always_inline)) inline LaneMatrix in_lanes(const double (&m)[3][3]) {
  LaneMatrix l;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) l.m[r][c] = _mm256_set1_pd(m[r][c]);
  return l;
}

// Row `r` of the matrix applied to four points, truncated: (m0 x + m1 y) + m2 z, as the scalar
// code adds them.
__attribute__((target("avx"), always_inline)) inline __m128i turned_row(const LaneMatrix& l, int r, __m256d x,
                                                                         __m256d y, __m256d z) {
  return _mm256_cvttpd_epi32(
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(l.m[r][0], x), _mm256_mul_pd(l.m[r][1], y)), _mm256_mul_pd(l.m[r][2], z)));
}

// The words a, b, c (below) as four x, four y and four z in the order p0 p3 p2 p1.
__attribute__((target("avx"), always_inline)) inline void split_points(__m128i a, __m128i b, __m128i c, __m128i& x,
                                                                        __m128i& y, __m128i& z) {
  // x0 x3 x2 x1: lane 0 from a, 1 from c, 2 from b, 3 from a.
  x = pick<0x9>(a, pick<0x2>(c, b));
  // y1 y0 y3 y2 (lane 0 from b, 1 from a, 2 from c, 3 from b), then to p0 p3 p2 p1.
  y = lanes<1, 2, 3, 0>(pick<0x2>(a, pick<0x4>(c, b)));
  // z2 z1 z0 z3 (lane 0 from c, 1 from b, 2 from a, 3 from c), then to p0 p3 p2 p1.
  z = lanes<2, 3, 0, 1>(pick<0x4>(a, pick<0x2>(b, c)));
}

// Rows 0, 1, 2 of p0 p3 p2 p1 stored at `d` in the layout they were read in.
__attribute__((target("avx"), always_inline)) inline void store_points(std::int32_t* d, __m128i r0, __m128i r1,
                                                                        __m128i r2) {
  // Permuted so that each lane sits where one output word wants it: row 0 as is, row 1 as
  // p1 p0 p3 p2, row 2 as p2 p1 p0 p3.
  const __m128i t1 = lanes<3, 0, 1, 2>(r1);
  const __m128i t2 = lanes<2, 3, 0, 1>(r2);
  // out0 = r0p0 r1p0 r2p0 r0p1, out1 = r1p1 r2p1 r0p2 r1p2, out2 = r2p2 r0p3 r1p3 r2p3.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), pick<0x9>(r0, pick<0x2>(t1, t2)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), pick<0x4>(r0, pick<0x9>(t1, t2)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), pick<0x2>(r0, pick<0x4>(t1, t2)));
}

// Four points at a time: each row of the matrix applied to four x, four y and four z, one point
// per lane. Twelve words hold points p0-p3 as
//   a = x0 y0 z0 x1,  b = y1 z1 x2 y2,  c = z2 x3 y3 z3;
// blending the three gives each coordinate with its points in a mixed order, permuted to one
// common order (p0, p3, p2, p1); the truncated rows come back in that order and are blended
// into the layout they were read in. The points below the last whole group of four go one by
// one.
__attribute__((target("avx"))) void transform_points_avx(std::int32_t n, const std::int32_t* source,
                                                         std::int32_t* destination, const double (&m)[3][3],
                                                         vec3i offset) {
  // The offset in the layout of the three words a, b, c below.
  const __m128i oa = _mm_setr_epi32(offset.x, offset.y, offset.z, offset.x);
  const __m128i ob = _mm_setr_epi32(offset.y, offset.z, offset.x, offset.y);
  const __m128i oc = _mm_setr_epi32(offset.z, offset.x, offset.y, offset.z);
  const LaneMatrix l = in_lanes(m);
  std::int32_t i = n;
  for (; i >= 4; i -= 4) {
    const std::int32_t* s = source + (i - 4) * 3;
    const __m128i a = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), oa);
    const __m128i b = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4)), ob);
    const __m128i c = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), oc);
    __m128i x, y, z;
    split_points(a, b, c, x, y, z);
    const __m256d xd = _mm256_cvtepi32_pd(x), yd = _mm256_cvtepi32_pd(y), zd = _mm256_cvtepi32_pd(z);
    store_points(destination + (i - 4) * 3, turned_row(l, 0, xd, yd, zd), turned_row(l, 1, xd, yd, zd),
                 turned_row(l, 2, xd, yd, zd));
  }
  transform_points_one_by_one(i, source, destination, m, offset);
}

// transform_points_avx twice in one pass: each point turned by `first`, truncated, moved by
// `offset` (wrapping) and turned by `second`, exactly as the two passes give it, without
// storing the points in between. Source and destination must not overlap.
__attribute__((target("avx"))) void transform_points_twice_avx(std::int32_t n, const std::int32_t* source,
                                                               std::int32_t* destination, const double (&first)[3][3],
                                                               const double (&second)[3][3], vec3i offset) {
  const LaneMatrix l1 = in_lanes(first), l2 = in_lanes(second);
  const __m128i ox = _mm_set1_epi32(offset.x), oy = _mm_set1_epi32(offset.y), oz = _mm_set1_epi32(offset.z);
  std::int32_t i = n;
  for (; i >= 4; i -= 4) {
    const std::int32_t* s = source + (i - 4) * 3;
    __m128i x, y, z;
    split_points(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), x, y, z);
    const __m256d xd = _mm256_cvtepi32_pd(x), yd = _mm256_cvtepi32_pd(y), zd = _mm256_cvtepi32_pd(z);
    const __m256d xd2 = _mm256_cvtepi32_pd(_mm_add_epi32(turned_row(l1, 0, xd, yd, zd), ox));
    const __m256d yd2 = _mm256_cvtepi32_pd(_mm_add_epi32(turned_row(l1, 1, xd, yd, zd), oy));
    const __m256d zd2 = _mm256_cvtepi32_pd(_mm_add_epi32(turned_row(l1, 2, xd, yd, zd), oz));
    store_points(destination + (i - 4) * 3, turned_row(l2, 0, xd2, yd2, zd2), turned_row(l2, 1, xd2, yd2, zd2),
                 turned_row(l2, 2, xd2, yd2, zd2));
  }
  // The last few points: the two turns one after the other.
  transform_points_one_by_one(i, source, destination, first, {0, 0, 0});
  transform_points_one_by_one(i, destination, destination, second, offset);
}

#endif

}  // namespace

void transform_points_sse2(std::int32_t n, const std::int32_t* source, std::int32_t* destination) {
  transform_points_one_by_one(n, source, destination, view_matrix, {0, 0, 0});
}

namespace {

// translate_points by offset, then transform_points, in one pass.
void move_and_transform_points(std::int32_t n, const std::int32_t* source, std::int32_t* destination, vec3i offset) {
#if defined(RETRACE_TRANSFORM_AVX)
  if (processor_has_avx()) {
    transform_points_avx(n, source, destination, view_matrix, offset);
    return;
  }
#endif
  transform_points_one_by_one(n, source, destination, view_matrix, offset);
}

}  // namespace

void transform_points(std::int32_t n, const std::int32_t* source, std::int32_t* destination) {
  move_and_transform_points(n, source, destination, {0, 0, 0});
}

void rotate_points(std::int32_t n, const std::int32_t* source, std::int32_t* destination, std::int32_t ax,
                   std::int32_t ay, std::int32_t az) {
  set_rotation(ax, ay, az);
  transform_points(n, source, destination);
}

void translate_points(std::int32_t n, std::int32_t* points, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  for (std::int32_t i = 0; i < n; ++i) {
    points[i * 3] = fx::add(points[i * 3], dx);
    points[i * 3 + 1] = fx::add(points[i * 3 + 1], dy);
    points[i * 3 + 2] = fx::add(points[i * 3 + 2], dz);
  }
}

// The two quotients of a point by its depth (at least 1) in one packed double division: for
// 32-bit numerators and divisors the double quotient truncated gives exactly the integer
// quotient (its rounding error stays below the distance to the next whole number), and with a
// positive divisor nothing overflows. The AVX path divides four points' x and then their y at
// once: the same division per lane.
namespace {

struct projection {
  std::int32_t cx, cy, scale_x, scale_y;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline void project_one_by_one(std::int32_t first, std::int32_t n, const std::int32_t* source,
                                                      std::int32_t* destination, const projection& p) {
  for (std::int32_t i = first; i < n; ++i) {
    const std::int32_t x = source[i * 3], y = source[i * 3 + 1], z = source[i * 3 + 2];
    std::int32_t depth = fx::neg(z);
    if (depth < 1) depth = 1;
    const __m128d numerators = _mm_set_pd(fx::mul(y, p.scale_y), fx::mul(x, p.scale_x));
    const __m128i q = _mm_cvttpd_epi32(_mm_div_pd(numerators, _mm_set1_pd(depth)));
    destination[i * 2] = fx::add(_mm_cvtsi128_si32(q), p.cx);
    destination[i * 2 + 1] = fx::sub(p.cy, _mm_cvtsi128_si32(_mm_shuffle_epi32(q, 1)));
  }
}
#endif

#if defined(RETRACE_TRANSFORM_AVX)
// Four points at a time, their coordinates gathered as in transform_points_avx (in the order
// p0 p3 p2 p1) and the screen points put back in point order.
__attribute__((target("avx"))) void project_points_avx(std::int32_t n, const std::int32_t* source,
                                                       std::int32_t* destination, const projection& p) {
  const __m128i scale_x = _mm_set1_epi32(p.scale_x), scale_y = _mm_set1_epi32(p.scale_y);
  const __m128i cx = _mm_set1_epi32(p.cx), cy = _mm_set1_epi32(p.cy), one = _mm_set1_epi32(1);
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::int32_t* s = source + i * 3;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    const __m128i x = pick<0x9>(a, pick<0x2>(c, b));
    const __m128i y = lanes<1, 2, 3, 0>(pick<0x2>(a, pick<0x4>(c, b)));
    const __m128i z = lanes<2, 3, 0, 1>(pick<0x4>(a, pick<0x2>(b, c)));
    const __m256d depth = _mm256_cvtepi32_pd(_mm_max_epi32(_mm_sub_epi32(_mm_setzero_si128(), z), one));
    const __m128i qx = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm_mullo_epi32(x, scale_x)), depth));
    const __m128i qy = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm_mullo_epi32(y, scale_y)), depth));
    // Columns and rows of p0 p3 p2 p1, to p0 p1 p2 p3.
    const __m128i sx = lanes<0, 3, 2, 1>(_mm_add_epi32(qx, cx));
    const __m128i sy = lanes<0, 3, 2, 1>(_mm_sub_epi32(cy, qy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 2), _mm_unpacklo_epi32(sx, sy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 2 + 4), _mm_unpackhi_epi32(sx, sy));
  }
  project_one_by_one(i, n, source, destination, p);
}
#endif

}  // namespace

void project_points(std::int32_t n, const std::int32_t* source, std::int32_t* destination, std::int32_t width,
                    std::int32_t height, std::int32_t zoom) {
  const projection p = {width >> 1, height >> 1, fx::mul(3, width) >> 1, fx::mul(fx::mul(2, height), zoom) >> 8};
#if defined(RETRACE_TRANSFORM_AVX)
  if (processor_has_avx()) {
    project_points_avx(n, source, destination, p);
    return;
  }
#endif
#if defined(__SSE2__)
  project_one_by_one(0, n, source, destination, p);
#else
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t x = source[i * 3], y = source[i * 3 + 1], z = source[i * 3 + 2];
    std::int32_t depth = fx::neg(z);
    if (depth < 1) depth = 1;
    destination[i * 2] = fx::add(fx::div_trunc(fx::mul(x, p.scale_x), depth), p.cx);
    destination[i * 2 + 1] = fx::sub(p.cy, fx::div_trunc(fx::mul(y, p.scale_y), depth));
  }
#endif
}

void rotate_object(object3d* object) {
  set_rotation(object->angle_x, object->angle_y, object->angle_z);
  if (uses_normals(object->render_mode)) {
    if (object->normals) {
      transform_points(object->vertex_count, object->normals, object->view_normals);
    } else {
      // No normals yet (compute_normals not run): flat normals of length 0 rather than a read
      // through null; lighting then gives light_base and environment coordinates the map centre.
      for (std::int32_t i = 0; i < object->vertex_count * 3; ++i) object->view_normals[i] = 0;
    }
  }
  transform_points(object->vertex_count, object->vertices, object->view_vertices);
}

void view_object(const scene* s, object3d* object) {
  set_scene_view(s);
  if (object->render_mode & RM_ENVMAP)
    transform_points(object->vertex_count, object->view_normals, object->view_normals);
  // The translation to the eye and the turn in one pass over the vertices.
  move_and_transform_points(object->vertex_count, object->view_vertices, object->view_vertices,
                            {fx::sub(object->position.x, s->eye.x), fx::sub(object->position.y, s->eye.y),
                             fx::sub(object->position.z, s->eye.z)});
  project_points(object->vertex_count, object->view_vertices, object->screen_points, screen_width, screen_height,
                 s->zoom);
}

// rotate_object, then view_object: where the processor has AVX each point is turned by the
// object's rotation and by the camera in one pass, with the very same arithmetic (the first
// turn's results truncated and moved to the eye before the second), so the arrays and
// view_matrix end as the two calls leave them.
void rotate_and_view_object(const scene* s, object3d* object) {
#if defined(RETRACE_TRANSFORM_AVX)
  if (processor_has_avx()) {
    set_rotation(object->angle_x, object->angle_y, object->angle_z);
    double rotation[3][3];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) rotation[r][k] = view_matrix[r][k];
    set_scene_view(s);
    const std::int32_t n = object->vertex_count;
    if (uses_normals(object->render_mode)) {
      if (!object->normals) {
        for (std::int32_t i = 0; i < n * 3; ++i) object->view_normals[i] = 0;
        if (object->render_mode & RM_ENVMAP) transform_points(n, object->view_normals, object->view_normals);
      } else if (object->render_mode & RM_ENVMAP) {
        transform_points_twice_avx(n, object->normals, object->view_normals, rotation, view_matrix, {0, 0, 0});
      } else {
        transform_points_avx(n, object->normals, object->view_normals, rotation, {0, 0, 0});
      }
    } else if (object->render_mode & RM_ENVMAP) {
      transform_points(n, object->view_normals, object->view_normals);
    }
    transform_points_twice_avx(n, object->vertices, object->view_vertices, rotation, view_matrix,
                               {fx::sub(object->position.x, s->eye.x), fx::sub(object->position.y, s->eye.y),
                                fx::sub(object->position.z, s->eye.z)});
    project_points(n, object->view_vertices, object->screen_points, screen_width, screen_height, s->zoom);
    return;
  }
#endif
  rotate_object(object);
  view_object(s, object);
}

void view_object_vertices(const scene* s, object3d* object) {
  set_scene_view(s);
  if (object->render_mode & RM_ENVMAP)
    transform_points(object->vertex_count, object->view_normals, object->view_normals);
  transform_points(object->vertex_count, object->view_vertices, object->view_vertices);
}

int compare_depth(const object3d* a, const object3d* b) {
  return zbuffer_flag == 0 ? a->depth < b->depth : a->depth > b->depth;
}

namespace {

// True when the enlarged bounding sphere lies wholly beyond the left or right, or the top or
// bottom screen edge. In 64 bits, so that large radii and coordinates cannot wrap.
bool outside_view(const object3d* object, const std::int32_t* centre, std::int32_t zoom) {
  const std::int64_t r = (static_cast<std::int64_t>(object->radius) * 23) >> 4;
  const std::int64_t d = -static_cast<std::int64_t>(centre[2]);
  const std::int64_t zf = (static_cast<std::int64_t>(zoom) * 4) >> 8;
  const std::int64_t ax = std::llabs(centre[0]), ay = std::llabs(centre[1]);
  return d < 3 * (ax - r) || zf * (ay - r) > d;
}

// Insertion sort of the visible nodes' objects: the list keeps last frame's order, so this is
// close to one pass per frame, and equal depths keep their order (no flicker between them).
void order_visible(scene_node** visible, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) {
    object3d* moving = visible[i]->object;
    std::int32_t j = i;
    while (j > 0 && compare_depth(visible[j - 1]->object, moving)) {
      visible[j]->object = visible[j - 1]->object;
      --j;
    }
    visible[j]->object = moving;
  }
}

}  // namespace

int cull_and_sort(scene* s) {
  const std::int32_t n = s->count;
  if (n <= 0) return 0;
  auto* centres = static_cast<std::int32_t*>(std::malloc(static_cast<std::size_t>(n) * 3 * sizeof(std::int32_t)));
  auto* visible = static_cast<scene_node**>(std::malloc(static_cast<std::size_t>(n) * sizeof(scene_node*)));
  if (!centres || !visible) {
    std::free(centres);
    std::free(visible);
    return 1;
  }
  std::int32_t i = 0;
  for (scene_node* node = s->first; node && i < n; node = node->next, ++i) {
    centres[i * 3] = node->object->position.x;
    centres[i * 3 + 1] = node->object->position.y;
    centres[i * 3 + 2] = node->object->position.z;
  }
  translate_points(n, centres, fx::neg(s->eye.x), fx::neg(s->eye.y), fx::neg(s->eye.z));
  set_scene_view(s);
  transform_points(n, centres, centres);
  std::int32_t visible_count = 0;
  i = 0;
  for (scene_node* node = s->first; node && i < n; node = node->next, ++i) {
    object3d* object = node->object;
    if (outside_view(object, centres + i * 3, s->zoom)) {
      object->depth = -1;
    } else {
      object->depth = fx::neg(centres[i * 3 + 2]);
      visible[visible_count++] = node;
    }
  }
  order_visible(visible, visible_count);
  std::free(centres);
  std::free(visible);
  return 0;
}
