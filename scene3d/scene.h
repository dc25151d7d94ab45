// Objects and scenes of the 3D subsystem.
//
// An object3d is one mesh (vertices, faces, optional texture coordinates and vertex normals) with
// its placement, orientation, render mode, texture blocks and the view state of the current frame.
// A scene is a singly linked list of objects plus the camera that sees them (eye, target, roll,
// zoom). The view-space data of the object being drawn lives in five shared work arrays sized for
// the largest object (MAX_VERTICES, MAX_FACES); objects are transformed and drawn one at a time.
//
// Calling order: init_scene before the first finish_object; loaders create_object, fill the
// arrays, finish_object and append_object; drawing walks the list with rewind_scene/next_object;
// at the end release_scene and destroy_scene_objects.
//
// Results: 0 for success and 1 for failure (init_scene, append_object, alloc_shared_arrays); null
// for a failed object.
#pragma once

#include <cstdint>

inline constexpr std::int32_t MAX_VERTICES = 4000;
inline constexpr std::int32_t MAX_FACES = 8000;

struct vec3i {
  std::int32_t x, y, z;
};

struct object3d {
  std::int32_t vertex_count;
  std::int32_t face_count;
  std::int32_t* vertices;                  // vertex_count x (x, y, z)
  std::int32_t* faces;                     // face_count x 4 indices; the fourth is -1 for a triangle
  std::int32_t* texcoords;                 // vertex_count x (u, v), or null
  std::int32_t* normals;                   // vertex_count x (x, y, z), or null until computed or loaded
  std::int32_t angle_x, angle_y, angle_z;  // 1024 units per turn
  vec3i position;
  std::int32_t render_mode;
  char name[10];
  std::uint8_t* texture;      // texture block (not owned), or null
  std::uint8_t* env_texture;  // texture block (not owned), or null
  std::int32_t radius;
  std::int32_t depth;          // view depth of the origin this frame; -1 when culled
  std::int32_t* view_normals;  // the shared arrays (not owned)
  std::int32_t* view_vertices;
  std::int32_t* screen_points;
  std::int32_t* visible_faces;
  std::int32_t* face_buckets;
};

struct scene_node {
  scene_node* next;
  object3d* object;
};

struct scene {
  scene_node* first;
  scene_node* cursor;
  std::int32_t count;
  std::int32_t spare1, spare2;
  std::int32_t roll;  // 2048 units per turn
  vec3i target;
  vec3i eye;
  std::int32_t zoom;  // vertical projection scale, 256 = 1.0
  char name[10];
};

// The shared work arrays; null while no scene is initialised.
extern std::int32_t* shared_view_normals;   // MAX_VERTICES x 3
extern std::int32_t* shared_view_vertices;  // MAX_VERTICES x 3
extern std::int32_t* shared_screen_points;  // MAX_VERTICES x 2
extern std::int32_t* shared_visible_faces;  // MAX_FACES
extern std::int32_t* shared_face_buckets;   // MAX_FACES
// Scenes set up by init_scene and not yet released; the arrays exist while it is above 0.
extern std::int32_t scene_users;

// Null when a count is negative or above its limit, or when memory runs out (nothing is then left
// allocated). Otherwise the arrays are allocated (contents undefined), normals and textures null.
object3d* create_object(std::int32_t vertex_count, std::int32_t face_count, std::int32_t with_texcoords);
// Sets the defaults (name cleared, RM_FLAT, angles and position 0, depth 0), points the object at
// the shared arrays, swaps the first and third index of every face (reversing its winding) and
// computes the bounding radius. Gives the radius.
std::int32_t finish_object(object3d* object);
// 1 + integer part of the largest vertex distance from the origin (1 without vertices), computed
// in 64 bits and limited to INT32_MAX.
std::int32_t bounding_radius(const object3d* object);
void destroy_object(object3d* object);
// A new record appended to the scene with every field copied from the source: the two share the
// mesh arrays, so only one of them may be destroyed. Null on failure.
object3d* clone_object(scene* s, const object3d* source);

int init_scene(scene* s);
void release_scene(scene* s);
int append_object(scene* s, object3d* object);
void remove_object(scene* s, object3d* object);
void destroy_scene_objects(scene* s);
void rewind_scene(scene* s);
object3d* next_object(scene* s);

int alloc_shared_arrays();
void free_shared_arrays();
