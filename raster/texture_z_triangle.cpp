// Triangles of the depth-tested affine texture mode traced and filled in one pass (internal).
//
// The meshes the scene draws are nearly all small triangles (a few rows of two to five pixels),
// for which the time goes into set-up and into branches that follow no pattern: which way each
// edge runs, how many rows an edge has, how many pixels a span has. This path works out the
// values the edge tables would hold straight from the edges while the rows are filled, with as
// few such branches as it can:
//
// - The corners are sorted by row without branches (top, middle, bottom; ties by position).
//   The long edge top-bottom is one side; the two short edges top-middle and middle-bottom are
//   the other. Which side is which (the long edge runs down in tracing order: right_edges, else
//   left_edges) is picked by indexing, not by a branch.
// - An edge's table entry at row y is its bottom value less one step per row above the bottom.
//   At the middle row both short edges write an entry; the row keeps the one traced later.
// - Each span is filled four pixels at a time from its right end, the depth test and the span's
//   left end a lane mask rather than a branch: most spans have two to four pixels, so most are
//   one group, and the loop's exit follows the span's length only for the few long ones.
//
// Every pixel and depth entry comes out as through the tables; the tables themselves are left
// as they were.
#include "raster/texture_z_triangle.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "raster/fixed_point.h"
#include "raster/linear_trace.h"
#include "raster/span_common.h"
#include "video/render_target.h"

namespace raster_detail {

namespace {

// One edge as the linear tracer traces it: the four slots' 16.16 values at its bottom row and
// their steps per row (subtracted going up). A level edge gets steps of 0 and is never read.
struct traced_edge {
  alignas(16) std::uint32_t at_bottom[4];
  alignas(16) std::uint32_t step[4];
  std::int32_t bottom_y;

  std::uint32_t value(int slot, std::int32_t y) const { return at_bottom[slot] - fx::bits(bottom_y - y) * step[slot]; }
};

// The slots of a corner: x, the coordinate pair the mode traces, z.
template <std::int32_t FirstField, std::int32_t SecondField>
struct slot_reader {
  static void read(const poly_vertex& p, std::int32_t (&out)[4]) {
    out[0] = p.x;
    out[1] = field_word<FirstField>(p);
    out[2] = field_word<SecondField>(p);
    out[3] = p.z;
  }
};

#if defined(__SSE2__)
// The slots of a corner in one vector.
template <typename Reader>
inline __m128i slot_vector(const poly_vertex& p) {
  std::int32_t w[4];
  Reader::read(p, w);
  return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define RETRACE_TRIANGLE_VEX 1
// The low 32 bits of each lane's product, by the compiler's vector product: in the AVX form
// (the AVX form only calls it) that is SSE4.1's lane product.
inline __m128i lane_products(__m128i v, __m128i w) {
  using lanes = std::uint32_t __attribute__((vector_size(16)));
  return reinterpret_cast<__m128i>(reinterpret_cast<lanes>(v) * reinterpret_cast<lanes>(w));
}
#endif

#if defined(RETRACE_TRIANGLE_VEX)
// fx::div_trunc_small_lanes with SSSE3's absolute value and sign (the AVX form only): the
// magnitude is the same word (the minimum stays itself, as with the flip and subtraction), and
// the quotient takes the dividend's sign (a zero dividend gives a zero quotient either way).
__attribute__((target("avx"))) inline __m128i divide_lanes_vex(__m128i a, std::int32_t b) {
  const __m128i quotient = fx::divide_magnitudes(_mm_abs_epi32(a), fx::small_reciprocals.entry[b]);
  return _mm_sign_epi32(quotient, a);
}
#endif

// fx::div_trunc_small_lanes, in the AVX form by divide_lanes_vex.
template <bool Vex>
inline __m128i divide_lanes(__m128i a, std::int32_t b) {
#if defined(RETRACE_TRIANGLE_VEX)
  if constexpr (Vex) return divide_lanes_vex(a, b);
#endif
  return fx::div_trunc_small_lanes(a, b);
}

// The low 32 bits of each lane times n: with Vex (the AVX form) by the lane product, else by
// two 64-bit products (SSE2 has no 32-bit lane product).
template <bool Vex = false>
inline __m128i times(__m128i v, std::uint32_t n) {
#if defined(RETRACE_TRIANGLE_VEX)
  if constexpr (Vex) return lane_products(v, _mm_set1_epi32(static_cast<int>(n)));
#endif
  const __m128i factor = _mm_set1_epi32(static_cast<int>(n));
  const __m128i even = _mm_mul_epu32(v, factor);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), factor);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(2, 0, 2, 0)));
}

