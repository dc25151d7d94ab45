// The data set's three pictures, all 256-colour "PBM " files packed by ByteRun1:
// - "screen01.lbm", the 320x200 title: the name as a chrome logo with bevelled edges and a drop
//   shadow, over a starry dusk sky with a striped setting sun and a perspective grid floor;
// - "kupadi.lbm", the 256x256 tunnel texture: riveted steel panels with vents, hatches and
//   grooves, and glowing lines in some grooves; it repeats seamlessly in both directions
//   (columns are the tunnel's angle, rows its depth);
// - "env1.lbm", the 256x256 environment map: a chrome ball as a sphere map, sky above with a
//   bright sun highlight, a horizon, a dark chequered floor below.
#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/picture_iff_writer.h"
#include "tools/picture_paint.h"
#include "tools/tool.h"

namespace tool {
namespace {

using picture::clamp01;
using picture::mix;
using picture::ramp_index;
using picture::smoothstep;
using picture::vec2;

// ---------------------------------------------------------------------------------------------
// Title picture

constexpr int TITLE_W = 320;
constexpr int TITLE_H = 200;

// Palette layout of the title.
constexpr int SKY_FIRST = 1, SKY_COUNT = 63;
constexpr int CHROME_FIRST = 64, CHROME_COUNT = 64;
constexpr int BEVEL_FIRST = 128, BEVEL_COUNT = 32;
constexpr int FLOOR_FIRST = 160, FLOOR_COUNT = 32;
constexpr int STAR_FIRST = 192, STAR_COUNT = 32;
constexpr int SUN_FIRST = 224, SUN_COUNT = 32;

picture::palette6 title_palette() {
  picture::palette6 p;
  p.ramp(SKY_FIRST, SKY_COUNT, {{0, 1, 1, 6}, {0.45, 8, 3, 20}, {0.8, 26, 6, 30}, {1, 46, 14, 34}});
  // Chrome: a sky half fading to white at the horizon line, then dark earth rising to gold.
  p.ramp(CHROME_FIRST, CHROME_COUNT,
         {{0, 8, 14, 34}, {0.25, 22, 38, 60}, {0.47, 60, 62, 63}, {0.48, 12, 5, 3}, {0.7, 44, 22, 8}, {1, 63, 58, 36}});
  p.ramp(BEVEL_FIRST, BEVEL_COUNT, {{0, 3, 2, 10}, {0.5, 28, 28, 40}, {1, 63, 63, 63}});
  p.ramp(FLOOR_FIRST, FLOOR_COUNT, {{0, 2, 0, 6}, {0.35, 12, 2, 18}, {0.75, 48, 8, 40}, {1, 63, 40, 60}});
  p.ramp(STAR_FIRST, STAR_COUNT, {{0, 10, 8, 22}, {0.6, 40, 42, 56}, {1, 63, 63, 63}});
  p.ramp(SUN_FIRST, SUN_COUNT, {{0, 63, 62, 28}, {0.45, 63, 38, 12}, {1, 60, 8, 30}});
  return p;
}

constexpr double LETTER_W = 36, LETTER_H = 50, STROKE = 11, LETTER_GAP = 5;
constexpr double LOGO_X = (TITLE_W - (7 * LETTER_W + 6 * LETTER_GAP)) / 2;
constexpr double LOGO_Y = 30;
constexpr double HORIZON_Y = 134;

// A rounded-rectangle outline of stroke width STROKE whose outer edge is the box [x0,x1]x[y0,y1].
double sd_ring(vec2 p, double x0, double y0, double x1, double y1, double outer_radius) {
  const double h = STROKE / 2;
  const vec2 centre{(x0 + x1) / 2, (y0 + y1) / 2};
  const vec2 half{(x1 - x0) / 2 - h, (y1 - y0) / 2 - h};
  return std::fabs(picture::sd_round_box(p, centre, half, outer_radius - h)) - h;
}

double sd_bar(vec2 p, double x0, double y0, double x1, double y1) {
  return picture::sd_round_box(p, {(x0 + x1) / 2, (y0 + y1) / 2}, {(x1 - x0) / 2, (y1 - y0) / 2}, 1.5);
}

double unite(double a, double b) { return a < b ? a : b; }
double cut(double a, double b) { return a > -b ? a : -b; }
double clip(double a, double b) { return a > b ? a : b; }

// The letters of the logo in a box of LETTER_W x LETTER_H with its corner at the origin.
double sd_letter(char c, vec2 p) {
  const double w = LETTER_W, h = LETTER_H, t = STROKE;
  const double box = sd_bar(p, 0, 0, w, h);
  switch (c) {
    case 'R': {
      const double bowl_bottom = h * 0.58;
      double d = sd_bar(p, 0, 0, t, h);
      d = unite(d, sd_ring(p, 0, 0, w, bowl_bottom, 13));
      d = unite(d, picture::sd_segment(p, {w * 0.42, bowl_bottom - t / 2}, {w - t / 2, h + 2}, t / 2));
      return clip(d, box);
    }
    case 'E': {
      double d = sd_bar(p, 0, 0, t, h);
      d = unite(d, sd_bar(p, 0, 0, w, t));
      d = unite(d, sd_bar(p, 0, h / 2 - t / 2, w - 6, h / 2 + t / 2));
      return unite(d, sd_bar(p, 0, h - t, w, h));
    }
    case 'T': return unite(sd_bar(p, 0, 0, w, t), sd_bar(p, w / 2 - t / 2, 0, w / 2 + t / 2, h));
    case 'A': {
      double d = clip(sd_ring(p, 0, 0, w, h * 1.6, 16), box);
      return unite(d, sd_bar(p, 0, h * 0.56 - t / 2, w, h * 0.56 + t / 2));
    }
    case 'C': {
      const double d = sd_ring(p, 0, 0, w, h, 16);
      return cut(d, picture::sd_box(p, {w * 0.8, h / 2}, {w * 0.3, 6}));
    }
    default: return 1e9;
  }
}

double sd_logo(vec2 p) {
  static const char NAME[] = "RETRACE";
  double d = 1e9;
  for (int i = 0; i < 7; ++i) {
    const double x0 = LOGO_X + i * (LETTER_W + LETTER_GAP);
    if (p.x < x0 - 12 || p.x > x0 + LETTER_W + 12) continue;
    d = unite(d, sd_letter(NAME[i], {p.x - x0, p.y - LOGO_Y}));
  }
  return d;
}

// A four-pointed sparkle: bright along two thin crossing lines that fade from the centre.
double sparkle(double x, double y, double cx, double cy, double size) {
  const double dx = std::fabs(x - cx), dy = std::fabs(y - cy);
  const double arms = clamp01(1 - dx / size) * clamp01(1 - dy * 3) + clamp01(1 - dy / size) * clamp01(1 - dx * 3);
  const double core = clamp01(1 - std::sqrt(dx * dx + dy * dy) / (size * 0.25));
  return clamp01(arms + core);
}

std::uint8_t title_sky(int x, int y) {
  const double sky_t = y / HORIZON_Y;
  // The sun: a disc standing on the horizon, cut by horizontal gaps that widen downwards.
  const double sun_r = 62;
  const double dx = x + 0.5 - TITLE_W / 2.0, dy = y + 0.5 - HORIZON_Y;
  if (dx * dx + dy * dy < sun_r * sun_r) {
    const double up = -dy / sun_r;  // 1 at the top, 0 at the horizon
    const double band = std::fmod(HORIZON_Y - y, 9.0);
    const double gap = up < 0.55 ? (0.55 - up) * 14 : 0;
    if (band >= gap) return ramp_index(SUN_FIRST, SUN_COUNT, 1 - up, x, y);
  }
  // Stars, fewer near the horizon glow.
  const std::uint32_t h = picture::hash3(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 7);
  if ((h & 0xFFFu) < static_cast<std::uint32_t>(40 * (1 - sky_t))) {
    return ramp_index(STAR_FIRST, STAR_COUNT, ((h >> 12) & 0xFF) / 255.0, x, y);
  }
  return ramp_index(SKY_FIRST, SKY_COUNT, sky_t, x, y);
}

std::uint8_t title_floor(int x, int y) {
  // Perspective: a floor row at depth z = 40 / (distance below the horizon); grid lines every
  // unit of depth and every unit across, thinner and fainter towards the horizon.
  const double below = y + 0.5 - HORIZON_Y;
  const double z = 40.0 / below;
  const double across = (x + 0.5 - TITLE_W / 2.0) * z / 40.0;
  const double fz = z - std::floor(z), fx = across - std::floor(across);
  const double line_z = clamp01(1 - std::fabs(fz - 0.5) * 2 / (0.08 + 0.5 / (z * z + 1)));
  const double line_x = clamp01(1 - std::fabs(fx - 0.5) * 2 / (0.04 + 0.02 * z));
  const double fog = clamp01(below / 60);
  // Near the horizon the lines crowd together: they fade into a glowing haze instead.
  const double haze = 1 - clamp01(below / 14);
  const double line = (line_z > line_x ? line_z : line_x) * (1 - haze);
  const double glow = clamp01(0.08 + 0.25 * fog + 0.45 * haze + 0.8 * line * (0.35 + 0.65 * fog));
  // The sun's reflection: a column of broken streaks under the sun.
  const double reflect_w = 40 + below * 0.6;
  const double cx = std::fabs(x + 0.5 - TITLE_W / 2.0);
  if (cx < reflect_w && std::fmod(below, 5.0) < 2.2 - below / 50) {
    const double t = clamp01(0.45 + cx / reflect_w * 0.55 + below / 140);
    return ramp_index(SUN_FIRST, SUN_COUNT, t, x, y);
  }
  return ramp_index(FLOOR_FIRST, FLOOR_COUNT, glow, x, y);
}

// The logo's face, bevel, outline and shadow over whatever lies behind.
bool title_logo(int x, int y, std::uint8_t& index) {
  const vec2 p{x + 0.5, y + 0.5};
  const double d = sd_logo(p);
  if (d >= 1.3) {
    if (sd_logo({p.x - 4, p.y - 4}) < 0) {
      index = SKY_FIRST;  // drop shadow
      return true;
    }
    return false;
  }
  if (d >= 0) {
    index = 0;  // outline
    return true;
  }
  constexpr double BEVEL = 3.0;
  if (-d < BEVEL) {
    const double gx = sd_logo({p.x + 0.5, p.y}) - sd_logo({p.x - 0.5, p.y});
    const double gy = sd_logo({p.x, p.y + 0.5}) - sd_logo({p.x, p.y - 0.5});
    const double n = std::sqrt(gx * gx + gy * gy) + 1e-9;
    const double light = (-0.6 * gx - 0.8 * gy) / n;  // lit from the upper left
    index = ramp_index(BEVEL_FIRST, BEVEL_COUNT, 0.5 + 0.5 * light, x, y);
    return true;
  }
  // Face: chrome banding by height, slightly bent by the column so the horizon line tilts.
  const double s = (p.y - LOGO_Y) / LETTER_H + (p.x - TITLE_W / 2.0) * 0.0004;
  index = ramp_index(CHROME_FIRST, CHROME_COUNT, s, x, y);
  if (s > 0.47 && s < 0.49) index = CHROME_FIRST + 30;
  return true;
}

std::vector<std::uint8_t> make_title() {
  std::vector<std::uint8_t> pixels(TITLE_W * TITLE_H);
  for (int y = 0; y < TITLE_H; ++y) {
    for (int x = 0; x < TITLE_W; ++x) {
      std::uint8_t index = y < HORIZON_Y ? title_sky(x, y) : title_floor(x, y);
      title_logo(x, y, index);
      // Glints on two letters' corners and a few bright stars.
      struct glint {
        double x, y, size;
      };
      static constexpr glint GLINTS[] = {
          {LOGO_X + 3, LOGO_Y + 3, 15},
          {LOGO_X + 6 * (LETTER_W + LETTER_GAP) + LETTER_W - 3, LOGO_Y + LETTER_H - 3, 12},
          {22, 12, 6},
          {300, 18, 7},
          {250, 104, 5},
          {58, 112, 5},
          {182, 10, 4},
          {96, 90, 4}};
      double s = 0;
      for (const glint& g : GLINTS) s += sparkle(x + 0.5, y + 0.5, g.x + 0.5, g.y + 0.5, g.size);
      if (s > 0.15) index = ramp_index(STAR_FIRST, STAR_COUNT, 0.4 + 0.6 * clamp01(s), x, y);
      pixels[static_cast<std::size_t>(y) * TITLE_W + x] = index;
    }
  }
  return picture::write_pbm(TITLE_W, TITLE_H, pixels, title_palette().rgb);
}

// ---------------------------------------------------------------------------------------------
// Tunnel texture

constexpr int TEX = 256;
constexpr int STEEL_FIRST = 0, STEEL_COUNT = 176;
constexpr int GLOW_FIRST = 176, GLOW_COUNT = 80;

picture::palette6 tunnel_palette() {
  picture::palette6 p;
  p.ramp(STEEL_FIRST, STEEL_COUNT,
         {{0, 0, 0, 0}, {0.05, 2, 2, 5}, {0.3, 10, 11, 16}, {0.65, 28, 30, 36}, {0.9, 48, 50, 54}, {1, 63, 63, 62}});
  p.ramp(GLOW_FIRST, GLOW_COUNT, {{0, 1, 4, 6}, {0.4, 2, 24, 34}, {0.75, 14, 52, 63}, {1, 58, 63, 63}});
  return p;
}

constexpr int PANEL = 32;

// Distance from x to the nearest multiple of `step`, on a ring of TEX pixels.
double to_grid(double x, int step) {
  const double f = std::fmod(x, static_cast<double>(step));
  return f < step - f ? f : step - f;
}

std::uint8_t tunnel_texel(int x, int y) {
  const double px = x + 0.5, py = y + 0.5;
  const int panel_x = x / PANEL, panel_y = y / PANEL;
  const double lx = px - panel_x * PANEL, ly = py - panel_y * PANEL;  // 0..32 in the panel
  const std::uint32_t kind =
      picture::hash3(static_cast<std::uint32_t>(panel_x), static_cast<std::uint32_t>(panel_y), 3) % 5;

  // Grooves between the panels; glowing cores in every other column groove and in the groove of
  // every fourth row.
  const double gx = to_grid(px, PANEL), gy = to_grid(py, PANEL);
  const double groove = gx < gy ? gx : gy;
  if (groove < 2.5) {
    const bool glow_column = gx < gy && (static_cast<int>(std::floor((px + PANEL / 2) / PANEL)) & 1) == 0;
    const bool glow_row = gy <= gx && (static_cast<int>(std::floor((py + PANEL / 2) / PANEL)) & 3) == 0;
    if (glow_column || glow_row) {
      const double pulse = glow_column ? 0.75 + 0.25 * picture::tile_noise(px * 0.25, py, 8, TEX, 11) : 1.0;
      return ramp_index(GLOW_FIRST, GLOW_COUNT, (1 - groove / 2.5) * pulse, x, y);
    }
    return ramp_index(STEEL_FIRST, STEEL_COUNT, 0.04 + groove * 0.02, x, y);
  }

  // Panel body: bevelled plate, lit from above left, with brushed grain.
  const double edge = (lx < ly ? lx : ly);
  const double far_edge = (PANEL - lx < PANEL - ly ? PANEL - lx : PANEL - ly);
  double shade = 0.45 + 0.12 * picture::tile_noise(px, py * 0.125, 4, TEX, 5) +
                 0.08 * picture::tile_noise(px, py, 16, TEX, 9) - 0.1 * (ly / PANEL);
  if (edge < 5.0 && edge <= far_edge) shade += 0.25 * (1 - (edge - 2.5) / 2.5);
  if (far_edge < 5.0 && far_edge < edge) shade -= 0.22 * (1 - (far_edge - 2.5) / 2.5);

  // Rivets in the corners: a small dome lit from above left.
  for (const double cx : {7.0, PANEL - 7.0}) {
    for (const double cy : {7.0, PANEL - 7.0}) {
      const double rx = lx - cx, ry = ly - cy;
      const double r2 = rx * rx + ry * ry;
      if (r2 < 5.0) return ramp_index(STEEL_FIRST, STEEL_COUNT, clamp01(0.6 - (rx + ry) * 0.15), x, y);
      if (r2 < 9.0 && rx + ry > 0) shade -= 0.18;  // its shadow
    }
  }

  // Panel inserts.
  const double cx = lx - PANEL / 2.0, cy = ly - PANEL / 2.0;
  switch (kind) {
    case 0: {  // three vent slots, dark inside with a lit lower lip
      if (std::fabs(cx) < 9) {
        for (const double sy : {-6.0, 0.0, 6.0}) {
          const double dy = cy - sy;
          if (std::fabs(dy) < 1.6) return ramp_index(STEEL_FIRST, STEEL_COUNT, 0.05, x, y);
          if (dy >= 1.6 && dy < 2.6) shade += 0.3;
        }
      }
      break;
    }
    case 1: {  // round hatch with a glowing centre
      const double r = std::sqrt(cx * cx + cy * cy);
      if (r < 3.0) return ramp_index(GLOW_FIRST, GLOW_COUNT, 1 - r / 4, x, y);
      if (r < 8.5) shade = 0.25 + 0.3 * clamp01((-cx - cy) / (r * 1.4) * 0.5 + 0.5) * (r / 8.5);
      else if (r < 10) shade += (cx + cy < 0) ? 0.3 : -0.25;
      break;
    }
    case 2: {  // hazard stripes along the panel's middle
      if (std::fabs(cy) < 5) {
        const double stripe = std::fmod(lx + ly + 64.0, 8.0);
        shade = stripe < 4 ? 0.72 : 0.16;
        if (std::fabs(cy) > 4) shade -= 0.1;
      }
      break;
    }
    default: break;
  }
  return ramp_index(STEEL_FIRST, STEEL_COUNT, clamp01(shade), x, y);
}

std::vector<std::uint8_t> make_tunnel_texture() {
  std::vector<std::uint8_t> pixels(TEX * TEX);
  for (int y = 0; y < TEX; ++y) {
    for (int x = 0; x < TEX; ++x) pixels[static_cast<std::size_t>(y) * TEX + x] = tunnel_texel(x, y);
  }
  return picture::write_pbm(TEX, TEX, pixels, tunnel_palette().rgb);
}

// ---------------------------------------------------------------------------------------------
// Environment map

// The floor's ramp comes first so that colour 0, the 3D scene's cleared background, is black.
constexpr int ENV_FLOOR_FIRST = 0, ENV_FLOOR_COUNT = 80;
constexpr int ENV_SKY_FIRST = 80, ENV_SKY_COUNT = 112;
constexpr int ENV_SUN_FIRST = 192, ENV_SUN_COUNT = 64;

picture::palette6 env_palette() {
  picture::palette6 p;
  // Sky from the bright haze at the horizon up to a deep zenith blue.
  p.ramp(ENV_SKY_FIRST, ENV_SKY_COUNT, {{0, 60, 60, 58}, {0.15, 40, 50, 60}, {0.6, 14, 26, 52}, {1, 4, 8, 26}});
  p.ramp(ENV_FLOOR_FIRST, ENV_FLOOR_COUNT, {{0, 0, 0, 0}, {0.5, 10, 8, 7}, {0.85, 24, 20, 16}, {1, 36, 30, 24}});
  // Around the sun, from the sky's colour there to white.
  p.ramp(ENV_SUN_FIRST, ENV_SUN_COUNT, {{0, 10, 20, 46}, {0.3, 30, 42, 60}, {0.65, 54, 58, 63}, {1, 63, 63, 63}});
  return p;
}

double power(double v, int n) {
  double r = 1;
  for (int i = 0; i < n; ++i) r *= v;
  return r;
}

// The texel at (u, v) seen as a sphere map: the normal of a ball seen from the front, the view
// ray reflected off it, and the world in that direction.
std::uint8_t env_texel(int u, int v) {
  double nx = (u + 0.5 - 128) / 128, ny = (128 - (v + 0.5)) / 128;
  double r2 = nx * nx + ny * ny;
  if (r2 > 0.999) {  // beyond the rim: the rim's direction
    const double r = std::sqrt(r2 / 0.999);
    nx /= r;
    ny /= r;
    r2 = 0.999;
  }
  const double nz = std::sqrt(1 - r2);
  const double rx = 2 * nz * nx, ry = 2 * nz * ny, rz = 2 * nz * nz - 1;

  if (ry >= -0.02) {
    // Sun up and to the left, behind the viewer's shoulder.
    const double lx = -0.38, ly = 0.72, lz = 0.58;
    const double ln = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double c = (rx * lx + ry * ly + rz * lz) / ln;
    const double highlight = c > 0 ? power(c, 48) + 0.45 * power(c, 8) : 0;
    // The glow's rim is dithered between the two ramps so that it shows no edge.
    const double glow = smoothstep(0.04, 0.22, highlight);
    if (glow > ((u * 7 + v * 13) % 16 + 0.5) / 16.0) {
      return ramp_index(ENV_SUN_FIRST, ENV_SUN_COUNT, clamp01((highlight - 0.04) / 0.96), u, v);
    }
    const double height = ry < 0 ? 0 : std::sqrt(ry);
    return ramp_index(ENV_SKY_FIRST, ENV_SKY_COUNT, height, u, v);
  }
  // Floor one unit below: a chequered plane that fades into the dark towards the horizon.
  const double t = -1 / ry;
  const double fx = rx * t * 1.5, fz = rz * t * 1.5;
  const bool light = ((static_cast<long>(std::floor(fx)) + static_cast<long>(std::floor(fz))) & 1) != 0;
  const double near = clamp01(-ry * 2.2);
  const double base = light ? 0.35 + 0.5 * near : 0.1 + 0.15 * near;
  const double haze = smoothstep(0.0, 0.25, -ry);
  return ramp_index(ENV_FLOOR_FIRST, ENV_FLOOR_COUNT, mix(0.3, base, haze), u, v);
}

std::vector<std::uint8_t> make_env_map() {
  std::vector<std::uint8_t> pixels(TEX * TEX);
  for (int y = 0; y < TEX; ++y) {
    for (int x = 0; x < TEX; ++x) pixels[static_cast<std::size_t>(y) * TEX + x] = env_texel(x, y);
  }
  return picture::write_pbm(TEX, TEX, pixels, env_palette().rgb);
}

RegisterDataFile title_file({"screen01.lbm", make_title});
RegisterDataFile tunnel_file({"kupadi.lbm", make_tunnel_texture});
RegisterDataFile env_file({"env1.lbm", make_env_map});

}  // namespace
}  // namespace tool
