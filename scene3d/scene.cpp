/*
 * Builds and frees mesh records, keeps them in a scene's linked list in insertion order, and
 * manages the work arrays that scenes share. The first init_scene allocates those arrays and
 * scene_users counts the scenes relying on them, so the release that brings it to 0 frees them.
 * finish_object copies the array pointers into the object, which is why a scene must be
 * initialised first. List changes go through append_object and unlink_node, which keep count and
 * cursor in step with the nodes.
 */
#include "scene3d/scene.h"

#include <cstdlib>
#include <cstring>

#include "raster/raster.h"
#include "scene3d/visibility.h"

std::int32_t* shared_view_normals = nullptr;
std::int32_t* shared_view_vertices = nullptr;
std::int32_t* shared_screen_points = nullptr;
std::int32_t* shared_visible_faces = nullptr;
std::int32_t* shared_face_buckets = nullptr;
std::int32_t scene_users = 0;

namespace {

std::int32_t* alloc_words(std::int32_t count) {
  // malloc(0) may give null; one word keeps "no memory" and "empty array" apart.
  const std::size_t words = count > 0 ? static_cast<std::size_t>(count) : 1;
  return static_cast<std::int32_t*>(std::malloc(words * sizeof(std::int32_t)));
}

// Integer part of the square root of a 64-bit value.
std::uint64_t floor_sqrt(std::uint64_t value) {
  std::uint64_t root = 0;
  std::uint64_t bit = std::uint64_t{1} << 62;
  while (bit > value) bit >>= 2;
  while (bit != 0) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// `previous` must be the node just before `node`, or null when `node` is first. Only the node is
// freed; its object stays with the caller.
scene_node* unlink_node(scene* s, scene_node* previous, scene_node* node) {
  scene_node* following = node->next;
  if (previous) previous->next = following;
  else s->first = following;
  // Stepping the cursor back lets the next next_object call give the follower of the removed node.
  // If the first node goes, the cursor becomes null and the walk continues at the new first one.
  if (s->cursor == node) s->cursor = previous;
  std::free(node);
  s->count -= 1;
  return following;
}

bool list_holds(const scene* s, const object3d* object) {
  for (const scene_node* node = s->first; node; node = node->next)
    if (node->object == object) return true;
  return false;
}

}  // namespace

object3d* create_object(std::int32_t vertex_count, std::int32_t face_count, std::int32_t with_texcoords) {
  if (vertex_count < 0 || face_count < 0 || vertex_count > MAX_VERTICES || face_count > MAX_FACES) return nullptr;
  // Zeroed memory leaves every array pointer null, so destroy_object can clean up after a partial
  // failure.
  auto* object = static_cast<object3d*>(std::calloc(1, sizeof(object3d)));
  if (!object) return nullptr;
  object->vertices = alloc_words(vertex_count * 3);
  object->faces = alloc_words(face_count * 4);
  if (with_texcoords) object->texcoords = alloc_words(vertex_count * 2);
  if (!object->vertices || !object->faces || (with_texcoords && !object->texcoords)) {
    destroy_object(object);
    return nullptr;
  }
  object->vertex_count = vertex_count;
  object->face_count = face_count;
  return object;
}

std::int32_t bounding_radius(const object3d* object) {
  std::uint64_t largest = 0;
  for (std::int32_t i = 0; i < object->vertex_count; ++i) {
    std::uint64_t sum = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const std::int64_t c = object->vertices[i * 3 + axis];
      sum += static_cast<std::uint64_t>(c * c);  // at most 2^62 each, 3 x 2^62 in all: no wrap
    }
    if (sum > largest) largest = sum;
  }
  // The added 1 makes up for the fraction floor_sqrt drops, so the sphere encloses every vertex. A
  // farthest vertex of (3, 4, 0) gives 25, root 5 and radius 6.
  const std::uint64_t radius = floor_sqrt(largest) + 1;
  return radius > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(radius);
}

std::int32_t finish_object(object3d* object) {
  std::memset(object->name, 0, sizeof object->name);
  object->render_mode = RM_FLAT;
  object->angle_x = object->angle_y = object->angle_z = 0;
  object->position = {0, 0, 0};
  object->depth = 0;
  object->view_normals = shared_view_normals;
  object->view_vertices = shared_view_vertices;
  object->screen_points = shared_screen_points;
  object->visible_faces = shared_visible_faces;
  object->face_buckets = shared_face_buckets;
  // Face (0, 1, 2, 3) becomes (2, 1, 0, 3). The fourth index stays put, so -1 still marks a
  // triangle; a second call would swap the winding back.
  for (std::int32_t f = 0; f < object->face_count; ++f) {
    std::int32_t* face = object->faces + f * 4;
    const std::int32_t first = face[0];
    face[0] = face[2];
    face[2] = first;
  }
  object->radius = bounding_radius(object);
  return object->radius;
}

