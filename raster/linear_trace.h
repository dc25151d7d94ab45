// The linear edge tracer, specialised by slot count (internal): the fields to trace are read
// once per polygon, every attribute is stepped with its loops unrolled, and the per-edge
// divisions go through the reciprocal table. Writes exactly the entries trace_edge_linear is
// defined to write.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "video/render_target.h"

namespace raster_detail {

// The slots of attr_list as word indices into a poly_vertex (an index outside 0-7 reads z).
struct linear_slots {
  std::int32_t count;
  std::int32_t field[MAX_ATTRS];
};

linear_slots linear_slots_now();

// One edge / every edge of a polygon in boundary order (closing edge last), through the
// tracer for the current attr_list.
void trace_linear_edge(const linear_slots& slots, const poly_vertex& a, const poly_vertex& b);
void trace_polygon_linear(std::int32_t count, const poly_vertex* vertices);

// The last row an edge may write: the screen's, within the tables.
inline std::int32_t last_table_row() { return screen_height < MAX_EDGE_ROWS ? screen_height - 1 : MAX_EDGE_ROWS - 1; }

using vertex_words = std::array<std::int32_t, 8>;

// Rows bottom_y up to top_y of N slots, one slot after another: the start value on the bottom
// row, one step less per row above.
template <int N>
inline void store_rows_one_by_one(std::int32_t (*table)[MAX_EDGE_ROWS], const std::int32_t* start,
                                  const std::int32_t* step, std::int32_t bottom_y, std::int32_t top_y) {
  std::uint32_t acc[N];
  for (int k = 0; k < N; ++k) acc[k] = fx::bits(fx::to_fixed(start[k]));
  for (std::int32_t y = bottom_y; y >= top_y; --y) {
    for (int k = 0; k < N; ++k) {
      table[k][y] = fx::wrap(acc[k]);
      acc[k] -= fx::bits(step[k]);
    }
  }
}

// Edge a-b into left_edges when it runs upward (a below b), else into right_edges; N slots whose
// fields are fields[0 .. N-1]. Bottom row first: the bottom vertex's values (recomputed from the
// top vertex when the edge is clipped at the last row), one step less per row above it.
template <int N>
inline void trace_linear_n(const std::int32_t* fields, const poly_vertex& a, const poly_vertex& b) {
  const bool upward = a.y > b.y;
  // The compiler's bit cast: the browser build's standard library lacks std::bit_cast.
  const vertex_words top = __builtin_bit_cast(vertex_words, upward ? b : a);
  const vertex_words bottom = __builtin_bit_cast(vertex_words, upward ? a : b);
  std::int32_t(*const table)[MAX_EDGE_ROWS] = upward ? left_edges : right_edges;
  const std::int32_t dy = fx::sub(bottom[FIELD_Y], top[FIELD_Y]);
  if (dy == 0) return;
  std::int32_t step[N];
  std::int32_t start[N];
  for (int k = 0; k < N; ++k) {
    step[k] = fx::div_trunc_fast(fx::to_fixed(fx::sub(bottom[fields[k]], top[fields[k]])), dy);
    start[k] = bottom[fields[k]];
  }
  const std::int32_t last = last_table_row();
  std::int32_t bottom_y = bottom[FIELD_Y];
  std::int32_t top_y = top[FIELD_Y];
  if (bottom_y > last) {
    if (top_y > last - 1) return;
    const std::int32_t rows = fx::sub(last, top_y);
    // A traced y (direct-mode lists) starts from the clipped row itself.
    for (int k = 0; k < N; ++k)
      start[k] = fields[k] == FIELD_Y ? last : fx::add(top[fields[k]], fx::mul(rows, step[k]) >> 16);
    bottom_y = last;
  }
  if (top_y < 0) {
    if (bottom_y < 1) return;
    top_y = 0;
  }
  store_rows_one_by_one<N>(table, start, step, bottom_y, top_y);
}

template <int N>
inline void trace_polygon_linear_n(const std::int32_t* fields, std::int32_t count, const poly_vertex* vertices) {
  for (std::int32_t i = 0; i + 1 < count; ++i) trace_linear_n<N>(fields, vertices[i], vertices[i + 1]);
  trace_linear_n<N>(fields, vertices[count - 1], vertices[0]);
}

// Field F of a vertex, F known when compiling.
template <std::int32_t F>
inline std::int32_t field_word(const poly_vertex& v) {
  if constexpr (F == FIELD_X) return v.x;
  else if constexpr (F == FIELD_Y) return v.y;
  else if constexpr (F == FIELD_U) return v.u;
  else if constexpr (F == FIELD_V) return v.v;
  else if constexpr (F == FIELD_ENV_U) return v.env_u;
  else if constexpr (F == FIELD_ENV_V) return v.env_v;
  else if constexpr (F == FIELD_SHADE) return v.shade;
  else return v.z;
}

// The same tracer for one attribute list known when compiling (the lists of the supported
// modes): the fields are read straight from the vertices and every slot lives in a register.
template <std::int32_t... Fields>
struct fixed_linear_tracer {
  static constexpr int N = sizeof...(Fields);

