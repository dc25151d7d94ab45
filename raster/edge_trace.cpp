// Edge tracers: one polygon edge into left_edges (edges running upward) or right_edges (running
// downward), one entry per slot for every screen row the edge crosses, written bottom row first.
#include "raster/fixed_point.h"
#include "raster/linear_trace.h"
#include "raster/raster.h"
#include "video/render_target.h"

namespace {

std::int32_t field_of(const poly_vertex& v, std::int32_t field) {
  switch (field) {
    case FIELD_X: return v.x;
    case FIELD_Y: return v.y;
    case FIELD_U: return v.u;
    case FIELD_V: return v.v;
    case FIELD_ENV_U: return v.env_u;
    case FIELD_ENV_V: return v.env_v;
    case FIELD_SHADE: return v.shade;
    default: return v.z;
  }
}

// Orders an edge's ends into top (smaller y) and bottom and picks its side's table.
using edge_table = std::int32_t (*)[MAX_EDGE_ROWS];
edge_table order_edge(poly_vertex& a, poly_vertex& b, poly_vertex*& top, poly_vertex*& bottom) {
  if (a.y > b.y) {
    top = &b;
    bottom = &a;
    return left_edges;
  }
  top = &a;
  bottom = &b;
  return right_edges;
}

std::int32_t slot_count() { return attr_count < MAX_ATTRS ? attr_count : MAX_ATTRS; }

}  // namespace

namespace raster_detail {

// The slots' fields as indices into a vertex's eight words: anything outside 0-7 reads z, as
// field_of does.
linear_slots linear_slots_now() {
  linear_slots slots;
  slots.count = slot_count();
  for (std::int32_t k = 0; k < slots.count; ++k) {
    const std::int32_t f = attr_list[k];
    slots.field[k] = (f >= 0 && f < MAX_ATTRS) ? f : FIELD_Z;
  }
  return slots;
}

// One edge through the tracer specialised for the polygon's slot count.
void trace_linear_edge(const linear_slots& slots, const poly_vertex& a, const poly_vertex& b) {
  switch (slots.count) {
    case 1: trace_linear_n<1>(slots.field, a, b); break;
    case 2: trace_linear_n<2>(slots.field, a, b); break;
    case 3: trace_linear_n<3>(slots.field, a, b); break;
    case 4: trace_linear_n<4>(slots.field, a, b); break;
    case 5: trace_linear_n<5>(slots.field, a, b); break;
    case 6: trace_linear_n<6>(slots.field, a, b); break;
    case 7: trace_linear_n<7>(slots.field, a, b); break;
    case 8: trace_linear_n<8>(slots.field, a, b); break;
    default: break;  // no slots: nothing to write
  }
}

using tracer_x = fixed_linear_tracer<FIELD_X>;
using tracer_x_shade = fixed_linear_tracer<FIELD_X, FIELD_SHADE>;
using tracer_x_uv = fixed_linear_tracer<FIELD_X, FIELD_U, FIELD_V>;
using tracer_x_env = fixed_linear_tracer<FIELD_X, FIELD_ENV_U, FIELD_ENV_V>;
using tracer_x_uv_shade = fixed_linear_tracer<FIELD_X, FIELD_U, FIELD_V, FIELD_SHADE>;
using tracer_x_uv_env = fixed_linear_tracer<FIELD_X, FIELD_U, FIELD_V, FIELD_ENV_U, FIELD_ENV_V>;
using tracer_x_uv_z = fixed_linear_tracer<FIELD_X, FIELD_U, FIELD_V, FIELD_Z>;
using tracer_x_env_z = fixed_linear_tracer<FIELD_X, FIELD_ENV_U, FIELD_ENV_V, FIELD_Z>;

// The lists of the supported modes go through their own tracers; any other list through the
// one for its slot count.
void trace_polygon_linear(std::int32_t count, const poly_vertex* vertices) {
  if (tracer_x_env_z::matches()) return tracer_x_env_z::polygon(count, vertices);
  if (tracer_x_uv_z::matches()) return tracer_x_uv_z::polygon(count, vertices);
  if (tracer_x_uv::matches()) return tracer_x_uv::polygon(count, vertices);
  if (tracer_x_env::matches()) return tracer_x_env::polygon(count, vertices);
  if (tracer_x::matches()) return tracer_x::polygon(count, vertices);
  if (tracer_x_shade::matches()) return tracer_x_shade::polygon(count, vertices);
  if (tracer_x_uv_shade::matches()) return tracer_x_uv_shade::polygon(count, vertices);
  if (tracer_x_uv_env::matches()) return tracer_x_uv_env::polygon(count, vertices);
  const linear_slots slots = linear_slots_now();
  switch (slots.count) {
    case 1: trace_polygon_linear_n<1>(slots.field, count, vertices); break;
    case 2: trace_polygon_linear_n<2>(slots.field, count, vertices); break;
    case 3: trace_polygon_linear_n<3>(slots.field, count, vertices); break;
    case 4: trace_polygon_linear_n<4>(slots.field, count, vertices); break;
    case 5: trace_polygon_linear_n<5>(slots.field, count, vertices); break;
    default:
      for (std::int32_t i = 0; i + 1 < count; ++i) trace_linear_edge(slots, vertices[i], vertices[i + 1]);
      trace_linear_edge(slots, vertices[count - 1], vertices[0]);
      break;
  }
}

}  // namespace raster_detail

