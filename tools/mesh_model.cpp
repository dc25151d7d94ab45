/*
 * Builds solid triangle meshes from outlines and half-axes and turns them into bytes for two
 * binary formats. The shape functions append to a mesh the caller owns and number their triangles
 * from its vertex count on entry, so several shapes can share one mesh. The profile functions
 * supply the outlines that add_prism sweeps, and signed_volume checks the facing of the result.
 * Both file writers go through studio_writer, but only the 3DS path uses its chunk stack. Counts
 * and corner indices are cut to 16 bits on output, so a mesh must have at most 65535 vertices and
 * 65535 triangles.
 */
#include "tools/mesh_model.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace tool::mesh_model {

namespace {

constexpr double PI = std::numbers::pi;

point3 sub(point3 a, point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
point3 cross(point3 a, point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(point3 a, point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Nothing clamps here: the rounded
// value must lie in -32768..32767.
std::int16_t to_s16(double v) { return static_cast<std::int16_t>(std::lround(v)); }
std::uint8_t to_byte(double unit) {
  // Values outside 0-1 saturate instead of wrapping: 0.5 gives 128, 1.2 gives 255 and -0.1 gives
  // 0.
  const long v = std::lround(unit * 255.0);
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

int mesh::add_vertex(point3 position, double u, double v) {
  vertices.push_back({position, u, v});
  return static_cast<int>(vertices.size()) - 1;
}

void add_prism(mesh& m, const std::vector<point2>& profile, point2 hub, double z0, double z1, double map_radius) {
  const int n = static_cast<int>(profile.size());
  auto map_u = [&](double x) { return x / (2 * map_radius) + 0.5; };
  // v runs against y, so the profile's top edge, y = map_radius, lands on v = 0 and y =
  // -map_radius on v = 1.
  auto map_v = [&](double y) { return 0.5 - y / (2 * map_radius); };
  // Taken before anything is added. The back ring fills back .. back + n - 1, the front ring the
  // next n, and the two hubs follow.
  const int back = static_cast<int>(m.vertices.size());
  for (const point2& p : profile) m.add_vertex({p.x, p.y, z0}, map_u(p.x), map_v(p.y));
  const int front = static_cast<int>(m.vertices.size());
  for (const point2& p : profile) m.add_vertex({p.x, p.y, z1}, map_u(p.x), map_v(p.y));
  const int back_hub = m.add_vertex({hub.x, hub.y, z0}, map_u(hub.x), map_v(hub.y));
  const int front_hub = m.add_vertex({hub.x, hub.y, z1}, map_u(hub.x), map_v(hub.y));
  for (int i = 0; i < n; ++i) {
    // The wrap joins the last point to the first, so the profile must not repeat its starting
    // point.
    const int j = (i + 1) % n;
    // Side wall: outward for a counter-clockwise profile.
    m.add_triangle(back + i, back + j, front + j);
    m.add_triangle(back + i, front + j, front + i);
    m.add_triangle(front_hub, front + i, front + j);
    // i and j swap places compared with the front cap, which turns this triangle towards -z. Each
    // profile edge yields four triangles, so a rectangle gives 10 vertices and 16 triangles.
    m.add_triangle(back_hub, back + j, back + i);
  }
}

void add_ellipsoid(mesh& m, point3 centre, point3 radii, int slices, int stacks) {
  const int first = static_cast<int>(m.vertices.size());
  // Rows 1 .. stacks - 1 with slices + 1 columns (the seam column repeats for the texture).
  for (int row = 1; row < stacks; ++row) {
    // phi is measured from the +y pole. With stacks = 4 the rings lie at 45, 90 and 135 degrees;
    // the poles are single vertices added afterwards. At least 2 stacks are needed, since both
    // pole fans index a ring.
    const double phi = PI * row / stacks;
    for (int col = 0; col <= slices; ++col) {
      const double theta = 2 * PI * col / slices;
      const point3 p = {centre.x + radii.x * std::sin(phi) * std::cos(theta), centre.y + radii.y * std::cos(phi),
                        centre.z - radii.z * std::sin(phi) * std::sin(theta)};
      m.add_vertex(p, static_cast<double>(col) / slices, static_cast<double>(row) / stacks);
    }
  }
  const int top = m.add_vertex({centre.x, centre.y + radii.y, centre.z}, 0.5, 0.0);
  const int bottom = m.add_vertex({centre.x, centre.y - radii.y, centre.z}, 0.5, 1.0);
  // Rows count from 1 here because the top pole has no ring. With slices = 8 a ring holds 9
  // vertices, so at(2, 0) is first + 9.
  auto at = [&](int row, int col) { return first + (row - 1) * (slices + 1) + col; };
  // Accepts corners in either order. The cross product gives the face normal, and if it points
  // back towards the centre, b and c are swapped. This works because an ellipsoid is convex about
  // its centre.
  auto add_outward = [&](int a, int b, int c) {
    const point3 pa = m.vertices[a].position, pb = m.vertices[b].position, pc = m.vertices[c].position;
    const point3 n = cross(sub(pb, pa), sub(pc, pa));
    const point3 mid = {(pa.x + pb.x + pc.x) / 3, (pa.y + pb.y + pc.y) / 3, (pa.z + pb.z + pc.z) / 3};
    if (dot(n, sub(mid, centre)) >= 0) m.add_triangle(a, b, c);
    else m.add_triangle(a, c, b);
  };
  for (int col = 0; col < slices; ++col) {
    add_outward(top, at(1, col), at(1, col + 1));
    add_outward(bottom, at(stacks - 1, col + 1), at(stacks - 1, col));
    // Splits each quad between neighbouring rings into two triangles. With stacks = 2 the loop is
    // empty and the two fans meet at the single ring.
    for (int row = 1; row + 1 < stacks; ++row) {
      add_outward(at(row, col), at(row + 1, col), at(row + 1, col + 1));
      add_outward(at(row, col), at(row + 1, col + 1), at(row, col + 1));
    }
  }
}

std::vector<point2> circle_profile(point2 centre, double radius, int segments) {
  std::vector<point2> profile;
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * PI * i / segments;
    profile.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
  }
  return profile;
}

std::vector<point2> rectangle_profile(double x0, double y0, double x1, double y1) {
  // Counter-clockwise only while x0 < x1 and y0 < y1; swapping one pair would turn the prism's
  // walls inward.
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<point2> gear_profile(int teeth, double root_radius, double tip_radius) {
  std::vector<point2> profile;
  const double pitch = 2 * PI / teeth;
  // Per tooth: root, rising flank, flat tip, falling flank (fractions of the pitch).
  const double steps[4] = {0.0, 0.15, 0.45, 0.6};
  const double radii[4] = {root_radius, tip_radius, tip_radius, root_radius};
  for (int t = 0; t < teeth; ++t)
    for (int s = 0; s < 4; ++s) {
      // With 10 teeth the pitch is 36 degrees, so the first tooth has points at 0, 5.4, 16.2 and
      // 21.6 degrees. The gap up to 36 is closed by the edge to the next tooth's root.
      const double a = pitch * (t + steps[s]);
      profile.push_back({radii[s] * std::cos(a), radii[s] * std::sin(a)});
    }
  return profile;
}

double signed_volume(const mesh& m) {
  double volume = 0;
  // Each triangle adds the signed volume of its tetrahedron with the origin. On a closed mesh the
  // parts outside the solid cancel, so the origin may lie anywhere.
  for (const auto& t : m.triangles)
    volume += dot(m.vertices[t[0]].position, cross(m.vertices[t[1]].position, m.vertices[t[2]].position)) / 6;
  return volume;
}

void studio_writer::u16(std::uint16_t v) {
  u8(static_cast<std::uint8_t>(v));
  u8(static_cast<std::uint8_t>(v >> 8));
}
void studio_writer::u32(std::uint32_t v) {
  u16(static_cast<std::uint16_t>(v));
  u16(static_cast<std::uint16_t>(v >> 16));
}
void studio_writer::f32(double v) {
  const float f = static_cast<float>(v);
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  u32(bits);
}
void studio_writer::text(const std::string& s) {
  for (char c : s) u8(static_cast<std::uint8_t>(c));
  u8(0);
}
void studio_writer::begin(std::uint16_t id) {
  // Remembers an offset rather than a pointer, because bytes may reallocate as the chunk grows.
  open_chunks.push_back(bytes.size());
  u16(id);
  u32(0);  // length, patched by end
}
void studio_writer::end() {
  const std::size_t start = open_chunks.back();
  open_chunks.pop_back();
  // The length includes the 6 header bytes: a chunk holding one u32 is 10 long. Inner chunks must
  // be closed first so that the parent's length covers them.
  const auto length = static_cast<std::uint32_t>(bytes.size() - start);
  for (int i = 0; i < 4; ++i) bytes[start + 2 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

void write_3ds_object(studio_writer& w, const mesh& m, const std::string& name) {
  w.begin(0x4000);
  w.text(name);
  w.begin(0x4100);
  w.begin(0x4110);
  w.u16(static_cast<std::uint16_t>(m.vertices.size()));
  for (const vertex& v : m.vertices) {
    w.f32(v.position.x);
    w.f32(v.position.y);
    w.f32(v.position.z);
  }
  w.end();
  w.begin(0x4140);
  // The count is repeated because this list is separate from the positions; entry i belongs to
  // vertex i in both.
  w.u16(static_cast<std::uint16_t>(m.vertices.size()));
  for (const vertex& v : m.vertices) {
    w.f32(v.u);
    w.f32(v.v);
  }
  w.end();
  w.begin(0x4120);
  w.u16(static_cast<std::uint16_t>(m.triangles.size()));
  for (const auto& t : m.triangles) {
    for (int corner : t) w.u16(static_cast<std::uint16_t>(corner));
    w.u16(7);  // edge visibility flags
  }
  w.end();
  w.end();  // 0x4100
  w.end();  // 0x4000
}

std::vector<std::uint8_t> write_3ds(const mesh& m, const std::string& name) {
  studio_writer w;
  w.begin(0x4D4D);
  w.begin(0x0002);  // file version
  w.u32(3);
  w.end();
  w.begin(0x3D3D);
  w.begin(0x3D3E);  // mesh version
  w.u32(3);
  w.end();
  write_3ds_object(w, m, name);
  w.end();  // 0x3D3D
  w.end();  // 0x4D4D
  return w.bytes;
}

// No chunks or padding here: the size is 4 + 8 * vertices + 6 * triangles bytes, 180 for a
// rectangular prism. Texture coordinates come after the triangles, not beside their vertices.
std::vector<std::uint8_t> write_dat(const mesh& m) {
  studio_writer w;
  w.u16(static_cast<std::uint16_t>(m.vertices.size()));
  w.u16(static_cast<std::uint16_t>(m.triangles.size()));
  for (const vertex& v : m.vertices) {
    // The cast to unsigned keeps the two's complement bits, so -1 is stored as FF FF.
    w.u16(static_cast<std::uint16_t>(to_s16(v.position.x)));
    w.u16(static_cast<std::uint16_t>(to_s16(v.position.y)));
    w.u16(static_cast<std::uint16_t>(to_s16(v.position.z)));
  }
  for (const auto& t : m.triangles)
    for (int corner : t) w.u16(static_cast<std::uint16_t>(corner));
  for (const vertex& v : m.vertices) {
    w.u8(to_byte(v.u));
    w.u8(to_byte(v.v));
  }
  return w.bytes;
}

}  // namespace tool::mesh_model