#endif

// Edge from `top` down to `bottom` as the linear tracer traces it; false when it writes
// nothing (level, or wholly above row 1 or below the last row but one). Inside the screen
// the rows differ by less than 640, so the reciprocal table serves (a level edge divides by 0,
// which gives 0 there). An edge running past the last row starts there from values worked out
// from its top, as the tracer does.
#if defined(__SSE2__)
// trace with the corners' slots given as vectors (each corner's vector is made once for both
// its edges): the four slots side by side. The edge's rows must be at most
// fx::SMALL_DIVISOR_MAX, where the reciprocal table gives div_trunc_fast's quotients.
template <bool Clipped, bool Vex>
inline bool trace_lanes(__m128i t, __m128i b, std::int32_t top_y, std::int32_t bottom_y, traced_edge& e) {
  const std::int32_t dy = bottom_y - top_y;
  const __m128i step = divide_lanes<Vex>(_mm_slli_epi32(_mm_sub_epi32(b, t), 16), dy);
  _mm_store_si128(reinterpret_cast<__m128i*>(e.step), step);
  _mm_store_si128(reinterpret_cast<__m128i*>(e.at_bottom), _mm_slli_epi32(b, 16));
  e.bottom_y = bottom_y;
  if constexpr (Clipped) {
    const std::int32_t last = screen_height - 1;
    if (e.bottom_y > last) {
      if (top_y > last - 1) return false;
      const std::uint32_t rows = fx::bits(last - top_y);
      _mm_store_si128(reinterpret_cast<__m128i*>(e.at_bottom),
                      _mm_slli_epi32(_mm_add_epi32(t, _mm_srai_epi32(times<Vex>(step, rows), 16)), 16));
      e.bottom_y = last;
    }
    if (top_y < 0 && e.bottom_y < 1) return false;
  }
  return dy != 0;
}
#endif

template <typename Reader, bool Clipped>
bool trace(const poly_vertex& top, const poly_vertex& bottom, traced_edge& e) {
  std::int32_t t[4], b[4];
  Reader::read(top, t);
  Reader::read(bottom, b);
  const std::int32_t dy = bottom.y - top.y;
  for (int k = 0; k < 4; ++k) {
    const std::int32_t difference = fx::to_fixed(fx::sub(b[k], t[k]));
    e.step[k] = fx::bits(Clipped ? fx::div_trunc_fast(difference, dy) : fx::div_trunc_small(difference, dy));
    e.at_bottom[k] = fx::bits(fx::to_fixed(b[k]));
  }
  e.bottom_y = bottom.y;
  if constexpr (Clipped) {
    const std::int32_t last = screen_height - 1;
    if (e.bottom_y > last) {
      if (top.y > last - 1) return false;
      const std::int32_t rows = last - top.y;
      for (int k = 0; k < 4; ++k)
        e.at_bottom[k] = fx::bits(fx::to_fixed(fx::add(t[k], fx::mul(rows, fx::wrap(e.step[k])) >> 16)));
      e.bottom_y = last;
    }
    if (top.y < 0 && e.bottom_y < 1) return false;
  }
  return dy != 0;
}

// Position of the edge between corners p and q in tracing order (edge i runs from corner i to
// corner i + 1, the closing edge from 2 to 0), and the corner after p in that order: tables
// rather than comparisons, which would become branches.
constexpr int edge_position[3][3] = {{0, 0, 2}, {0, 1, 1}, {2, 1, 2}};
constexpr int next_corner[3] = {1, 2, 0};

// Picks a[i] for i in {0, 1} by indexing: the optimiser would turn a selection into a branch,
// and the choice follows no pattern.
template <typename T>
inline T pick(const T (&a)[2], std::size_t i) {
#if defined(__GNUC__)
  __asm__("" : "+r"(i));
#endif
  return a[i];
}

// Minimum and maximum without branches (no overflow: the keys are small).
inline std::int32_t min_of(std::int32_t a, std::int32_t b) { return b + ((a - b) & ((a - b) >> 31)); }
inline std::int32_t max_of(std::int32_t a, std::int32_t b) { return a - ((a - b) & ((a - b) >> 31)); }

