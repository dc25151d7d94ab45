// The gallery run headless on the virtual clock: every scene reached, the converter frames
// against the true-colour frame they were made from, the quick-loaded screen against its file,
// and the gallery's 3D Studio file as lib3ds reads it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo/gallery.h"
#include "demo/gallery_title.h"
#include "demo/gallery_tracks.h"
#include "pc/machine.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "tests/support/run_program.h"

#if __has_include(<lib3ds/file.h>)
#include <lib3ds/camera.h>
#include <lib3ds/file.h>
#include <lib3ds/node.h>
// Steps the program through the gallery with scripted key presses and checks the saved frames,
// then checks the mesh and track loaders directly. The picture tests share one run, started by
// whichever asks first, and pick a scene's frame by the key that ends it. Masks of the scene names
// tell letter pixels from picture pixels. The loader tests need a current machine and the data
// directory as working directory before they open a file.
#define HAVE_LIB3DS_HEADERS 1
#endif

namespace {

using testing_support::Image;
using testing_support::ProgramResult;

// Space every KEY_STEP frames from FIRST_KEY: scene k (0-based) is on screen in the frames
// before key k.
constexpr int FIRST_KEY = 40;
constexpr int KEY_STEP = 20;
// Key 0 falls on frame 40 and key 17 on frame 380. Key 18 is never sent, but its frame, 400, still
// serves to find the last scene.
int key_frame(int k) { return FIRST_KEY + KEY_STEP * k; }

struct GalleryRun {
  ProgramResult result;
  std::vector<std::string> frames;
};

// The static local runs the program on the first call only; later callers in the process get the
// same result and file list by reference.
const GalleryRun& stepped_run() {
  static const GalleryRun run = [] {
    GalleryRun r;
    const std::string frames = testing_support::fresh_directory("gallery_frames");
    std::string keys;
    // Eighteen presses lead through nineteen scenes, 0 to 18; the last one is left to end by
    // itself.
    for (int k = 0; k < 18; ++k) keys += std::to_string(key_frame(k)) + ":space,";
    r.result = testing_support::run_program(RETRACE_EXE, {"--headless", "--gallery", "--no-gus", "--data",
                                                          RETRACE_DATA_DIR, "--frames", frames, "--keys", keys});
    r.frames = testing_support::frame_files(frames);
    return r;
  }();
  return run;
}

// Takes the file three frames ahead of the key, so k = 0 reads index 37 and k = 18 index 397. A
// missing or unreadable file gives an empty Image, so callers check the size before they index
// pixels.
Image frame_before_key(int k) {
  const GalleryRun& run = stepped_run();
  const std::size_t index = static_cast<std::size_t>(key_frame(k) - 3);
  if (index >= run.frames.size()) return {};
  return testing_support::read_png(run.frames[index]).value_or(Image{});
}

// Where scene k's name lies in a 320x200 frame: 1 for its letters, 2 for their outline, 0 elsewhere.
std::vector<std::uint32_t> title_mask(int k) {
  std::vector<std::uint32_t> mask(320 * 200, 0);
  draw_gallery_title_words(mask.data(), 320, gallery_scene_names[k], 1, 2);
  return mask;
}

// Widens a 6-bit level (0 to 63) to 8 bits by repeating its top two bits at the bottom, so 63
// becomes 255 and 32 becomes 130.
std::uint32_t expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }
std::uint32_t grey(std::uint32_t v) { return v << 16 | v << 8 | v; }

TEST(Gallery, ReachesEveryScene) {
  const GalleryRun& run = stepped_run();
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_NE(
      run.result.out.find("gallery: true colour, converter 0 rgb332, converter 1 grey, converter 2 split rows, "
                          "converter 3 cga, converter 4 text, converter 5 15-bit, converter 6 15-bit wide, "
                          "converter 7 16-bit, converter 8 16-bit wide, converter 9 24-bit, converter 10 32-bit, "
                          "converter 11 32-bit wide, bump, feedback, fillers, object list, flight, quick screen\n"),
      std::string::npos)
      << run.result.out;
  // Every scene puts something on the screen.
  for (int k = 0; k < 19; ++k) {
    const Image f = frame_before_key(k);
    ASSERT_GT(f.width, 0) << "scene " << k;
    bool lit = false;
    for (std::uint32_t p : f.rgb) lit = lit || p != 0;
    EXPECT_TRUE(lit) << "scene " << k << " shows a black screen";
  }
}

