// Transformation and projection: object space -> view space -> screen.
//
// One current 3x3 matrix of doubles, view_matrix, is set from an object's angles (set_rotation,
// 1024 units per turn) or from a scene's camera (set_camera_matrix / set_scene_view, roll 2048
// units per turn) and applied to whole arrays of integer vectors; every result is truncated toward
// zero. View space: x right, y up, z toward the viewer (points in front have negative z).
//
// Per frame: cull_and_sort (scene) once; then for each object with depth >= 0 in list order
// rotate_object, view_object and the face drawing of visibility.h.
#pragma once

#include <cstdint>

#include "scene3d/scene.h"

extern double view_matrix[3][3];

void set_rotation(std::int32_t ax, std::int32_t ay, std::int32_t az);
// dx, dy, dz: the direction from the eye to the target; roll in radians.
void set_camera_matrix(double dx, double dy, double dz, double roll);
void set_scene_view(const scene* s);

// view_matrix applied to n vectors of three words, from the last to the first; source and
// destination may be the same array.
// Four points at a time with AVX where the processor has it, one by one with SSE2 otherwise:
// the same results either way.
void transform_points(std::int32_t n, const std::int32_t* source, std::int32_t* destination);
// transform_points by the one-by-one path whatever the processor (what tests hold the wide path
// against).
void transform_points_sse2(std::int32_t n, const std::int32_t* source, std::int32_t* destination);
void rotate_points(std::int32_t n, const std::int32_t* source, std::int32_t* destination, std::int32_t ax,
                   std::int32_t ay, std::int32_t az);
// Adds (dx, dy, dz) to each vector, wrapping at 32 bits.
void translate_points(std::int32_t n, std::int32_t* points, std::int32_t dx, std::int32_t dy, std::int32_t dz);
// View-space vectors to screen points (column, row) for a W x H screen and zoom Z (256 = 1.0).
// Points at or behind the eye are projected as if at depth 1.
void project_points(std::int32_t n, const std::int32_t* source, std::int32_t* destination, std::int32_t width,
                    std::int32_t height, std::int32_t zoom);

// The object's own rotation: normals (when its render mode needs them) into view_normals,
// vertices into view_vertices.
void rotate_object(object3d* object);
// Into the scene's view and onto the screen: translate, turn, project into screen_points.
void view_object(const scene* s, object3d* object);
// rotate_object(object), then view_object(s, object): the same arrays and view_matrix, each point
// turned twice in one pass where the processor allows.
void rotate_and_view_object(const scene* s, object3d* object);
// view_object without the translation and the projection.
void view_object_vertices(const scene* s, object3d* object);

// Object centres into view space; objects wholly beyond a screen edge get depth -1, the others
// their view depth and are put in depth order among the visible nodes (farthest first without a
// depth buffer, nearest first with one). 0, or 1 when the temporary arrays cannot be obtained
// (nothing is then changed).
int cull_and_sort(scene* s);
// 1 when the visible objects a (earlier) and b (later) are out of order for the current
// zbuffer_flag.
int compare_depth(const object3d* a, const object3d* b);
