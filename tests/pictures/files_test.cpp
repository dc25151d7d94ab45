// The readers that open files: load_picture, load_texture, read_whole_file and the quick screen
// loader (on a virtual PC, whose DAC receives the palette).
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "pc/machine.h"
#include "pictures/file_reader.h"
#include "pictures/iff.h"
#include "tests/pictures/iff_builder.h"

namespace {

using pictest::bytes;

class PictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::path(::testing::TempDir()) / ("retrace_pictures_" + std::to_string(::getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const char* name, const bytes& data) {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(pictest::write_bytes(path, data));
    return path;
  }
  std::string missing() const { return (dir_ / "missing.lbm").string(); }

  std::filesystem::path dir_;
};

// A picture whose pixel (x, y) is (x * 7 + y * 3) mod 256, as PBM or as ILBM of 8 planes.
std::uint8_t pattern(unsigned x, unsigned y) { return static_cast<std::uint8_t>(x * 7 + y * 3); }

bytes pattern_pbm(unsigned w, unsigned h) {
  bytes raw(static_cast<std::size_t>(w) * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) raw[y * w + x] = pattern(x, y);
  return pictest::iff_file(
      "PBM ", {{"BMHD", pictest::bmhd(w, h, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", pictest::pack_literal(raw)}});
}

bytes pattern_ilbm(unsigned w, unsigned h) {
  const unsigned row = (w + 15) / 16 * 2;
  bytes planar(static_cast<std::size_t>(8) * row * h, 0);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      for (unsigned k = 0; k < 8; ++k)
        if (pattern(x, y) >> k & 1) planar[(y * 8 + k) * row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return pictest::iff_file(
      "ILBM",
      {{"BMHD", pictest::bmhd(w, h, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", pictest::pack_literal(planar)}});
}

TEST_F(PictureFiles, LoadPictureReadsTheFileAndReportsAMissingOne) {
  const std::string path = file("pic.lbm", pattern_pbm(32, 8));
  bytes pixels(256, 0), palette(768, 0);
  EXPECT_EQ(load_picture(path.c_str(), pixels.data(), palette.data(), pixels.size()), -1);
  EXPECT_STREQ(picture_status, "Picture loaded ok.");
  EXPECT_EQ(pixels[9 * 1 + 32 * 1], pattern(9, 1));
  EXPECT_EQ(palette[3 * 200], 200 >> 2);

  bytes untouched(256, 0xEE);
  EXPECT_EQ(load_picture(missing().c_str(), untouched.data(), palette.data(), untouched.size()), 0);
  EXPECT_STREQ(picture_status, "File not found!");
  EXPECT_EQ(untouched, bytes(256, 0xEE));
  // A directory is no data file: the open fails.
  EXPECT_EQ(load_picture(dir_.c_str(), untouched.data(), palette.data(), untouched.size()), 0);
  EXPECT_STREQ(picture_status, "File not found!");
  EXPECT_EQ(untouched, bytes(256, 0xEE));
  // Failures of the decoder keep their 0.
  const std::string broken = file("broken.lbm", bytes(40, 'x'));
  EXPECT_EQ(load_picture(broken.c_str(), nullptr, nullptr, 0), 0);
  EXPECT_STREQ(picture_status, "Invalid picture.");
}

// The texels start at the first multiple of 1024 above the block's start (1 to 1024 bytes in)
// and their 65536 bytes end inside the block.
void expect_texels_inside(std::uint8_t* block) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const auto texels = reinterpret_cast<std::uintptr_t>(texture_texels(block));
  EXPECT_EQ(texels % 1024, 0u);
  EXPECT_GE(texels - start, 1u);
  EXPECT_LE(texels - start, 1024u);
  EXPECT_LE(texels - start + TEXTURE_BYTES, TEXTURE_BLOCK_BYTES);
}

TEST(TextureTexels, AlignedBlocksStartTheirTexels1024BytesIn) {
  alignas(1024) static std::uint8_t storage[TEXTURE_BLOCK_BYTES + 1024];
  EXPECT_EQ(texture_texels(storage), storage + 1024);
  EXPECT_EQ(texture_texels(storage + 1), storage + 1024);
  EXPECT_EQ(texture_texels(storage + 1023), storage + 1024);
}

// Resampling: 320 x 200 keeps columns 0..255 and takes rows v * 200 / 256; 128 x 128 doubles
// every pixel; 256 x 256 comes through unchanged; ILBM pictures are converted first.
TEST_F(PictureFiles, LoadTextureResamplesToTheTexelGrid) {
  struct resample_case {
    const char* name;
    bytes file;
    unsigned w, h;
  };
  const resample_case cases[] = {
      {"screen.lbm", pattern_pbm(320, 200), 320, 200},
      {"small.lbm", pattern_pbm(128, 128), 128, 128},
      {"square.lbm", pattern_pbm(256, 256), 256, 256},
      {"planar.lbm", pattern_ilbm(200, 300), 200, 300},
  };
  for (const resample_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name, c.file);
    bytes palette(768, 0);
    std::uint8_t* block = load_texture(path.c_str(), palette.data());
    ASSERT_NE(block, nullptr);
    expect_texels_inside(block);
    EXPECT_EQ(palette[3 * 17 + 1], (255 - 17) >> 2);
    const std::uint8_t* texels = texture_texels(block);
    const unsigned sx = c.w < 256 ? c.w : 256, sy = c.h < 256 ? c.h : 256;
    int wrong = 0;
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned u = 0; u < 256; ++u) wrong += texels[v * 256 + u] != pattern(u * sx / 256, v * sy / 256);
    EXPECT_EQ(wrong, 0);
    std::free(block);
  }
  // The rows named in the 320 x 200 case: v = 0 and 1 both row 0, v = 255 row 199.
  EXPECT_EQ(1 * 200 / 256, 0);
  EXPECT_EQ(255 * 200 / 256, 199);
}

TEST_F(PictureFiles, LoadTextureFailsWithNull) {
  bytes palette(768, 0xEE);
  EXPECT_EQ(load_texture(missing().c_str(), palette.data()), nullptr);
  const std::string empty = file(
      "empty.lbm",
      pictest::iff_file("PBM ", {{"BMHD", pictest::bmhd(0, 10, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", {}}}));
  EXPECT_EQ(load_texture(empty.c_str(), palette.data()), nullptr);
  const std::string deep = file(
      "deep.lbm",
      pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(16, 16, 12)}, {"CMAP", pictest::test_cmap()}, {"BODY", {}}}));
  EXPECT_EQ(load_texture(deep.c_str(), palette.data()), nullptr);
  const std::string huge =
      file("huge.lbm",
           pictest::iff_file("PBM ",
                             {{"BMHD", pictest::bmhd(65535, 65535, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", {}}}));
  EXPECT_EQ(load_texture(huge.c_str(), palette.data()), nullptr);
  const std::string headless = file("headless.lbm", pictest::iff_file("PBM ", {{"BMHX", {}}}));
  EXPECT_EQ(load_texture(headless.c_str(), palette.data()), nullptr);
  EXPECT_EQ(palette, bytes(768, 0xEE));
}

TEST_F(PictureFiles, ReadWholeFileGivesTheBytesTheLengthAndAZeroBehind) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{100}, std::size_t{64000}, std::size_t{128000}, std::size_t{130001}}) {
    SCOPED_TRACE(size);
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + i / 64000);
    const std::string path = file("whole.bin", data);
    std::size_t length = 12345;
    std::uint8_t* buffer = read_whole_file(path.c_str(), &length);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer));
    EXPECT_EQ(buffer[size], 0);
    std::free(buffer);
  }
  EXPECT_EQ(read_whole_file(missing().c_str()), nullptr);
  EXPECT_EQ(read_whole_file(dir_.c_str()), nullptr);  // a directory opens but cannot be read
}

// A quick-loadable screen: CMAP with colour bytes (i, 255 - i, i * 7), BODY of 64000 pixels.
bytes screen_file(const bytes& body) {
  return pictest::iff_file("PBM ",
                           {{"BMHD", pictest::bmhd(320, 200, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", body}});
}

bytes screen_pixels() {
  bytes raw(SCREEN_BYTES);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i % 251);
  return raw;
}

std::array<std::uint8_t, 3> dac(pc::Machine& m, int index) { return m.vga().dac()[static_cast<std::size_t>(index)]; }

TEST(QuickScreen, DecodeSendsThePaletteToTheDacAndUnpacksTheScreen) {
  pc::Machine m;
  m.make_current();
  const bytes file = screen_file(pictest::pack_literal(screen_pixels()));
  bytes screen(SCREEN_BYTES + 128, 0xEE);
  EXPECT_EQ(quick_screen_decode(file.data(), file.size(), screen.data()), 0);
  EXPECT_TRUE(std::equal(screen.begin(), screen.begin() + SCREEN_BYTES, screen_pixels().begin()));
  EXPECT_EQ(bytes(screen.begin() + SCREEN_BYTES, screen.end()), bytes(128, 0xEE));
  // Colour bytes 255, 4 and 3 reach the DAC as 63, 1 and 0.
  EXPECT_EQ(dac(m, 0), (std::array<std::uint8_t, 3>{0, 63, 0}));
  EXPECT_EQ(dac(m, 4)[0], 1);
  EXPECT_EQ(dac(m, 3)[0], 0);
  EXPECT_EQ(dac(m, 200), (std::array<std::uint8_t, 3>{50, 13, (200 * 7 % 256) >> 2}));
}

TEST(QuickScreen, FirstCmapWinsAndABodyInsideTheColoursIsNotFound) {
  pc::Machine m;
  m.make_current();
  // A "CMAP" spelled in the form header comes first; the real chunk's bytes then are body data.
  bytes file = screen_file({0x81, 9});  // a run of 128 nines (clipped at the end is not needed)
  bytes early(file.begin(), file.begin() + 12);
  pictest::put_text(early, "CMAP");
  pictest::put_u32(early, 0);
  bytes colours(768, 0);
  colours[0] = 252;                                      // entry 0 red
  std::memcpy(colours.data() + 100, "BODY\0\0\0\0", 8);  // a tag among the colour bytes
  colours[108] = 0;                                      // would copy one 0x77 byte
  colours[109] = 0x77;
  early.insert(early.end(), colours.begin(), colours.end());
  early.insert(early.end(), file.begin() + 12, file.end());
  bytes screen(SCREEN_BYTES, 0xEE);
  EXPECT_EQ(quick_screen_decode(early.data(), early.size(), screen.data()), 0);
  EXPECT_EQ(dac(m, 0)[0], 63);
  // The body found is the real one behind the colour bytes: runs of nines, then zeros past the
  // end of the data.
  EXPECT_EQ(screen[0], 9);
  EXPECT_EQ(screen[127], 9);
  EXPECT_EQ(screen[128], 0);
  EXPECT_EQ(screen[SCREEN_BYTES - 1], 0);
}

TEST(QuickScreen, MissingTagsAndFiles) {
  pc::Machine m;
  m.make_current();
  const pc::Palette before = m.vga().dac();
  bytes screen(SCREEN_BYTES, 0xEE);
  const bytes no_cmap = pictest::iff_file("PBM ", {{"BODY", {0x81, 9}}});
  EXPECT_EQ(quick_screen_decode(no_cmap.data(), no_cmap.size(), screen.data()), -1);
  EXPECT_EQ(m.vga().dac(), before);
  EXPECT_EQ(screen, bytes(SCREEN_BYTES, 0xEE));

  const bytes no_body = pictest::iff_file("PBM ", {{"CMAP", pictest::test_cmap()}});
  EXPECT_EQ(quick_screen_decode(no_body.data(), no_body.size(), screen.data()), -1);
  EXPECT_EQ(dac(m, 1), (std::array<std::uint8_t, 3>{0, 63, 1}));  // the new palette stays
  EXPECT_EQ(screen, bytes(SCREEN_BYTES, 0xEE));

  EXPECT_EQ(quick_screen_decode(nullptr, 0, screen.data()), -1);
  EXPECT_EQ(quick_screen_load("/nonexistent/screen.lbm", screen.data()), 255);
  EXPECT_EQ(screen, bytes(SCREEN_BYTES, 0xEE));
}

TEST_F(PictureFiles, QuickScreenLoadShowsAFile) {
  pc::Machine m;
  m.make_current();
  bytes screen(SCREEN_BYTES, 0xEE);
  // -128 consumes only itself; the last run is clipped at the screen's end.
  bytes body = {0x80};
  const bytes packed = pictest::pack_literal(bytes(SCREEN_BYTES - 2, 5));
  body.insert(body.end(), packed.begin(), packed.end());
  body.push_back(0x81);  // 128 x 6, of which 2 fit
  body.push_back(6);
  const std::string path = file("screen.lbm", screen_file(body));
  EXPECT_EQ(quick_screen_load(path.c_str(), screen.data()), 0);
  EXPECT_EQ(screen[0], 5);
  EXPECT_EQ(screen[SCREEN_BYTES - 3], 5);
  EXPECT_EQ(screen[SCREEN_BYTES - 2], 6);
  EXPECT_EQ(screen[SCREEN_BYTES - 1], 6);
  EXPECT_EQ(dac(m, 255)[1], 0);

  const std::string no_tags = file("plain.bin", bytes(1000, 'x'));
  EXPECT_EQ(quick_screen_load(no_tags.c_str(), screen.data()), 255);
}

}  // namespace