// The middle row's gradient: across widths up to 1024 through the reciprocal table (whose
// entry for 0 gives the 0 a failed guard asks for), without a branch on the width.
inline std::int32_t middle_gradient_fast(std::int32_t left, std::int32_t right, std::int32_t width) {
  if (width >= 0 && width <= fx::SMALL_DIVISOR_MAX) return fx::div_trunc_small(fx::sub(left, right), width);
  return gradient_across(left, right, width);
}

// The per-triangle steps of the span fill. Four pixels go at a time where the processor has
// SSE2 (every x86-64 one): lane j of a group holds the column x - 3 + j of the group ending at
// column x, so at the span's right end R the lanes start 3, 2, 1 and 0 steps left of R, and
// each group lies four steps further left than the one before.
#if defined(__SSE2__)
struct span_steps {
  __m128i gradient;                   // lanes: 0, u, v, depth
  __m128i lane_u, lane_v;             // 3, 2, 1, 0 steps
  __m128i lane_d;                     // the same, plus the depths' flip (see fill_span)
  __m128i group_u, group_v, group_d;  // 4 steps in every lane

  template <bool Vex>
  span_steps(__m128i g, std::bool_constant<Vex>) : gradient(g) {
    const __m128i gu = _mm_shuffle_epi32(g, 0x55), gv = _mm_shuffle_epi32(g, 0xAA), gd = _mm_shuffle_epi32(g, 0xFF);
    lane_u = lanes_back<Vex>(gu);
    lane_v = lanes_back<Vex>(gv);
    lane_d = _mm_add_epi32(lanes_back<Vex>(gd), _mm_set1_epi32(static_cast<int>(0x80000000u)));
    group_u = _mm_slli_epi32(gu, 2);
    group_v = _mm_slli_epi32(gv, 2);
    group_d = _mm_slli_epi32(gd, 2);
  }
  // 3g, 2g, g, 0 from g in every lane: (g, 0, g, 0) + (2g, 2g, 0, 0), or one lane product.
  template <bool Vex>
  static __m128i lanes_back(__m128i g) {
#if defined(RETRACE_TRIANGLE_VEX)
    if constexpr (Vex) return lane_products(g, _mm_setr_epi32(3, 2, 1, 0));
#endif
    const __m128i once = _mm_and_si128(g, _mm_setr_epi32(-1, 0, -1, 0));
    const __m128i twice = _mm_and_si128(_mm_add_epi32(g, g), _mm_setr_epi32(-1, -1, 0, 0));
    return _mm_add_epi32(once, twice);
  }
};

// The four slots of an edge at row y, as value() gives them one by one.
template <bool Vex>
inline __m128i edge_values(const traced_edge& e, std::int32_t y) {
  return _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(e.at_bottom)),
                       times<Vex>(_mm_load_si128(reinterpret_cast<const __m128i*>(e.step)), fx::bits(e.bottom_y - y)));
}

// The gradients across row m between the two edges, as middle_gradient_fast gives them, in
// lanes 1-3 (lane 0 holds 0): the three divided side by side for widths up to 1024.
template <bool Vex>
[[gnu::always_inline]] inline __m128i middle_gradients(const traced_edge& left, const traced_edge& right,
                                                       std::int32_t m) {
  const __m128i l = edge_values<Vex>(left, m), r = edge_values<Vex>(right, m);
  const std::int32_t width = fx::sub(_mm_cvtsi128_si32(r), _mm_cvtsi128_si32(l)) >> 16;
  if (width >= 0 && width <= fx::SMALL_DIVISOR_MAX)
    return _mm_and_si128(divide_lanes<Vex>(_mm_sub_epi32(l, r), width), _mm_setr_epi32(0, -1, -1, -1));
  alignas(16) std::int32_t a[4], b[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(a), l);
  _mm_store_si128(reinterpret_cast<__m128i*>(b), r);
  return _mm_setr_epi32(0, gradient_across(a[1], b[1], width), gradient_across(a[2], b[2], width),
                        gradient_across(a[3], b[3], width));
}
#else
struct span_steps {
  std::uint32_t gu, gv, gd;

  explicit span_steps(const std::uint32_t (&gradient)[4]) : gu(gradient[1]), gv(gradient[2]), gd(gradient[3]) {}
};
#endif

// The right side's four slots (x, the coordinate pair, depth) at the current row, one row up
// per step: one vector where there is SSE2. start() gives the values a span starts from at
// its right end R; clipped_start(clip) those at the last column, clip = last column - R.
#if defined(__SSE2__)
using span_start = __m128i;  // lanes: x, u, v, depth

