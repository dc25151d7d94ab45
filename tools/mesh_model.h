// Meshes made in code for the data set, and their writers in the demo's mesh formats.
//
// A mesh is a list of vertices (position and a texture coordinate in 0-1) and triangles whose
// corners run counter-clockwise seen from outside (the usual front-face convention; the engine's
// loaders reverse it into their own). Positions are in the units of the target file: 3D Studio
// units for write_3ds (the engine multiplies them by 10), world units for write_dat.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tool::mesh_model {

struct point2 {
  double x, y;
};
struct point3 {
  double x, y, z;
};

struct vertex {
  point3 position;
  double u, v;
};

struct mesh {
  std::vector<vertex> vertices;
  std::vector<std::array<int, 3>> triangles;

  int add_vertex(point3 position, double u, double v);
  void add_triangle(int a, int b, int c) { triangles.push_back({a, b, c}); }
};

// A prism: the closed profile (counter-clockwise seen from +z, star-shaped about `hub`) swept
// from z0 to z1 (z0 < z1), with both end caps fanned from the hub. Texture coordinates are the
// planar projection (x, y) / (2 * map_radius) + 0.5.
void add_prism(mesh& m, const std::vector<point2>& profile, point2 hub, double z0, double z1, double map_radius);
// An ellipsoid about `centre` with the given half-axes: `slices` around y, `stacks` from the top
// pole to the bottom one. Texture coordinates run along slices (u) and stacks (v).
void add_ellipsoid(mesh& m, point3 centre, point3 radii, int slices, int stacks);

std::vector<point2> circle_profile(point2 centre, double radius, int segments);
std::vector<point2> rectangle_profile(double x0, double y0, double x1, double y1);
// A gear outline: `teeth` teeth between the root and tip radii, each a trapezoid.
std::vector<point2> gear_profile(int teeth, double root_radius, double tip_radius);

// Signed volume of a closed mesh: positive when its triangles face outward.
double signed_volume(const mesh& m);

// Little-endian bytes with 3D Studio chunk nesting: begin() opens a chunk, end() closes the
// innermost one and patches its length.
struct studio_writer {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> open_chunks;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void f32(double v);
  void text(const std::string& s);  // zero-terminated
  void begin(std::uint16_t id);
  void end();
};

// One named mesh object chunk (0x4000): vertex list, mapping coordinates, face list.
void write_3ds_object(studio_writer& w, const mesh& m, const std::string& name);
// A 3D Studio file with one named mesh object.
std::vector<std::uint8_t> write_3ds(const mesh& m, const std::string& name);
// A DAT file: 16-bit counts, 16-bit vertices (rounded), triangles, byte texture coordinates
// (u and v scaled to 0-255).
std::vector<std::uint8_t> write_dat(const mesh& m);

}  // namespace tool::mesh_model
