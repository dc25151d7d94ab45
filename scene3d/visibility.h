// Visibility, lighting and face ordering for the object being drawn.
//
// After rotate_object and view_object (transform.h) have filled the shared arrays,
// draw_object_faces drops the faces turned away from the viewer or lying behind the eye, files the
// rest into 256 depth buckets (0 nearest) and draws them from bucket 255 down to 0 through the
// rasterizer, one poly_vertex list per face. Lighting is Lambert's law against one point light,
// per vertex (RM_GOURAUD) or per face (RM_FLAT); intensities are palette offsets in
// light_base .. light_max.
#pragma once

#include <cstdint>

#include "raster/raster.h"
#include "scene3d/scene.h"

inline constexpr std::int32_t FACE_NORMAL_LENGTH = 121;
inline constexpr std::int32_t BUCKET_COUNT = 256;
inline constexpr std::int32_t BUCKET_CAPACITY = 800;

extern vec3i light_position;      // (900, 10000, -400)
extern std::int32_t light_base;   // 0
extern std::int32_t light_range;  // 256
extern std::int32_t light_max;    // light_base + light_range - 1

// The routine that receives every face's corner list: draw_polygon, or a recorder in tests.
extern void (*face_polygon_drawer)(std::int32_t count, const poly_vertex* vertices);

// Faces filed per bucket; all 0 between objects.
extern std::int32_t bucket_count[BUCKET_COUNT];
// bucket_table[b][0 .. bucket_count[b] - 1]: positions in visible_faces, in filing order.
extern std::int32_t bucket_table[BUCKET_COUNT][BUCKET_CAPACITY];

// Back-face and behind-the-eye test of every face: fills visible_faces (4 x face number) and
// face_buckets; gives the number of visible faces.
std::int32_t cull_faces(object3d* object);
// Files `count` faces into the buckets by their bucket numbers. A full bucket hands its face to
// the nearest bucket with room (nearer first), so every face is filed and nothing is written past
// a bucket's storage whatever the face count.
void bucket_faces(const std::int32_t* buckets, std::int32_t count);
// Draws the `count` filed faces, farthest bucket first, emptying the buckets.
void draw_faces(object3d* object, std::int32_t count);
void draw_object_faces(object3d* object);
// plain = true makes draw_object_faces cull with cull_faces even where the processor has AVX
// (whose four-at-a-time cull also leaves out the faces a one-pass object has wholly off the
// screen), so that tests can compare both; false goes back to the processor's choice.
void use_plain_face_cull(bool plain);
// cull_and_sort, then every visible object with its textures.
void draw_scene(scene* s);

// Vertex normals from the faces (each face normal scaled to length 121, at most 15 faces per
// vertex averaged, in face order), pointing to the side from which the faces are drawn: outward
// on a closed mesh whose file winds it counter-clockwise seen from outside. 0, or 1 when memory
// runs out (normals then stay as they were if the object had them, otherwise null).
int compute_normals(object3d* object);
// Intensity at position p of the object's faces array (4 x face + corner).
std::int32_t light_intensity(const object3d* object, std::int32_t p);
void set_light_position(std::int32_t x, std::int32_t y);
// Ignored unless both are at least 0.
void set_light_range(std::int32_t base, std::int32_t range);