struct right_values {
  __m128i at, step;

  template <bool Vex>
  right_values(const traced_edge& e, std::int32_t y, std::bool_constant<Vex>)
      : at(edge_values<Vex>(e, y)), step(_mm_load_si128(reinterpret_cast<const __m128i*>(e.step))) {}
  void up() { at = _mm_sub_epi32(at, step); }
  std::uint32_t x() const { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(at)); }
  span_start start() const { return at; }
  template <bool Vex>
  span_start clipped_start(std::uint32_t clip, const span_steps& steps) const {
    return _mm_sub_epi32(at, times<Vex>(steps.gradient, clip));
  }
};
#else
struct span_start {
  std::uint32_t u, v, d;
};

struct right_values {
  std::uint32_t at[4], step[4];

  template <bool Vex>
  right_values(const traced_edge& e, std::int32_t y, std::bool_constant<Vex>)
      : at{e.value(0, y), e.value(1, y), e.value(2, y), e.value(3, y)},
        step{e.step[0], e.step[1], e.step[2], e.step[3]} {}
  void up() {
    for (int k = 0; k < 4; ++k) at[k] -= step[k];
  }
  std::uint32_t x() const { return at[0]; }
  span_start start() const { return {at[1], at[2], at[3]}; }
  template <bool Vex>
  span_start clipped_start(std::uint32_t clip, const span_steps& steps) const {
    return {at[1] - clip * steps.gu, at[2] - clip * steps.gv, at[3] - clip * steps.gd};
  }
};
#endif

#if defined(__SSE2__)
// Byte masks of four lanes: byte j of entry i is all ones when bit j of i is set.
constexpr auto lane_byte_masks = [] {
  std::array<std::uint32_t, 16> table{};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 4; ++j)
      if ((i >> j) & 1) table[static_cast<std::size_t>(i)] |= 0xFFu << (8 * j);
  return table;
}();

#if defined(RETRACE_TRIANGLE_VEX)
// The AVX form's shortcuts in a group, each giving what the plain form's operations give:
// the depths kept or replaced by one blend; the texel indices from the coordinates' third
// bytes (the column from u's, the row from v's) by two byte shuffles.
__attribute__((target("avx"))) inline __m128i blend_lanes(__m128i mask, __m128i a, __m128i b) {
  return _mm_blendv_epi8(b, a, mask);
}
__attribute__((target("avx"))) inline __m128i texel_indices(__m128i cu, __m128i cv) {
  const __m128i column = _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  const __m128i row = _mm_setr_epi8(-1, 2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1);
  return _mm_or_si128(_mm_shuffle_epi8(cu, column), _mm_shuffle_epi8(cv, row));
}

// A group's four texels and the pixels they replace where the processor has AVX (which brings
// SSE4.1): each texel loaded straight into its byte of a vector, the lanes' masks packed to
// bytes, and the old pixels blended with them, as the plain path's shifts, ORs and byte masks
// do it.
__attribute__((target("avx"))) inline void write_group_pixels(const std::uint8_t* tex, __m128i index, __m128i nearer,
                                                              std::uint8_t* pixels) {
  __m128i texels = _mm_cvtsi32_si128(tex[_mm_extract_epi16(index, 0)]);
  texels = _mm_insert_epi8(texels, tex[_mm_extract_epi16(index, 2)], 1);
  texels = _mm_insert_epi8(texels, tex[_mm_extract_epi16(index, 4)], 2);
  texels = _mm_insert_epi8(texels, tex[_mm_extract_epi16(index, 6)], 3);
  const __m128i take = _mm_packs_epi16(_mm_packs_epi32(nearer, nearer), nearer);
  std::int32_t old;
  std::memcpy(&old, pixels, sizeof old);
  const std::int32_t out = _mm_cvtsi128_si32(_mm_blendv_epi8(_mm_cvtsi32_si128(old), texels, take));
  std::memcpy(pixels, &out, sizeof out);
}
#endif

