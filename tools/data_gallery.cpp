// The files the gallery (retrace --gallery) opens:
//
//   gallery.3ds   a 3D Studio scene: a gear between six columns, a camera "flycam" and a keyframer
//                 with the camera's position and roll tracks and its target's position track
//   galobj.lst    an object-list file: a torus with stored vertex normals, an egg without
//   galtex.lbm    256x256 texture: 16 hues in tiles, each tile a bevel of 16 brightness levels
//                 (texel = hue * 16 + level, palette entry likewise), so that the same texels
//                 serve a shade grid of 16 rows
//   galbump.lbm   256x256 height field: grey rivets and grooves, never black
//   galscr.lbm    320x200 screen for the quick loader: colour bars in a frame
//
// The 3D Studio file follows the format as other software writes it, keyframe keys included
// (frame number, a flags word of 0, then the value), so that 3D Studio readers take it as it is.
#include <cmath>
#include <cstring>
#include <string>

#include "tools/mesh_model.h"
#include "tools/picture_iff_writer.h"
#include "tools/tool.h"

namespace tool {
namespace {

using mesh_model::mesh;
using mesh_model::point2;
using mesh_model::point3;

constexpr double PI = 3.141592653589793;

using chunk_writer = mesh_model::studio_writer;

// ---- the 3D Studio scene --------------------------------------------------------------------

// (x, y, z) -> (x, z, y): a prism swept along z stands along y. The swap mirrors the mesh, so the
// corners of every triangle are swapped back to keep them counter-clockwise from outside.
mesh stand_up(mesh m) {
  for (auto& v : m.vertices) std::swap(v.position.y, v.position.z);
  for (auto& t : m.triangles) std::swap(t[1], t[2]);
  return m;
}

mesh make_gear() {
  mesh m;
  mesh_model::add_prism(m, mesh_model::gear_profile(16, 80, 100), {0, 0}, -20, 20, 110);
  mesh_model::add_prism(m, mesh_model::circle_profile({0, 0}, 30, 16), {0, 0}, -45, 45, 110);
  return m;
}

mesh make_column(point2 at) {
  mesh m;
  mesh_model::add_prism(m, mesh_model::circle_profile(at, 28, 12), at, -120, 160, 40);
  mesh_model::add_prism(m, mesh_model::rectangle_profile(at.x - 40, at.y - 40, at.x + 40, at.y + 40), at, 160, 180, 40);
  return stand_up(m);
}

// The flight, in 3D Studio units (the engine reads them times 10).
namespace gallery_data {

struct camera_key {
  std::uint32_t frame;
  double x, y, z;
};
struct roll_key {
  std::uint32_t frame;
  double degrees;
};

const char* const CAMERA_NAME = "flycam";
const double CAMERA_EYE[3] = {0, 60, -520};
const double CAMERA_TARGET[3] = {0, 0, 0};
const double CAMERA_BANK = 0.0;
const double CAMERA_LENS = 35.0;

const std::vector<camera_key>& camera_path() {
  static const std::vector<camera_key> keys = [] {
    std::vector<camera_key> k;
    for (int i = 0; i <= 8; ++i) {
      const double a = 2 * PI * i / 8;
      k.push_back(
          {static_cast<std::uint32_t>(15 * i), -520 * std::sin(a), 60 + 80 * std::sin(a / 2), -520 * std::cos(a)});
    }
    return k;
  }();
  return keys;
}
const std::vector<camera_key>& target_path() {
  static const std::vector<camera_key> keys = {{0, 0, 0, 0}, {60, 0, 40, 0}, {120, 0, 0, 0}};
  return keys;
}
const std::vector<roll_key>& roll_path() {
  static const std::vector<roll_key> keys = {{0, 0}, {60, 15}, {120, 0}};
  return keys;
}

}  // namespace gallery_data

void write_track_header(chunk_writer& w, std::uint32_t keys) {
  w.u16(0);  // track flags
  w.u32(0);
  w.u32(0);
  w.u32(keys);
}

void write_position_track(chunk_writer& w, const std::vector<gallery_data::camera_key>& keys) {
  w.begin(0xB020);
  write_track_header(w, static_cast<std::uint32_t>(keys.size()));
  for (const auto& k : keys) {
    w.u32(k.frame);
    w.u16(0);  // no spline terms
    w.f32(k.x);
    w.f32(k.y);
    w.f32(k.z);
  }
  w.end();
}

void write_node_header(chunk_writer& w, std::uint16_t id, const std::string& name) {
  w.begin(0xB030);
  w.u16(id);
  w.end();
  w.begin(0xB010);
  w.text(name);
  w.u16(0);
  w.u16(0);
  w.u16(0xFFFF);  // no parent
  w.end();
}

std::vector<std::uint8_t> make_gallery_3ds() {
  using namespace gallery_data;
  chunk_writer w;
  w.begin(0x4D4D);
  w.begin(0x0002);
  w.u32(3);
  w.end();
  w.begin(0x3D3D);
  w.begin(0x3D3E);
  w.u32(3);
  w.end();
  mesh_model::write_3ds_object(w, make_gear(), "gear");
  for (int i = 0; i < 6; ++i) {
    const double a = 2 * PI * (i + 0.5) / 6;
    mesh_model::write_3ds_object(w, make_column({260 * std::cos(a), 260 * std::sin(a)}), "column" + std::to_string(i));
  }
  w.begin(0x4000);
  w.text(CAMERA_NAME);
  w.begin(0x4700);
  for (double v : CAMERA_EYE) w.f32(v);
  for (double v : CAMERA_TARGET) w.f32(v);
  w.f32(CAMERA_BANK);
  w.f32(CAMERA_LENS);
  w.end();
  w.end();
  w.end();  // 0x3D3D
  w.begin(0xB000);
  w.begin(0xB00A);
  w.u16(5);
  w.text("GALLERY");
  w.u32(camera_path().back().frame);
  w.end();
  w.begin(0xB008);  // active segment
  w.u32(0);
  w.u32(camera_path().back().frame);
  w.end();
  w.begin(0xB003);
  write_node_header(w, 0, CAMERA_NAME);
  write_position_track(w, camera_path());
  w.begin(0xB024);
  write_track_header(w, static_cast<std::uint32_t>(roll_path().size()));
  for (const auto& k : roll_path()) {
    w.u32(k.frame);
    w.u16(0);
    w.f32(k.degrees);
  }
  w.end();
  w.end();
  w.begin(0xB004);
  write_node_header(w, 1, CAMERA_NAME);
  write_position_track(w, target_path());
  w.end();
  w.end();  // 0xB000
  w.end();  // 0x4D4D
  return w.bytes;
}

// ---- the object list ------------------------------------------------------------------------

struct normal_mesh {
  mesh m;
  std::vector<point3> normals;  // unit length, one per vertex
};

normal_mesh make_torus(double major, double minor, int around, int across) {
  normal_mesh t;
  for (int i = 0; i <= around; ++i) {
    const double a = 2 * PI * i / around;
    for (int j = 0; j <= across; ++j) {
      const double b = 2 * PI * j / across;
      const point3 n = {std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)};
      t.m.add_vertex({(major + minor * std::cos(b)) * std::cos(a), minor * std::sin(b),
                      (major + minor * std::cos(b)) * std::sin(a)},
                     static_cast<double>(i) / around, static_cast<double>(j) / across);
      t.normals.push_back(n);
    }
  }
  auto at = [&](int i, int j) { return i * (across + 1) + j; };
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      // Counter-clockwise seen from outside.
      t.m.add_triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
      t.m.add_triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
    }
  return t;
}

