// Shared helpers of the 3D scene tests: a scene set up and torn down per test, objects built from
// literal arrays, temporary files, and little-endian byte builders for the mesh formats.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "scene3d/scene.h"

namespace scene_test {

// A scene initialised for the test (so the shared arrays exist) and emptied afterwards.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(init_scene(&world), 0); }
  void TearDown() override {
    destroy_scene_objects(&world);
    release_scene(&world);
  }
  scene world{};
};

// An object with the given vertices and faces (four indices each), finished.
inline object3d* make_object(const std::vector<std::array<std::int32_t, 3>>& vertices,
                             const std::vector<std::array<std::int32_t, 4>>& faces) {
  object3d* o = create_object(static_cast<std::int32_t>(vertices.size()), static_cast<std::int32_t>(faces.size()), 0);
  if (!o) return nullptr;
  for (std::size_t i = 0; i < vertices.size(); ++i) std::memcpy(o->vertices + i * 3, vertices[i].data(), 12);
  for (std::size_t i = 0; i < faces.size(); ++i) std::memcpy(o->faces + i * 4, faces[i].data(), 16);
  finish_object(o);
  return o;
}

struct bytes {
  std::vector<std::uint8_t> data;
  bytes& u8(std::uint8_t v) {
    data.push_back(v);
    return *this;
  }
  bytes& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
  bytes& s16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  bytes& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16)); }
  bytes& s32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  bytes& f32(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return u32(b);
  }
  bytes& text(const std::string& s) {
    for (char c : s) u8(static_cast<std::uint8_t>(c));
    return *this;
  }
  bytes& append(const bytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
};

// A 3D Studio chunk: id, length (header included), body.
inline bytes chunk(std::uint16_t id, const bytes& body) {
  bytes c;
  c.u16(id).u32(static_cast<std::uint32_t>(body.data.size() + 6)).append(body);
  return c;
}

// A directory of its own under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() / ("retrace-scene3d-" + std::string(info->test_suite_name()) + "-" +
                                                      info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& data) const {
    std::ofstream out(file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return file(name);
  }
  std::string write_text(const std::string& name, const std::string& text) const {
    std::ofstream out(file(name));
    out << text;
    return file(name);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<object3d*> objects_of(scene* s) {
  std::vector<object3d*> list;
  for (scene_node* n = s->first; n; n = n->next) list.push_back(n->object);
  return list;
}

}  // namespace scene_test
