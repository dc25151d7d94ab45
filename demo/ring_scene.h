// The object ring scene: the loaded objects stand on an elliptic ring with a vertical wave, each
// spinning at rates that follow from its place, all environment-mapped with one texture, while
// the camera swings on a fixed path that the cursor keys nudge and A / Z turn.
//
// prepare_ring runs once after the meshes are loaded; run_ring_scene after the tunnel, with the
// display, the retrace timer, the keyboard handler, the depth buffer and the light range set up
// and tick_count at 1. The scene ends at tick 2800 or on Esc.
#pragma once

#include <cstdint>

#include "scene3d/scene.h"

inline constexpr std::int32_t RING_END_TICK = 2800;
// Objects with fewer vertices stand at the ring's centre.
inline constexpr std::int32_t RING_MIN_VERTICES = 64;

// The identity with the z row negated, 65535 standing for 1; rows 0 and 2 shifted right by 7
// give the sideways and forward steps of the cursor keys.
extern const std::int32_t steer_matrix[3][3];

// Normals (computed where missing), ring position, RM_ENVMAP and the texture of every object of
// the drawn scene; each is also appended to the second scene. Ends the program with "No luck!"
// when normals cannot be computed.
void prepare_ring(scene* drawn, scene* second, std::uint8_t* texture_block);
// The frame loop.
void run_ring_scene(scene* drawn);

// One frame's parts, in the loop's order (also used by the tests and the benchmark).
// The camera from tick_count (path) and last_scancode (keys).
void move_ring_camera(scene* drawn);
// The object's spin angles from its position and tick_count.
void spin_ring_object(object3d* object);
// Culls and orders the objects and draws the visible ones into draw_buffer.
void draw_ring_frame(scene* drawn);