// Every slot stepped linearly in screen space, 16.16: step = (difference * 65536) / dy with the
// product in 32 bits; the bottom clip recomputes the bottom's values from the top vertex.
void trace_edge_linear(poly_vertex a, poly_vertex b) {
  raster_detail::trace_linear_edge(raster_detail::linear_slots_now(), a, b);
}

// x stepped linearly; the depth as w = 65536 / z and every middle slot as (field * 65536) / z,
// both linear in screen space, in IEEE double. Each row stores z = 65536 / w (a plain integer)
// and field = (value / w) * 65536 (16.16). An edge with a depth below 1 at either end is skipped.
void trace_edge_perspective(poly_vertex a, poly_vertex b) {
  poly_vertex* top;
  poly_vertex* bottom;
  edge_table table = order_edge(a, b, top, bottom);
  const std::int32_t dy = fx::sub(bottom->y, top->y);
  if (dy == 0) return;
  if (top->z < 1 || bottom->z < 1) return;
  const std::int32_t slots = slot_count();
  const std::int32_t depth_slot = slots - 1;
  if (depth_slot < 1) return;  // a list without a depth slot has nothing to divide by

  std::int32_t x_acc = fx::to_fixed(bottom->x);
  const std::int32_t x_step = fx::div_trunc(fx::to_fixed(fx::sub(bottom->x, top->x)), dy);
  const double ddy = static_cast<double>(dy);
  double w = 65536.0 / static_cast<double>(bottom->z);
  const double w_step = (65536.0 / static_cast<double>(bottom->z) - 65536.0 / static_cast<double>(top->z)) / ddy;
  double value[MAX_ATTRS];
  double step[MAX_ATTRS];
  for (std::int32_t k = 1; k < depth_slot; ++k) {
    const std::int32_t f = attr_list[k];
    const std::int32_t p = fx::div_trunc(fx::to_fixed(field_of(*bottom, f)), bottom->z);
    const std::int32_t q = fx::div_trunc(fx::to_fixed(field_of(*top, f)), top->z);
    value[k] = static_cast<double>(p);
    step[k] = (static_cast<double>(p) - static_cast<double>(q)) / ddy;
  }

  const std::int32_t last = raster_detail::last_table_row();
  if (bottom->y > last) {
    if (top->y > last - 1) return;
    const std::int32_t d = fx::sub(last, bottom->y);
    const double dd = static_cast<double>(d);
    x_acc = fx::add(x_acc, fx::mul(d, x_step));
    for (std::int32_t k = 1; k < depth_slot; ++k) value[k] = value[k] + dd * step[k];
    w = w + dd * w_step;
    bottom->y = last;
  }
  if (top->y < 0) top->y = 0;

  for (std::int32_t y = bottom->y; y >= top->y; --y) {
    table[depth_slot][y] = fx::truncate(65536.0 / w);
    table[0][y] = x_acc;
    for (std::int32_t k = 1; k < depth_slot; ++k) {
      table[k][y] = fx::truncate((value[k] / w) * 65536.0);
      value[k] = value[k] - step[k];
    }
    w = w - w_step;
    x_acc = fx::sub(x_acc, x_step);
  }
}
