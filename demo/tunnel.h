// The tunnel: a flight down a rippling, twisting tube textured with "kupadi.lbm".
//
// Set-up gives every screen pixel a distance and an angle from the screen centre and builds a
// table turning (radius index, angle index) into an offset in the 256x256 picture. Each frame
// draws every pixel by table lookups, then rebuilds the two 256-entry wobble tables, indexed by a
// pixel's distance, that bend its radius (ripple) and its angle (twist) in the next frame.
//
//   tunnel_effect()               the whole scene: set-up, then up to TUNNEL_FRAMES frames, Esc
//                                 ends it between frames
//   build_tunnel_pixel_tables()   tunnel_radius and tunnel_angle
//   build_tunnel_polar_table()    tunnel_polar
//   tunnel_shift(phase)           the frame's texture offset: one row down, a few columns aside
//   draw_tunnel_frame(out, shift) one 320x200 frame from the current wobble tables
//   rebuild_tunnel_wobble(phase)  tunnel_twist and tunnel_ripple for the next frame
#pragma once

#include <cstdint>

inline constexpr std::int32_t TUNNEL_FRAMES = 300;
inline constexpr std::int32_t TUNNEL_WIDTH = 320;
inline constexpr std::int32_t TUNNEL_HEIGHT = 200;
inline constexpr std::int32_t TUNNEL_PIXELS = TUNNEL_WIDTH * TUNNEL_HEIGHT;

// By pixel index (row * 320 + column): rippled distance from the centre (0-207) and angle
// around it (0-255 a turn).
extern std::uint8_t tunnel_radius[TUNNEL_PIXELS];
extern std::uint8_t tunnel_angle[TUNNEL_PIXELS];
// Index radius * 256 + angle: offset into tunnel_texture (row * 256 + column, 43-213 each).
extern std::uint32_t tunnel_polar[65536];
// Indexed by a radius value: added to the radius and to the angle (mod 256). Zero at start.
extern std::uint8_t tunnel_ripple[256];
extern std::uint8_t tunnel_twist[256];
// The picture (rows of 256 palette indices) and its palette (6-bit components).
extern std::uint8_t tunnel_texture[65536];
extern std::uint8_t tunnel_palette[768];
// The wobble phase: 0.0 at the start, 0.05 more after each frame.
extern double tunnel_phase;

// Runs the scene with the display open at 320x200, 8 bits a pixel. Returns after TUNNEL_FRAMES
// frames or when last_scancode is Esc after a frame (or already at the end of the set-up). Leaves
// mode 13h, the tunnel's palette in the DAC and the last frame, not handed over, in draw_buffer.
void tunnel_effect();

// Fills tunnel_radius and tunnel_angle (and the packed form the drawing reads).
void build_tunnel_pixel_tables();
// Fills tunnel_polar (and the packed form the drawing reads).
void build_tunnel_polar_table();
// trunc(256 + 20 * sin(phase)), 236-276.
std::int32_t tunnel_shift(double phase);
// Writes the 64000 pixels of one frame to `out` from the pixel and polar tables as last built,
// the current wobble tables, tunnel_texture and the frame's shift (236-276):
//   a = radius[i]; j = (a + ripple[a]) mod 256; k = (twist[a] + angle[i]) mod 256;
//   out[i] = texture[shift + polar[j * 256 + k]].
void draw_tunnel_frame(std::uint8_t* out, std::int32_t shift);
// Rebuilds tunnel_twist and tunnel_ripple for the given phase.
void rebuild_tunnel_wobble(double phase);
