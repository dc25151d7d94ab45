#include "demo/tunnel.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "machine/hardware.h"
#include "machine/keyboard.h"
#include "pictures/iff.h"
#include "video/display.h"

std::uint8_t tunnel_radius[TUNNEL_PIXELS];
std::uint8_t tunnel_angle[TUNNEL_PIXELS];
std::uint32_t tunnel_polar[65536];
std::uint8_t tunnel_ripple[256];
std::uint8_t tunnel_twist[256];
std::uint8_t tunnel_texture[65536];
std::uint8_t tunnel_palette[768];
double tunnel_phase = 0.0;

namespace {

constexpr double PI = 3.141592653589793;
constexpr double ASPECT = 0.8333333333333333;
constexpr double INV_TWO_PI = 0.15915494309189535;
constexpr double RADIUS_STEP = 0.3333333333333333;
constexpr double PHASE_STEP = 0.05;

// The forms of the pixel and polar tables that the drawing reads, made with them at set-up.
//
// Per pixel a code radius << 8 | angle, so one load gives both. The codes are stored tile by
// tile (TILE_WIDTH x TILE_HEIGHT pixels, rows within a tile, tiles left to right, then down):
// neighbouring pixels sample neighbouring table entries and texels, and a tile keeps the
// drawing's reads within a few cache lines where a whole screen row would sweep across the
// tables.
constexpr int TILE_WIDTH = 32;
constexpr int TILE_HEIGHT = 10;
static_assert(TUNNEL_WIDTH % TILE_WIDTH == 0 && TUNNEL_HEIGHT % TILE_HEIGHT == 0 && TILE_WIDTH % 8 == 0);
alignas(64) std::uint16_t tiled_pixel_code[TUNNEL_PIXELS];
// tunnel_polar in 16 bits (every offset is below 213 * 256 + 214), each radius row of 256 angles
// stored twice in a row of 512, so that a twist plus an angle (at most 510) indexes the row
// without wrapping.
constexpr std::size_t POLAR_ROW = 512;
alignas(64) std::uint16_t polar_rows[256 * POLAR_ROW];
// The largest shift that keeps every texture read inside the picture (polar offsets stop at
// 213 * 256 + 213).
constexpr std::int32_t MAX_SHIFT = 65535 - (213 * 256 + 213);
// The largest radius in tunnel_radius: bent rows above it are never read.
std::uint32_t max_pixel_radius = 0;

// Calls visit(pixel index, n) for the screen's pixels in tile order, n counting from 0.
template <typename Visit>
void for_each_pixel_in_tiles(Visit visit) {
  std::size_t n = 0;
  for (int tile_y = 0; tile_y < TUNNEL_HEIGHT; tile_y += TILE_HEIGHT)
    for (int tile_x = 0; tile_x < TUNNEL_WIDTH; tile_x += TILE_WIDTH)
      for (int y = tile_y; y < tile_y + TILE_HEIGHT; ++y)
        for (int x = tile_x; x < tile_x + TILE_WIDTH; ++x) visit(static_cast<std::size_t>(y * TUNNEL_WIDTH + x), n++);
}

// The picture offset (row * 256 + column) of the point at radius index j (j / 3 picture pixels)
// and angle index k (256 a turn) around the picture's centre (128, 128).
std::uint32_t polar_offset(int j, int k) {
  const double theta = static_cast<double>(k) * 2.0 * PI * 0.00390625;
  const double rho = static_cast<double>(j) * RADIUS_STEP;
  const auto row = static_cast<std::int32_t>(std::sin(theta) * rho + 128.0);
  const auto column = static_cast<std::int32_t>(rho * std::cos(theta) + 128.0);
  return static_cast<std::uint32_t>(row * 256 + column);
}

// The polar rows as this frame's wobble bends them, indexed by pixel code: entry a * 256 + k
// is the polar offset that a pixel of radius a and angle k samples. Rebuilt for every frame,
// for radius rows 0 to max_pixel_radius only (the others are never read).
alignas(64) std::uint16_t bent_polar[256 * 256];

// Row a of bent_polar is polar row (a + ripple[a]) mod 256 turned by twist[a]: thanks to the
// doubled rows that is one straight copy of 256 entries (done in 64-bit words: the row start
// is only 2-byte aligned).
void bend_polar_rows() {
  for (std::uint32_t a = 0; a <= max_pixel_radius; ++a) {
    const std::uint32_t j = (a + tunnel_ripple[a]) & 255u;
    const std::uint16_t* from = polar_rows + j * POLAR_ROW + tunnel_twist[a];
    std::uint16_t* to = bent_polar + a * 256;
    for (int n = 0; n < 256; n += 4) {
      std::uint64_t word;
      std::memcpy(&word, from + n, sizeof word);
      std::memcpy(to + n, &word, sizeof word);
    }
  }
}

// Four pixels from four packed pixel codes, as the bytes of a 32-bit word in screen order.
inline std::uint32_t sample_four(const std::uint8_t* texels, std::uint64_t codes) {
  const std::uint32_t p0 = texels[bent_polar[codes & 0xFFFFu]];
  const std::uint32_t p1 = texels[bent_polar[(codes >> 16) & 0xFFFFu]];
  const std::uint32_t p2 = texels[bent_polar[(codes >> 32) & 0xFFFFu]];
  const std::uint32_t p3 = texels[bent_polar[codes >> 48]];
  return p0 | p1 << 8 | p2 << 16 | p3 << 24;
}

}  // namespace