// Pixels r down to l of one row, depth-tested, four columns at a time from the right. The pixel
// k columns left of r gets u + k * gu, v + k * gv and d + k * gd, exactly what k steps of a
// one-by-one loop give (both wrap modulo 2^32), and no two pixels of a span share a column, so
// the order within the span does not matter. A group is written back whole: its columns left
// of l, and those whose test fails, get back the bytes and depths read from them. The columns
// left of l lie at most three before l, and the rows drawn start at screen row 1 of a screen at
// least four columns wide (fill_rows' caller checks it), so they stay inside both buffers.
// With Vex (a caller compiled for AVX) the pixels are written by write_group_pixels.
template <bool Vex>
inline void fill_span(std::int32_t l, std::int32_t r, span_start start, const span_steps& steps,
                      const std::uint8_t* tex, std::uint8_t* pixels, std::uint32_t* depths) {
  const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i column_bits = _mm_set1_epi32(0xFF), row_bits = _mm_set1_epi32(0xFF00);
  const __m128i before_left = _mm_set1_epi32(l - 1);
  __m128i columns = _mm_add_epi32(_mm_set1_epi32(r - 3), _mm_setr_epi32(0, 1, 2, 3));
  __m128i cu = _mm_add_epi32(_mm_shuffle_epi32(start, 0x55), steps.lane_u);
  __m128i cv = _mm_add_epi32(_mm_shuffle_epi32(start, 0xAA), steps.lane_v);
  // The depths with their top bit flipped (lane_d adds it), so that the signed comparison below
  // is the unsigned one; the flip is undone when they are stored.
  __m128i flipped_d = _mm_add_epi32(_mm_shuffle_epi32(start, 0xFF), steps.lane_d);
  for (std::int32_t x = r;; x -= 4) {
    auto* zs = reinterpret_cast<__m128i*>(depths + x - 3);
    const __m128i stored = _mm_loadu_si128(zs);
    const __m128i nearer =
        _mm_and_si128(_mm_cmpgt_epi32(_mm_xor_si128(stored, sign), flipped_d), _mm_cmpgt_epi32(columns, before_left));
    __m128i index;
#if defined(RETRACE_TRIANGLE_VEX)
    if constexpr (Vex) {
      _mm_storeu_si128(zs, blend_lanes(nearer, _mm_xor_si128(flipped_d, sign), stored));
      index = texel_indices(cu, cv);
    } else
#endif
    {
      _mm_storeu_si128(
          zs, _mm_or_si128(_mm_and_si128(nearer, _mm_xor_si128(flipped_d, sign)), _mm_andnot_si128(nearer, stored)));
      index = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(cv, 8), row_bits),
                           _mm_and_si128(_mm_srli_epi32(cu, 16), column_bits));
    }
#if defined(RETRACE_TRIANGLE_VEX)
    if constexpr (Vex) {
      write_group_pixels(tex, index, nearer, pixels + x - 3);
    } else
#endif
    {
      const std::uint32_t texels =
          std::uint32_t{tex[_mm_extract_epi16(index, 0)]} | std::uint32_t{tex[_mm_extract_epi16(index, 2)]} << 8 |
          std::uint32_t{tex[_mm_extract_epi16(index, 4)]} << 16 | std::uint32_t{tex[_mm_extract_epi16(index, 6)]} << 24;
      std::uint32_t old;
      std::memcpy(&old, pixels + x - 3, sizeof old);
      const std::uint32_t take = lane_byte_masks[static_cast<std::size_t>(_mm_movemask_ps(_mm_castsi128_ps(nearer)))];
      const std::uint32_t out = (texels & take) | (old & ~take);
      std::memcpy(pixels + x - 3, &out, sizeof out);
    }
    if (x - 4 < l) return;
    columns = _mm_sub_epi32(columns, _mm_set1_epi32(4));
    cu = _mm_add_epi32(cu, steps.group_u);
    cv = _mm_add_epi32(cv, steps.group_v);
    flipped_d = _mm_add_epi32(flipped_d, steps.group_d);
  }
}
#else
// Pixels r down to l of one row, depth-tested.
template <bool Vex>
inline void fill_span(std::int32_t l, std::int32_t r, span_start start, const span_steps& steps,
                      const std::uint8_t* tex, std::uint8_t* pixels, std::uint32_t* depths) {
  std::uint32_t u = start.u, v = start.v, d = start.d;
  for (std::int32_t x = r; x >= l; --x) {
    // Both entries are written back whether or not the test passes (unchanged when it fails),
    // so the test is a selection rather than a branch.
    const std::uint32_t stored = depths[x];
    const bool nearer = d < stored;
    const std::uint32_t texel = tex[texel_16_16(u, v)];
    const std::uint32_t pixel = pixels[x];
    depths[x] = nearer ? d : stored;
    pixels[x] = static_cast<std::uint8_t>(nearer ? texel : pixel);
    u += steps.gu;
    v += steps.gv;
    d += steps.gd;
  }
}
#endif

