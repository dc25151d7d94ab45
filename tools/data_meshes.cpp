// The data set's two meshes: "vehje.3ds", a hand-cranked gear on an axle (3D Studio chunks with
// mapping coordinates), and "duck3.dat", a duck (DAT with texture coordinates).
//
// Sizes: the ring scene puts objects up to 7000 units from the origin and 5000 up or down, and
// its camera swings between z = -28000 and 2000 at height 0, looking at the ring's centre; it
// passes about 3000 and 2500 units from the centres of the two lower ring places. Both objects
// have a bounding radius of about 2850 world units: some 90 pixels across from the far end of the
// path (a median of about a sixth of the screen covered over the scene), while their real shapes
// (the gear a thin disc, the duck long and low) stay clear of the camera on its path. Larger, the
// close passes go through them.
#include <cmath>

#include "tools/mesh_model.h"
#include "tools/tool.h"

namespace tool {
namespace {

using mesh_model::mesh;
using mesh_model::point2;
using mesh_model::point3;

void scale_mesh(mesh& m, double factor) {
  for (mesh_model::vertex& v : m.vertices) {
    v.position.x *= factor;
    v.position.y *= factor;
    v.position.z *= factor;
  }
}

// Designed in units where the gear's radius is 125 and the handle's tip lies about 134 from the
// centre, then scaled by 2.1 into 3D Studio units (the loader multiplies those by 10).
mesh make_gadget() {
  mesh m;
  constexpr double MAP_RADIUS = 135;
  mesh_model::add_prism(m, mesh_model::gear_profile(14, 100, 125), {0, 0}, -15, 15, MAP_RADIUS);
  mesh_model::add_prism(m, mesh_model::circle_profile({0, 0}, 40, 24), {0, 0}, -35, 35, MAP_RADIUS);
  mesh_model::add_prism(m, mesh_model::circle_profile({0, 0}, 16, 16), {0, 0}, -90, 90, MAP_RADIUS);
  // Crank arm from the hub to the handle, and the handle standing out in front.
  mesh_model::add_prism(m, mesh_model::rectangle_profile(-12, 0, 12, 95), {0, 47}, 35, 47, MAP_RADIUS);
  mesh_model::add_prism(m, mesh_model::circle_profile({0, 85}, 9, 12), {0, 85}, 47, 95, MAP_RADIUS);
  // Six bolts on the gear's front face.
  for (int i = 0; i < 6; ++i) {
    const double a = 2 * 3.141592653589793 * (i + 0.5) / 6;
    const point2 centre = {70 * std::cos(a), 70 * std::sin(a)};
    mesh_model::add_prism(m, mesh_model::circle_profile(centre, 8, 10), centre, 15, 22, MAP_RADIUS);
  }
  scale_mesh(m, 2.1);
  return m;
}

// In world units, the beak along +x and the head up (+y); designed with the beak's tip at 1490
// and scaled by 1.8.
mesh make_duck() {
  mesh m;
  mesh_model::add_ellipsoid(m, {0, 0, 0}, {1000, 600, 700}, 16, 10);      // body
  mesh_model::add_ellipsoid(m, {-950, 280, 0}, {300, 160, 260}, 10, 6);   // tail
  mesh_model::add_ellipsoid(m, {-50, 120, 640}, {620, 220, 130}, 12, 6);  // wings
  mesh_model::add_ellipsoid(m, {-50, 120, -640}, {620, 220, 130}, 12, 6);
  mesh_model::add_ellipsoid(m, {780, 650, 0}, {400, 380, 380}, 14, 9);  // head
  mesh_model::add_ellipsoid(m, {1230, 600, 0}, {260, 70, 170}, 10, 6);  // beak
  mesh_model::add_ellipsoid(m, {1020, 760, 250}, {70, 70, 70}, 6, 4);   // eyes
  mesh_model::add_ellipsoid(m, {1020, 760, -250}, {70, 70, 70}, 6, 4);
  scale_mesh(m, 1.8);
  return m;
}

std::vector<std::uint8_t> make_vehje_3ds() { return mesh_model::write_3ds(make_gadget(), "vehje"); }
std::vector<std::uint8_t> make_duck_dat() { return mesh_model::write_dat(make_duck()); }

RegisterDataFile vehje_file({"vehje.3ds", make_vehje_3ds});
RegisterDataFile duck_file({"duck3.dat", make_duck_dat});

}  // namespace
}  // namespace tool