  static void edge(const poly_vertex& a, const poly_vertex& b) {
    // The ends and the table are picked by indexing rather than by a branch: which way an edge
    // runs follows no pattern the processor could predict.
    std::size_t upward = a.y > b.y ? 1 : 0;
#if defined(__GNUC__)
    // Hides the index's origin from the optimiser, which would otherwise turn the lookups back
    // into a branch.
    __asm__("" : "+r"(upward));
#endif
    const poly_vertex* const ends[2] = {&a, &b};
    std::int32_t(*const tables[2])[MAX_EDGE_ROWS] = {right_edges, left_edges};
    const poly_vertex& top = *ends[upward];
    const poly_vertex& bottom = *ends[upward ^ 1];
    std::int32_t(*const table)[MAX_EDGE_ROWS] = tables[upward];
    const std::int32_t dy = fx::sub(bottom.y, top.y);
    if (dy == 0) return;
    const std::int32_t step[N] = {
        fx::div_trunc_fast(fx::to_fixed(fx::sub(field_word<Fields>(bottom), field_word<Fields>(top))), dy)...};
    std::int32_t start[N] = {field_word<Fields>(bottom)...};
    const std::int32_t last = last_table_row();
    std::int32_t bottom_y = bottom.y;
    std::int32_t top_y = top.y;
    if (bottom_y > last) {
      if (top_y > last - 1) return;
      const std::int32_t rows = fx::sub(last, top_y);
      int k = 0;
      ((start[k] = Fields == FIELD_Y ? last : fx::add(field_word<Fields>(top), fx::mul(rows, step[k]) >> 16), ++k),
       ...);
      bottom_y = last;
    }
    if (top_y < 0) {
      if (bottom_y < 1) return;
      top_y = 0;
    }
    store_rows(table, start, step, bottom_y, top_y);
  }

  // Rows bottom_y up to top_y of every slot: the start value on the bottom row, one step less
  // per row above. Up to four slots are stepped together in one vector register.
  static void store_rows(std::int32_t (*table)[MAX_EDGE_ROWS], const std::int32_t* start, const std::int32_t* step,
                         std::int32_t bottom_y, std::int32_t top_y) {
    if constexpr (N <= 4) {
      using lanes = std::uint32_t __attribute__((vector_size(16)));
      // Both vectors are built from the values in registers: filling them lane by lane went
      // through the stack as narrower stores followed by one wide load, which the processor
      // cannot forward and makes wait.
      const auto lane = [](const std::int32_t* values, int k, bool fixed) -> std::uint32_t {
        if (k >= N) return 0;
        return fx::bits(fixed ? fx::to_fixed(values[k]) : values[k]);
      };
      lanes acc = {lane(start, 0, true), lane(start, 1, true), lane(start, 2, true), lane(start, 3, true)};
      const lanes down = {lane(step, 0, false), lane(step, 1, false), lane(step, 2, false), lane(step, 3, false)};
      for (std::int32_t y = bottom_y; y >= top_y; --y) {
        for (int k = 0; k < N; ++k) table[k][y] = fx::wrap(acc[k]);
        acc -= down;
      }
    } else {
      store_rows_one_by_one<N>(table, start, step, bottom_y, top_y);
    }
  }

  static void polygon(std::int32_t count, const poly_vertex* vertices) {
    for (std::int32_t i = 0; i + 1 < count; ++i) edge(vertices[i], vertices[i + 1]);
    edge(vertices[count - 1], vertices[0]);
  }

  // True when attr_list is this list.
  static bool matches() {
    if (attr_count != N) return false;
    int k = 0;
    return ((attr_list[k++] == Fields) && ...);
  }
};

}  // namespace raster_detail