// Table rows hi down to lo (screen rows one below), the left x from `left`, the right side's
// four slots from `right`, each stepped from its value at row hi. A clipped triangle's spans are
// clipped to the screen's columns as fill_texture_z clips them: the starting values move from
// column R to the last column by the gradients.
template <bool Clipped, bool Vex>
[[gnu::always_inline]] inline void fill_rows(std::int32_t hi, std::int32_t lo, const traced_edge& left,
                                             const traced_edge& right, const span_steps& steps, const std::uint8_t* tex,
                                             std::uint32_t* depth) {
  const std::size_t pitch = static_cast<std::size_t>(screen_width);
  const std::int32_t last_column = screen_width - 1;
  std::uint8_t* row = draw_buffer + static_cast<std::size_t>(hi + 1) * pitch;
  std::uint32_t* zrow = depth + static_cast<std::size_t>(hi + 1) * pitch;
  std::uint32_t lx = left.value(0, hi);
  const std::uint32_t slx = left.step[0];
  right_values rv(right, hi, std::bool_constant<Vex>{});
  for (std::int32_t y = hi; y >= lo; --y, row -= pitch, zrow -= pitch, lx -= slx, rv.up()) {
    std::int32_t l = fx::int_part(fx::wrap(lx));
    std::int32_t r = fx::int_part(fx::wrap(rv.x()));
    // Spans of fewer than two pixels are skipped, as the filler's rule has it. Inside the
    // screen every traced x lies between its edge's end columns, so spans need no clipping.
    if (r - l < 1) continue;
    if constexpr (Clipped) {
      if (l < 0) {
        if (r < 0) continue;
        l = 0;
      }
      if (r > last_column) {
        if (l > last_column) continue;
        const std::uint32_t clip = fx::bits(last_column - r);
        fill_span<Vex>(l, last_column, rv.template clipped_start<Vex>(clip, steps), steps, tex, row, zrow);
        continue;
      }
    }
    fill_span<Vex>(l, r, rv.start(), steps, tex, row, zrow);
  }
}

