// The helpers every mesh reader calls (the 3D Studio chunk walk is in studio_reader.cpp).
#include "scene3d/loaders/readers_internal.h"

#include "raster/fixed_point.h"

// Checks and adjusts objects whose arrays a reader has filled. faces_in_range accepts -1 only in
// the fourth slot, and an object without faces passes. centre_object needs at least one vertex and
// otherwise changes nothing.
bool faces_in_range(const object3d* object) {
  for (std::int32_t f = 0; f < object->face_count; ++f) {
    const std::int32_t* face = object->faces + f * 4;
    for (int slot = 0; slot < 4; ++slot) {
      if (slot == 3 && face[slot] == -1) continue;
      if (face[slot] < 0 || face[slot] >= object->vertex_count) return false;
    }
  }
  return true;
}

void centre_object(object3d* object) {
  const std::int32_t n = object->vertex_count;
  if (n <= 0) return;
  std::int32_t mean[3];
  for (int axis = 0; axis < 3; ++axis) {
    // 64-bit sums: 4000 coordinates of 32 bits cannot overflow them.
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum += object->vertices[i * 3 + axis];
    mean[axis] = static_cast<std::int32_t>(sum / n);
  }
  // The mean moves from vertices to position, so their sum stays the same: x values 10 and 13 give
  // mean 11, become -1 and 2, and position.x grows by 11.
  for (std::int32_t i = 0; i < n; ++i)
    for (int axis = 0; axis < 3; ++axis)
      object->vertices[i * 3 + axis] = fx::sub(object->vertices[i * 3 + axis], mean[axis]);
  object->position.x = fx::add(object->position.x, mean[0]);
  object->position.y = fx::add(object->position.y, mean[1]);
  object->position.z = fx::add(object->position.z, mean[2]);
}