void destroy_object(object3d* object) {
  if (!object) return;
  std::free(object->texcoords);
  std::free(object->faces);
  std::free(object->vertices);
  std::free(object->normals);
  std::free(object);
}

object3d* clone_object(scene* s, const object3d* source) {
  auto* copy = static_cast<object3d*>(std::malloc(sizeof(object3d)));
  if (!copy) return nullptr;
  // Appending stores only the pointer, so the record can be filled afterwards, and a failure
  // leaves just the record to free.
  if (append_object(s, copy) != 0) {
    std::free(copy);
    return nullptr;
  }
  *copy = *source;
  return copy;
}

int init_scene(scene* s) {
  if (!s || alloc_shared_arrays() != 0) return 1;
  s->first = nullptr;
  s->cursor = nullptr;
  s->count = 0;
  s->spare1 = s->spare2 = 0;
  s->roll = 0;
  s->target = {0, 0, 128};
  s->eye = {0, 0, 0};
  s->zoom = 256;
  std::memset(s->name, 0, sizeof s->name);
  // Counted only after success, so a failed init_scene needs no release.
  scene_users += 1;
  return 0;
}

void release_scene(scene*) {
  // A release without a matching init would otherwise free arrays that another scene still uses.
  if (scene_users <= 0) return;
  scene_users -= 1;
  if (scene_users == 0) free_shared_arrays();
}

// On failure the list is unchanged and the object still belongs to the caller. Duplicates are
// accepted.
int append_object(scene* s, object3d* object) {
  if (!s || !object) return 1;
  auto* node = static_cast<scene_node*>(std::malloc(sizeof(scene_node)));
  if (!node) return 1;
  node->next = nullptr;
  node->object = object;
  if (!s->first) {
    s->first = node;
  } else {
    scene_node* last = s->first;
    while (last->next) last = last->next;
    last->next = node;
  }
  s->count += 1;
  return 0;
}

// Unlinks the first node holding the object, without destroying the object; an unlisted one
// changes nothing.
void remove_object(scene* s, object3d* object) {
  if (!s) return;
  scene_node* previous = nullptr;
  for (scene_node* node = s->first; node; previous = node, node = node->next) {
    if (node->object == object) {
      unlink_node(s, previous, node);
      return;
    }
  }
}

void destroy_scene_objects(scene* s) {
  if (!s) return;
  while (s->first) {
    object3d* object = s->first->object;
    unlink_node(s, nullptr, s->first);
    // An object listed twice is released with its last node, never twice.
    if (!list_holds(s, object)) destroy_object(object);
  }
  s->cursor = nullptr;
}

void rewind_scene(scene* s) { s->cursor = nullptr; }

// A null cursor means "before the first", so after the null that ends a walk the next call starts
// over.
object3d* next_object(scene* s) {
  s->cursor = s->cursor ? s->cursor->next : s->first;
  return s->cursor ? s->cursor->object : nullptr;
}

int alloc_shared_arrays() {
  // The first array stands for all five, since a partial allocation is undone below.
  if (shared_view_normals) return 0;
  std::memset(bucket_count, 0, sizeof bucket_count);
  shared_view_normals = alloc_words(MAX_VERTICES * 3);
  shared_view_vertices = alloc_words(MAX_VERTICES * 3);
  shared_screen_points = alloc_words(MAX_VERTICES * 2);
  shared_visible_faces = alloc_words(MAX_FACES);
  shared_face_buckets = alloc_words(MAX_FACES);
  if (!shared_view_normals || !shared_view_vertices || !shared_screen_points || !shared_visible_faces ||
      !shared_face_buckets) {
    free_shared_arrays();
    return 1;
  }
  return 0;
}

void free_shared_arrays() {
  std::free(shared_view_normals);
  std::free(shared_view_vertices);
  std::free(shared_screen_points);
  std::free(shared_visible_faces);
  std::free(shared_face_buckets);
  // The nulls make a later alloc_shared_arrays allocate afresh instead of returning early.
  shared_view_normals = shared_view_vertices = shared_screen_points = nullptr;
  shared_visible_faces = shared_face_buckets = nullptr;
}