template <typename Reader, bool Clipped, bool Vex>
[[gnu::always_inline]] inline void draw_triangle_body(const triangle_corners& v, const std::uint8_t* tex,
                                                      std::uint32_t* depth) {
  // Sort keys: the row, then the position, so that no two are equal.
  const std::int32_t k0 = v[0]->y * 4, k1 = v[1]->y * 4 + 1, k2 = v[2]->y * 4 + 2;
  const std::int32_t kmin = min_of(min_of(k0, k1), k2), kmax = max_of(max_of(k0, k1), k2);
  const int it = kmin & 3, ib = kmax & 3, im = 3 - it - ib;
  const poly_vertex& top = *v[it];
  const poly_vertex& middle = *v[im];
  const poly_vertex& bottom = *v[ib];
  if (top.y == bottom.y) return;  // no row between poly_ymin and poly_ymax - 1

  traced_edge long_edge, lower_edge, upper_edge;
  bool upper_writes;
#if defined(__SSE2__)
  // Inside the screen the rows differ by less than its height; a clipped triangle taller than
  // the table's divisors takes the scalar tracer.
  if (!Clipped || bottom.y - top.y <= fx::SMALL_DIVISOR_MAX) {
    const __m128i t = slot_vector<Reader>(top), m = slot_vector<Reader>(middle), b = slot_vector<Reader>(bottom);
    trace_lanes<Clipped, Vex>(t, b, top.y, bottom.y, long_edge);
    trace_lanes<Clipped, Vex>(m, b, middle.y, bottom.y, lower_edge);
    upper_writes = trace_lanes<Clipped, Vex>(t, m, top.y, middle.y, upper_edge);
  } else
#endif
  {
    trace<Reader, Clipped>(top, bottom, long_edge);
    trace<Reader, Clipped>(middle, bottom, lower_edge);
    upper_writes = trace<Reader, Clipped>(top, middle, upper_edge);
  }
  // The long edge runs down in tracing order (top to bottom): it fills right_edges, and the
  // short edges, running up, left_edges; else the other way round.
  const std::size_t long_on_right = ib == next_corner[it] ? 1 : 0;
  // Rows from `split` down belong to the lower short edge: the middle row too when the lower
  // edge was traced last, or when the upper one wrote nothing (level, or above the screen).
  // Rows the lower edge did not write (below the screen) are not filled.
  const bool lower_last = edge_position[im][ib] > edge_position[it][im];
  const std::int32_t split = middle.y + static_cast<std::int32_t>(!lower_last & upper_writes);

  // Each side's edges for rows from split down ([0]) and rows above split ([1]).
  const traced_edge* const short_lower[2] = {&lower_edge, &long_edge};
  const traced_edge* const short_upper[2] = {&upper_edge, &long_edge};
  const traced_edge* const left[2] = {pick(short_lower, long_on_right ^ 1), pick(short_upper, long_on_right ^ 1)};
  const traced_edge* const right[2] = {pick(short_lower, long_on_right), pick(short_upper, long_on_right)};

  // The rows drawn lie between poly_ymin and poly_ymax, which are the top and bottom corners'
  // rows when the triangle lies inside the screen (and are then not read).
  const std::int32_t row_min = Clipped ? poly_ymin : top.y, row_max = Clipped ? poly_ymax : bottom.y;

  // The gradients from the middle row, as fill_texture_z takes them (middle_row()).
  const std::int32_t m = (row_min + row_max) >> 1;
  const std::size_t m_phase = m < split ? 1 : 0;
  const traced_edge& left_m = *pick(left, m_phase);
  const traced_edge& right_m = *pick(right, m_phase);
#if defined(__SSE2__)
  const span_steps steps(middle_gradients<Vex>(left_m, right_m, m), std::bool_constant<Vex>{});
#else
  const std::int32_t width = fx::sub(fx::wrap(right_m.value(0, m)), fx::wrap(left_m.value(0, m))) >> 16;
  const std::uint32_t gradient[4] = {
      0, fx::bits(middle_gradient_fast(fx::wrap(left_m.value(1, m)), fx::wrap(right_m.value(1, m)), width)),
      fx::bits(middle_gradient_fast(fx::wrap(left_m.value(2, m)), fx::wrap(right_m.value(2, m)), width)),
      fx::bits(middle_gradient_fast(fx::wrap(left_m.value(3, m)), fx::wrap(right_m.value(3, m)), width))};
  const span_steps steps(gradient);
#endif

  // Rows poly_ymax - 1 up to poly_ymin: those from the split down, then those above it.
  const std::int32_t hi = row_max - 1, lo = row_min;
  const std::int32_t lower_end = split > lo ? split : lo;
  if (hi >= lower_end) fill_rows<Clipped, Vex>(hi, lower_end, *left[0], *right[0], steps, tex, depth);
  const std::int32_t upper_start = split - 1 < hi ? split - 1 : hi;
  if (upper_start >= lo) fill_rows<Clipped, Vex>(upper_start, lo, *left[1], *right[1], steps, tex, depth);
}

// The triangle path as written, and, where the processor has AVX, the very same operations in
// its three-operand encoding: the set-up and the span loop keep more vectors live than SSE2's
// two-operand forms leave registers for (copies, reloads, spills), and VEX needs no copies.
// Decided once (the tests also take the plain path, see use_plain_triangle_path).
template <typename Reader, bool Clipped>
void draw_triangle(const triangle_corners& v, const std::uint8_t* tex, std::uint32_t* depth) {
  draw_triangle_body<Reader, Clipped, false>(v, tex, depth);
}

#if defined(RETRACE_TRIANGLE_VEX)
template <typename Reader, bool Clipped>
__attribute__((target("avx"), flatten)) void draw_triangle_vex(const triangle_corners& v, const std::uint8_t* tex,
                                                               std::uint32_t* depth) {
  draw_triangle_body<Reader, Clipped, true>(v, tex, depth);
}

#endif

#if defined(RETRACE_TRIANGLE_VEX)
bool vex_triangles = __builtin_cpu_supports("avx");
#endif

template <typename Reader>
void draw_triangle_clipped_or_not(const triangle_corners& corners, bool clamped, const std::uint8_t* tex,
                                  std::uint32_t* depth) {
#if defined(RETRACE_TRIANGLE_VEX)
  if (vex_triangles) {
    if (clamped) draw_triangle_vex<Reader, true>(corners, tex, depth);
    else draw_triangle_vex<Reader, false>(corners, tex, depth);
    return;
  }
#endif
  if (clamped) draw_triangle<Reader, true>(corners, tex, depth);
  else draw_triangle<Reader, false>(corners, tex, depth);
}