TEST(Gallery, EscLeavesAtOnce) {
  const std::string frames = testing_support::fresh_directory("gallery_esc");
  const ProgramResult r = testing_support::run_program(
      RETRACE_EXE, {"--headless", "--gallery", "--no-gus", "--data", RETRACE_DATA_DIR, "--keys", "40:space,60:esc"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The newline right after the second name is part of the match: it proves that no third scene
  // was listed after Esc.
  EXPECT_NE(r.out.find("gallery: true colour, converter 0 rgb332\n"), std::string::npos) << r.out;
}

// Every scene in mode 13h's size shows its own name in its first two seconds: its letters in one
// colour, set off from their outline.
TEST(Gallery, EachSceneShowsItsNameAtFirst) {
  int checked = 0;
  for (int k = 0; k < GALLERY_SCENES; ++k) {
    const Image f = frame_before_key(k);
    if (f.width != 320 || f.height != 200) continue;  // the converters' other modes
    ++checked;
    const std::vector<std::uint32_t> mask = title_mask(k);
    std::uint32_t ink = 0;
    bool have_ink = false, same = true, outline_differs = false;
    for (std::size_t i = 0; i < mask.size(); ++i)
      if (mask[i] == 1) {
        // The first letter pixel sets the ink that the other letter pixels must equal. The outline
        // needs just one pixel of another colour.
        if (!have_ink) ink = f.rgb[i], have_ink = true;
        same = same && f.rgb[i] == ink;
      }
    for (std::size_t i = 0; i < mask.size(); ++i)
      outline_differs = outline_differs || (mask[i] == 2 && f.rgb[i] != ink);
    EXPECT_TRUE(have_ink && same && outline_differs) << "scene " << k << " (" << gallery_scene_names[k] << ")";
  }
  // Without this floor, frames skipped for their size could leave the test passing with nothing
  // compared.
  EXPECT_GE(checked, 12);
}

TEST(Gallery, ConvertersShowTheTrueColourFrame) {
  // Converters are numbered one behind their scenes: these are converters 0, 1 and 10. The 32-bit
  // view serves as the reference from which the other two are computed, pixel by pixel.
  const Image rgb332 = frame_before_key(1), grey_ramp = frame_before_key(2), direct = frame_before_key(11);
  // Each view has its own name on it: the pixels of either name are left out.
  const std::vector<std::uint32_t> names[3] = {title_mask(1), title_mask(2), title_mask(11)};
  ASSERT_EQ(direct.width, 320);
  ASSERT_EQ(direct.height, 200);
  ASSERT_EQ(rgb332.width, 320);
  ASSERT_EQ(grey_ramp.width, 320);
  int lit = 0;
  for (std::size_t i = 0; i < direct.rgb.size(); ++i) {
    const std::uint32_t p = direct.rgb[i];
    const std::uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (names[0][i] || names[1][i] || names[2][i]) continue;
    lit += p != 0;
    // The channel sum over 8 reaches at most 765 / 8 = 95, which maps to level 63. For 128, 128,
    // 128 it is 48, then 63 * 48 / 95 = 31, shown as 125.
    ASSERT_EQ(grey_ramp.rgb[i], grey(expand6(63 * ((r + g + b) / 8) / 95))) << i;
    // Three bits of red, three of green, two of blue. The pixel 200, 100, 50 gives 192 + 12 + 0 =
    // 204, whose palette entry expands to 219, 109, 0.
    const std::uint32_t index = (r & 0xE0) + ((g >> 5) << 2) + (b >> 6);
    const std::uint32_t expected = expand6((index >> 5) * 63 / 7) << 16 | expand6(((index >> 2) & 7) * 63 / 7) << 8 |
                                   expand6((index & 3) * 63 / 3);
    ASSERT_EQ(rgb332.rgb[i], expected) << i;
  }
  // An all-black frame would satisfy both formulas, so enough lit pixels outside the names are
  // required.
  EXPECT_GT(lit, 10000) << "the true-colour frame shows the scene";
}

// The picture with its name at first, and alone from two seconds on (its last frame).
TEST(Gallery, QuickScreenShowsThePicture) {
  const Image titled = frame_before_key(18);
  ASSERT_EQ(titled.width, 320);
  ASSERT_EQ(titled.height, 200);
  const GalleryRun& run = stepped_run();
  Image shown;
  for (const std::string& file : run.frames) {
    Image f = testing_support::read_png(file).value_or(Image{});
    // Each 320-wide frame replaces the one before, so the last of them remains; files of other
    // widths, or unreadable ones, are passed over.
    if (f.width == 320) shown = f;
  }
  ASSERT_EQ(shown.width, 320);
  const std::vector<std::uint32_t> name = title_mask(18);
  // galscr.lbm: a white frame 8 pixels wide around 16 hue columns of 16 brightness rows.
  auto expected = [](int x, int y) {
    static const std::uint8_t hues[16][3] = {
        {63, 16, 16}, {63, 40, 8},  {63, 63, 12}, {36, 63, 10}, {10, 58, 18}, {8, 60, 48},  {12, 56, 63}, {16, 36, 63},
        {20, 20, 63}, {40, 16, 63}, {60, 14, 60}, {63, 20, 40}, {48, 40, 30}, {40, 48, 56}, {56, 56, 56}, {30, 63, 40}};
    // These defaults are the border's colour: hue 14 at full brightness.
    int hue = 14, level = 15;
    // Inside the border, 304 pixels make 16 columns of 19, and 184 rows make 16 bands of
    // alternately 12 and 11. Point (100, 100) falls in hue 4, level 8.
    if (!(x < 8 || x >= 312 || y < 8 || y >= 192)) hue = (x - 8) / 19 % 16, level = (y - 8) * 16 / 184;
    std::uint32_t rgb = 0;
    // Level + 1 keeps the top band at a sixteenth of the hue and gives the bottom band all of it.
    // Hue 4 at level 8 scales to 5, 32, 10, shown as 20, 130, 40.
    for (int c = 0; c < 3; ++c) rgb = rgb << 8 | expand6(hues[hue][c] * (level + 1) / 16);
    return rgb;
  };
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * 320 + x;
      ASSERT_EQ(shown.rgb[i], expected(x, y)) << x << "," << y;
      if (!name[i]) {
        ASSERT_EQ(titled.rgb[i], expected(x, y)) << x << "," << y;
      }
    }
}

// ---- the 3D Studio file against lib3ds -------------------------------------------------------

const std::string STUDIO_FILE = std::string(RETRACE_DATA_DIR) + "/gallery.3ds";

#ifdef HAVE_LIB3DS_HEADERS
// Binds the library at run time, so the build needs only its headers. The handle must stay open
// until the last file loaded through it is released.
struct Lib3ds {
  void* handle = nullptr;
  Lib3dsFile* (*load)(const char*) = nullptr;
  void (*release)(Lib3dsFile*) = nullptr;
  Lib3ds() {
    handle = dlopen("lib3ds-1.so.3", RTLD_NOW);
    if (!handle) return;
    load = reinterpret_cast<Lib3dsFile* (*)(const char*)>(dlsym(handle, "lib3ds_file_load"));
    release = reinterpret_cast<void (*)(Lib3dsFile*)>(dlsym(handle, "lib3ds_file_free"));
  }
  ~Lib3ds() {
    if (handle) dlclose(handle);
  }
  // False when the library did not open or either symbol is absent, since the pointers then stay
  // null.
  bool ready() const { return load && release; }
};

// Searches depth first: a node, then its children, then its next sibling. Gives the first match,
// or null for an empty or unmatched tree.
const Lib3dsNode* find_node(const Lib3dsNode* node, Lib3dsNodeTypes type) {
  for (; node; node = node->next) {
    if (node->type == type) return node;
    if (const Lib3dsNode* inner = find_node(node->childs, type)) return inner;
  }
  return nullptr;
}

// Tenths of a unit, cut toward zero rather than rounded: 15.0 gives 150 and -0.19 gives -1.
std::int32_t times10(float v) { return static_cast<std::int32_t>(static_cast<double>(v) * 10.0); }

TEST(GalleryStudioFile, Lib3dsReadsTheSameCameraAndTracks) {
  Lib3ds lib;
  if (!lib.ready()) GTEST_SKIP() << "lib3ds (Debian package lib3ds-1-3) is not installed";
  Lib3dsFile* file = lib.load(STUDIO_FILE.c_str());
  ASSERT_NE(file, nullptr) << "lib3ds refuses " << STUDIO_FILE;

  pc::Machine machine;
  machine.make_current();
  ASSERT_EQ(chdir(RETRACE_DATA_DIR), 0);
  scene s{};
  ASSERT_EQ(load_3ds_camera("gallery.3ds", 1, &s), 0);
  ASSERT_NE(file->cameras, nullptr);
  const Lib3dsCamera* camera = file->cameras;
  EXPECT_STREQ(camera->name, "flycam");
  EXPECT_STREQ(s.name, "flycam");
  EXPECT_EQ(s.eye.x, times10(camera->position[0]));
  EXPECT_EQ(s.eye.y, times10(camera->position[1]));
  EXPECT_EQ(s.eye.z, times10(camera->position[2]));
  EXPECT_EQ(s.target.x, times10(camera->target[0]));
  EXPECT_EQ(s.target.y, times10(camera->target[1]));
  EXPECT_EQ(s.target.z, times10(camera->target[2]));
  // The last factor is 1/pi, so a roll of pi corresponds to 512 and a full turn to 1024.
  EXPECT_EQ(s.roll, static_cast<std::int32_t>(static_cast<double>(camera->roll) * 512.0 * 0.3183098861837907));
  // A fixed value from the file, so that two readers agreeing on a wrong number would not pass.
  EXPECT_EQ(s.eye.z, -5200);

  track_record tracks{};
  ASSERT_EQ(load_3ds_tracks("gallery.3ds", &tracks), 0);
  ASSERT_TRUE(tracks_can_fly(tracks));
  const Lib3dsNode* camera_node = find_node(file->nodes, LIB3DS_CAMERA_NODE);
  const Lib3dsNode* target_node = find_node(file->nodes, LIB3DS_TARGET_NODE);
  ASSERT_NE(camera_node, nullptr);
  ASSERT_NE(target_node, nullptr);
  // Our keys are four integers each, the frame and then x, y, z, so key 2 starts at keys[8]. The
  // bound is asserted before indexing, and the final count catches surplus keys on our side. A
  // failed ASSERT leaves only this lambda; the test goes on.
  auto same_lin3 = [](const Lib3dsLin3Track& track, const track_pair& ours, const char* what) {
    int k = 0;
    for (const Lib3dsLin3Key* key = track.keyL; key; key = key->next, ++k) {
      ASSERT_LT(k, ours.key_count) << what;
      EXPECT_EQ(ours.keys[4 * k], key->tcb.frame) << what << " key " << k;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(ours.keys[4 * k + 1 + c], times10(key->value[c])) << what << " key " << k;
    }
    EXPECT_EQ(k, ours.key_count) << what;
  };
  same_lin3(camera_node->data.camera.pos_track, tracks.tracks[0], "camera position");
  same_lin3(target_node->data.target.pos_track, tracks.tracks[2], "target position");
  int k = 0;
  // Roll keys also take four slots, with the angle in the one after the frame.
  for (const Lib3dsLin1Key* key = camera_node->data.camera.roll_track.keyL; key; key = key->next, ++k) {
    ASSERT_LT(k, tracks.tracks[1].key_count);
    EXPECT_EQ(tracks.tracks[1].keys[4 * k], key->tcb.frame);
    EXPECT_EQ(tracks.tracks[1].keys[4 * k + 1], times10(key->value));
  }
  EXPECT_EQ(k, tracks.tracks[1].key_count);
  EXPECT_EQ(tracks.tracks[0].key_count, 9);
  EXPECT_EQ(tracks.tracks[1].keys[4 * 1 + 1], 150) << "15 degrees at frame 60";
  // The key arrays belong to the caller once loaded and are freed one by one here.
  for (track_pair& pair : tracks.tracks) std::free(pair.keys);
  release_scene(&s);
  // Must come before the end of the scope, where lib's destructor closes the library that holds
  // this function.
  lib.release(file);
}
#endif

TEST(GalleryStudioFile, MeshObjectsLoadAndTheCameraObjectIsSkipped) {
  pc::Machine machine;
  machine.make_current();
  ASSERT_EQ(chdir(RETRACE_DATA_DIR), 0);
  scene s{};
  ASSERT_EQ(init_scene(&s), 0);
  ASSERT_EQ(load_mesh_file("gallery.3ds", &s), 0);
  EXPECT_EQ(s.count, 7) << "the gear and six columns";
  // The objects go first, then the scene; only after both is the same variable initialised again
  // for the second file.
  destroy_scene_objects(&s);
  release_scene(&s);
  ASSERT_EQ(init_scene(&s), 0);
  ASSERT_EQ(load_mesh_file("galobj.lst", &s), 0);
  ASSERT_EQ(s.count, 2);
  // The walk starts from the first object, which the list file is expected to make the torus.
  rewind_scene(&s);
  object3d* torus = next_object(&s);
  EXPECT_STREQ(torus->name, "torus");
  ASSERT_NE(torus->normals, nullptr) << "stored normals";
  ASSERT_NE(torus->texcoords, nullptr);
  // The outermost point's normal points straight out: (1000 * 126 / 1000, 0, 0).
  EXPECT_EQ(torus->normals[0], 126);
  destroy_scene_objects(&s);
  release_scene(&s);
}

}  // namespace
