// Edge tracers: one polygon edge into left_edges (edges running upward) or right_edges (running
// downward), one entry per slot for every screen row the edge crosses, written bottom row first.
#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "video/display.h"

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

void set_field(poly_vertex& v, std::int32_t field, std::int32_t value) {
  switch (field) {
    case FIELD_X: v.x = value; break;
    case FIELD_Y: v.y = value; break;
    case FIELD_U: v.u = value; break;
    case FIELD_V: v.v = value; break;
    case FIELD_ENV_U: v.env_u = value; break;
    case FIELD_ENV_V: v.env_v = value; break;
    case FIELD_SHADE: v.shade = value; break;
    default: v.z = value; break;
  }
}

// The last row an edge may write: the screen's, within the tables.
std::int32_t last_row() {
  return screen_height < MAX_EDGE_ROWS ? screen_height - 1 : MAX_EDGE_ROWS - 1;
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

// Every slot stepped linearly in screen space, 16.16: step = (difference * 65536) / dy with the
// product in 32 bits; the bottom clip recomputes the bottom's values from the top vertex.
void trace_edge_linear(poly_vertex a, poly_vertex b) {
  poly_vertex* top;
  poly_vertex* bottom;
  edge_table table = order_edge(a, b, top, bottom);
  const std::int32_t dy = rfx::sub(bottom->y, top->y);
  if (dy == 0) return;
  const std::int32_t slots = slot_count();
  std::int32_t step[MAX_ATTRS];
  for (std::int32_t k = 0; k < slots; ++k) {
    const std::int32_t f = attr_list[k];
    step[k] = rfx::div_trunc(rfx::to_fixed(rfx::sub(field_of(*bottom, f), field_of(*top, f))), dy);
  }
  const std::int32_t last = last_row();
  if (bottom->y > last) {
    if (top->y > last - 1) return;
    const std::int32_t rows = rfx::sub(last, top->y);
    for (std::int32_t k = 0; k < slots; ++k) {
      const std::int32_t f = attr_list[k];
      set_field(*bottom, f, rfx::add(field_of(*top, f), rfx::mul(rows, step[k]) >> 16));
    }
    bottom->y = last;
  }
  if (top->y < 0) {
    if (bottom->y < 1) return;
    top->y = 0;
  }
  std::int32_t acc[MAX_ATTRS];
  for (std::int32_t k = 0; k < slots; ++k) acc[k] = rfx::to_fixed(field_of(*bottom, attr_list[k]));
  for (std::int32_t y = bottom->y; y >= top->y; --y) {
    for (std::int32_t k = 0; k < slots; ++k) {
      table[k][y] = acc[k];
      acc[k] = rfx::sub(acc[k], step[k]);
    }
  }
}

// x stepped linearly; the depth as w = 65536 / z and every middle slot as (field * 65536) / z,
// both linear in screen space, in IEEE double. Each row stores z = 65536 / w (a plain integer)
// and field = (value / w) * 65536 (16.16). An edge with a depth below 1 at either end is skipped.
void trace_edge_perspective(poly_vertex a, poly_vertex b) {
  poly_vertex* top;
  poly_vertex* bottom;
  edge_table table = order_edge(a, b, top, bottom);
  const std::int32_t dy = rfx::sub(bottom->y, top->y);
  if (dy == 0) return;
  if (top->z < 1 || bottom->z < 1) return;
  const std::int32_t slots = slot_count();
  const std::int32_t depth_slot = slots - 1;
  if (depth_slot < 1) return;  // a list without a depth slot has nothing to divide by

  std::int32_t x_acc = rfx::to_fixed(bottom->x);
  const std::int32_t x_step = rfx::div_trunc(rfx::to_fixed(rfx::sub(bottom->x, top->x)), dy);
  const double ddy = static_cast<double>(dy);
  double w = 65536.0 / static_cast<double>(bottom->z);
  const double w_step =
      (65536.0 / static_cast<double>(bottom->z) - 65536.0 / static_cast<double>(top->z)) / ddy;
  double value[MAX_ATTRS];
  double step[MAX_ATTRS];
  for (std::int32_t k = 1; k < depth_slot; ++k) {
    const std::int32_t f = attr_list[k];
    const std::int32_t p = rfx::div_trunc(rfx::to_fixed(field_of(*bottom, f)), bottom->z);
    const std::int32_t q = rfx::div_trunc(rfx::to_fixed(field_of(*top, f)), top->z);
    value[k] = static_cast<double>(p);
    step[k] = (static_cast<double>(p) - static_cast<double>(q)) / ddy;
  }

  const std::int32_t last = last_row();
  if (bottom->y > last) {
    if (top->y > last - 1) return;
    const std::int32_t d = rfx::sub(last, bottom->y);
    const double dd = static_cast<double>(d);
    x_acc = rfx::add(x_acc, rfx::mul(d, x_step));
    for (std::int32_t k = 1; k < depth_slot; ++k) value[k] = value[k] + dd * step[k];
    w = w + dd * w_step;
    bottom->y = last;
  }
  if (top->y < 0) top->y = 0;

  for (std::int32_t y = bottom->y; y >= top->y; --y) {
    table[depth_slot][y] = rfx::trunc_double(65536.0 / w);
    table[0][y] = x_acc;
    for (std::int32_t k = 1; k < depth_slot; ++k) {
      table[k][y] = rfx::trunc_double((value[k] / w) * 65536.0);
      value[k] = value[k] - step[k];
    }
    w = w - w_step;
    x_acc = rfx::sub(x_acc, x_step);
  }
}