constexpr std::uint16_t NORMAL_SCALE = 1000;

void write_object_record(chunk_writer& w, std::uint16_t index, const std::string& name, const mesh& m,
                         const std::vector<point3>* normals) {
  w.u16(index);
  for (int i = 0; i < 10; ++i) w.u8(i < static_cast<int>(name.size()) ? static_cast<std::uint8_t>(name[i]) : 0);
  w.u16(static_cast<std::uint16_t>(1 | 2 | (normals ? 4 : 0)));
  w.u16(static_cast<std::uint16_t>(m.vertices.size()));
  w.u16(static_cast<std::uint16_t>(m.triangles.size()));
  for (const auto& v : m.vertices) {
    w.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v.position.x))));
    w.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v.position.y))));
    w.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v.position.z))));
  }
  for (const auto& v : m.vertices) w.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v.u * 255))));
  for (const auto& v : m.vertices) w.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v.v * 255))));
  if (normals) {
    w.u16(NORMAL_SCALE);
    for (const auto& n : *normals) {
      w.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(n.x * NORMAL_SCALE))));
      w.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(n.y * NORMAL_SCALE))));
      w.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(n.z * NORMAL_SCALE))));
    }
  }
  for (const auto& t : m.triangles) {
    w.u16(static_cast<std::uint16_t>(t[0]));
    w.u16(static_cast<std::uint16_t>(t[1]));
    w.u16(static_cast<std::uint16_t>(t[2]));
    w.u16(static_cast<std::uint16_t>(t[2]));  // fourth = third: a triangle
  }
}