// The coordinate pair the attribute list traces: true for the environment map's, false for the
// texture's (one_pass_set_up has checked it is one of the two).
bool traces_env() { return attr_list[1] == FIELD_ENV_U; }

}  // namespace

void use_plain_triangle_path(bool plain) {
#if defined(RETRACE_TRIANGLE_VEX)
  vex_triangles = !plain && __builtin_cpu_supports("avx");
#else
  (void)plain;
#endif
}

bool one_pass_set_up() {
  if (fill_spans != fill_texture_z || trace_edge != trace_edge_linear) return false;
  if (attr_count != 4 || attr_list[0] != FIELD_X || attr_list[3] != FIELD_Z) return false;
  const bool uv = attr_list[1] == FIELD_U && attr_list[2] == FIELD_V;
  const bool env = attr_list[1] == FIELD_ENV_U && attr_list[2] == FIELD_ENV_V;
  // The bounding rows need no test here: draw_polygon has clamped them to a screen whose rows
  // fit the tables.
  // The span fill's groups of four reach up to three columns left of a span (see fill_span).
  return (uv || env) && screen_width >= 4 && usable_zbuffer() != nullptr;
}

void draw_set_up_triangle(const triangle_corners& corners, bool clamped, const std::uint8_t* tex) {
  std::uint32_t* depth = zbuffer;
  if (traces_env()) draw_triangle_clipped_or_not<slot_reader<FIELD_ENV_U, FIELD_ENV_V>>(corners, clamped, tex, depth);
  else draw_triangle_clipped_or_not<slot_reader<FIELD_U, FIELD_V>>(corners, clamped, tex, depth);
}

namespace {

// The loop of draw_inside_run, with the triangle path inlined: a run's triangles are drawn
// without a call, and its registers saved and restored, for each.
template <typename Reader, bool Vex>
[[gnu::always_inline]] inline void draw_run_body(const poly_vertex* records, const std::int32_t* faces,
                                                 const std::int32_t* order, std::int32_t count, const std::uint8_t* tex,
                                                 std::uint32_t* depth, void (*other)(const std::int32_t* face)) {
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t p = order[k];
    const std::int32_t* face = faces + (p & ~3);
    if (p & 1) {
      const triangle_corners corners = {records + face[0], records + face[1], records + face[2]};
      draw_triangle_body<Reader, false, Vex>(corners, tex, depth);
    } else {
      other(face);
    }
  }
}

template <typename Reader>
void draw_run(const poly_vertex* records, const std::int32_t* faces, const std::int32_t* order, std::int32_t count,
              const std::uint8_t* tex, std::uint32_t* depth, void (*other)(const std::int32_t* face)) {
  draw_run_body<Reader, false>(records, faces, order, count, tex, depth, other);
}
#if defined(RETRACE_TRIANGLE_VEX)
template <typename Reader>
__attribute__((target("avx"), flatten)) void draw_run_vex(const poly_vertex* records, const std::int32_t* faces,
                                                          const std::int32_t* order, std::int32_t count,
                                                          const std::uint8_t* tex, std::uint32_t* depth,
                                                          void (*other)(const std::int32_t* face)) {
  draw_run_body<Reader, true>(records, faces, order, count, tex, depth, other);
}
#endif

}  // namespace

void draw_inside_run(const poly_vertex* records, const std::int32_t* faces, const std::int32_t* order,
                     std::int32_t count, void (*other)(const std::int32_t* face)) {
  using env = slot_reader<FIELD_ENV_U, FIELD_ENV_V>;
  using uv = slot_reader<FIELD_U, FIELD_V>;
#if defined(RETRACE_TRIANGLE_VEX)
  if (vex_triangles) {
    if (traces_env()) draw_run_vex<env>(records, faces, order, count, texture_map, zbuffer, other);
    else draw_run_vex<uv>(records, faces, order, count, texture_map, zbuffer, other);
    return;
  }
#endif
  if (traces_env()) draw_run<env>(records, faces, order, count, texture_map, zbuffer, other);
  else draw_run<uv>(records, faces, order, count, texture_map, zbuffer, other);
}

bool draw_texture_z_triangle(const poly_vertex* vertices, bool clamped) {
  if (!one_pass_set_up()) return false;
  const triangle_corners corners = {&vertices[0], &vertices[1], &vertices[2]};
  if (clamped && !near_screen(corners)) return false;
  draw_set_up_triangle(corners, clamped, texture_or_flat_8(vertices));
  return true;
}

}  // namespace raster_detail