// The pixel's distance from the centre (x scaled by 5/6 for the mode's tall pixels), rippled by
// a sine across the diagonal, and its angle around the centre as a byte.
void build_tunnel_pixel_tables() {
  std::size_t i = 0;
  max_pixel_radius = 0;
  for (double y = -100.0; y < 100.0; y += 1.0) {
    for (double x = -160.0; x < 160.0; x += 1.0) {
      const double xs = x * ASPECT;
      const double r = std::sqrt(xs * xs + y * y);
      const auto d = static_cast<std::int32_t>(r);
      const auto radius =
          static_cast<std::int32_t>(static_cast<double>(d) * (1.0 - std::sin(x * 0.02 + y * 0.02) * 0.25));
      const auto angle = static_cast<std::int32_t>((std::atan2(y, xs) + PI) * 255.0 * INV_TWO_PI);
      tunnel_radius[i] = static_cast<std::uint8_t>(radius);
      tunnel_angle[i] = static_cast<std::uint8_t>(angle);
      if (tunnel_radius[i] > max_pixel_radius) max_pixel_radius = tunnel_radius[i];
      ++i;
    }
  }
  for_each_pixel_in_tiles([](std::size_t pixel, std::size_t n) {
    tiled_pixel_code[n] = static_cast<std::uint16_t>(tunnel_radius[pixel] << 8 | tunnel_angle[pixel]);
  });
}

// Every (radius index, angle index) pair to its picture offset, with the doubled 16-bit rows
// the drawing reads.
void build_tunnel_polar_table() {
  for (int j = 0; j < 256; ++j) {
    std::uint16_t* row = polar_rows + static_cast<std::size_t>(j) * POLAR_ROW;
    for (int k = 0; k < 256; ++k) {
      const std::uint32_t offset = polar_offset(j, k);
      tunnel_polar[j * 256 + k] = offset;
      row[k] = row[k + 256] = static_cast<std::uint16_t>(offset);
    }
  }
}

std::int32_t tunnel_shift(double phase) { return static_cast<std::int32_t>(256.0 + 20.0 * std::sin(phase)); }

// The ripple and twist of each radius are applied once per radius (bend_polar_rows), so a pixel
// costs one 16-bit table read, one polar read and one texel read; the pixel codes are read and
// the pixels written eight at a time.
void draw_tunnel_frame(std::uint8_t* out, std::int32_t shift) {
  if (shift < 0 || shift > MAX_SHIFT) return;  // would read past the picture
  bend_polar_rows();
  const std::uint8_t* texels = tunnel_texture + shift;
  const std::uint16_t* code = tiled_pixel_code;
  for (int tile_y = 0; tile_y < TUNNEL_HEIGHT; tile_y += TILE_HEIGHT)
    for (int tile_x = 0; tile_x < TUNNEL_WIDTH; tile_x += TILE_WIDTH)
      for (int y = tile_y; y < tile_y + TILE_HEIGHT; ++y)
        for (int x = tile_x; x < tile_x + TILE_WIDTH; x += 8, code += 8) {
          std::uint64_t codes[2];
          std::memcpy(codes, code, sizeof codes);
          const std::uint64_t pixels = sample_four(texels, codes[0]) | std::uint64_t{sample_four(texels, codes[1])}
                                                                           << 32;
          std::memcpy(out + y * TUNNEL_WIDTH + x, &pixels, sizeof pixels);
        }
}

// The twist swings the angle by up to 35 units at the centre, less outwards, and turns slowly
// with the phase; the ripple pushes each radius 4-88 units outwards in travelling waves. The
// ripple is negative before it is stored: its low 8 bits are kept (value + 256).
void rebuild_tunnel_wobble(double phase) {
  const double p = phase;
  double u = 0.0;
  double w = 35.0;
  for (int n = 0; n < 256; ++n) {
    const auto twist = static_cast<std::int32_t>(std::sin(u * 2.0 + p) * w + p + 128.0);
    const auto ripple =
        static_cast<std::int32_t>((std::cos(p * -5.0 + u * 3.0) * 7.0 + 7.0) * 3.0 * std::sin(p - u + w * 2.0) - 210.0);
    tunnel_twist[n] = static_cast<std::uint8_t>(twist);
    tunnel_ripple[n] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(ripple) & 0xFFu);
    u = u + 0.02;
    w = w + -0.1;
  }
}

void tunnel_effect() {
  set_video_mode(0x13);
  std::uint32_t frame = 0;
  // A missing picture leaves the texture and palette as they were; the scene runs regardless.
  load_picture("kupadi.lbm", tunnel_texture, tunnel_palette, sizeof tunnel_texture);
  set_dac(0, tunnel_palette, 256);
  build_tunnel_pixel_tables();
  build_tunnel_polar_table();
  tunnel_phase = 0.0;
  if (last_scancode.load() == SCAN_ESC) return;

  while (frame < static_cast<std::uint32_t>(TUNNEL_FRAMES)) {
    present_frame();
    const std::int32_t shift = tunnel_shift(tunnel_phase);
    ++frame;
    // Without an open 320x200 byte frame there is nowhere to draw; the frames still run their
    // course, so the scene's length and its tables stay the same.
    if (draw_buffer && frame_buffer_size >= TUNNEL_PIXELS) draw_tunnel_frame(draw_buffer, shift);
    rebuild_tunnel_wobble(tunnel_phase);
    tunnel_phase = tunnel_phase + PHASE_STEP;
    if (last_scancode.load() == SCAN_ESC) return;
  }
}