std::vector<std::uint8_t> make_object_list() {
  chunk_writer w;
  w.u16(2);
  const normal_mesh torus = make_torus(1100, 420, 28, 14);
  write_object_record(w, 0, "torus", torus.m, &torus.normals);
  mesh egg;
  mesh_model::add_ellipsoid(egg, {0, 0, 2600}, {520, 700, 520}, 16, 10);
  write_object_record(w, 1, "egg", egg, nullptr);
  return w.bytes;
}

// ---- pictures -------------------------------------------------------------------------------

// 16 hues at full strength (6-bit components).
const std::uint8_t HUES[16][3] = {{63, 16, 16}, {63, 40, 8},  {63, 63, 12}, {36, 63, 10}, {10, 58, 18}, {8, 60, 48},
                                  {12, 56, 63}, {16, 36, 63}, {20, 20, 63}, {40, 16, 63}, {60, 14, 60}, {63, 20, 40},
                                  {48, 40, 30}, {40, 48, 56}, {56, 56, 56}, {30, 63, 40}};

std::vector<std::uint8_t> make_texture() {
  std::vector<std::uint8_t> palette(768);
  for (int hue = 0; hue < 16; ++hue)
    for (int level = 0; level < 16; ++level)
      for (int c = 0; c < 3; ++c)
        palette[3 * (16 * hue + level) + c] = static_cast<std::uint8_t>(HUES[hue][c] * (level + 2) / 17);
  std::vector<std::uint8_t> pixels(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const int hue = ((x / 32) + 3 * (y / 32)) % 16;
      const int edge = std::min(std::min(x % 32, 31 - x % 32), std::min(y % 32, 31 - y % 32));
      const int level = std::min(15, 4 + edge);
      pixels[static_cast<std::size_t>(y) * 256 + x] = static_cast<std::uint8_t>(16 * hue + level);
    }
  return picture::write_pbm(256, 256, pixels, palette);
}

std::vector<std::uint8_t> make_bump_texture() {
  std::vector<std::uint8_t> palette(768);
  for (int e = 0; e < 256; ++e)
    palette[3 * e] = palette[3 * e + 1] = palette[3 * e + 2] = static_cast<std::uint8_t>(e / 4);
  std::vector<std::uint8_t> pixels(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      // Rivets on a 32-texel grid and a groove every 64 rows.
      const double dx = (x % 32) - 15.5, dy = (y % 32) - 15.5;
      const double d = std::sqrt(dx * dx + dy * dy);
      double h = 120;
      if (d < 9) h += 100 * std::cos(d / 9 * PI / 2);
      if (y % 64 < 4) h -= 80;
      pixels[static_cast<std::size_t>(y) * 256 + x] = static_cast<std::uint8_t>(std::lround(h));
    }
  return picture::write_pbm(256, 256, pixels, palette);
}

std::vector<std::uint8_t> make_quick_screen() {
  std::vector<std::uint8_t> palette(768);
  for (int hue = 0; hue < 16; ++hue)
    for (int level = 0; level < 16; ++level)
      for (int c = 0; c < 3; ++c)
        palette[3 * (16 * hue + level) + c] = static_cast<std::uint8_t>(HUES[hue][c] * (level + 1) / 16);
  std::vector<std::uint8_t> pixels(320 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      std::uint8_t p;
      if (x < 8 || x >= 312 || y < 8 || y >= 192) p = 16 * 14 + 15;  // white frame
      else p = static_cast<std::uint8_t>(16 * ((x - 8) / 19 % 16) + (y - 8) * 16 / 184);
      pixels[static_cast<std::size_t>(y) * 320 + x] = p;
    }
  return picture::write_pbm(320, 200, pixels, palette);
}

RegisterDataFile gallery_3ds_file({"gallery.3ds", make_gallery_3ds});
RegisterDataFile gallery_list_file({"galobj.lst", make_object_list});
RegisterDataFile gallery_texture_file({"galtex.lbm", make_texture});
RegisterDataFile gallery_bump_file({"galbump.lbm", make_bump_texture});
RegisterDataFile gallery_screen_file({"galscr.lbm", make_quick_screen});

}  // namespace
}  // namespace tool
