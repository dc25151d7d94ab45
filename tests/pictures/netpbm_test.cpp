// The loader against netpbm: pictures written by ppmtoilbm (1 to 8 planes, packed and stored,
// widths that need row padding), the ILBM pictures of the Debian package rockdodger decoded by
// ilbmtoppm, and the data set's pictures through `retrace-tool picture`.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pictures/iff.h"
#include "tests/pictures/iff_builder.h"

namespace {

namespace fs = std::filesystem;
using pictest::bytes;

struct ppm {
  int width = 0, height = 0;
  bytes rgb;  // 3 bytes per pixel, maxval 255
};

// Reads a binary PPM with maxval 255 (all that netpbm writes for these pictures).
bool parse_ppm(const bytes& file, ppm& out) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < file.size() && (std::isspace(file[pos]) || file[pos] == '#')) {
      if (file[pos] == '#') {
        while (pos < file.size() && file[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
  };
  auto number = [&] {
    skip_space();
    int v = 0;
    while (pos < file.size() && std::isdigit(file[pos])) v = v * 10 + (file[pos++] - '0');
    return v;
  };
  if (file.size() < 2 || file[0] != 'P' || file[1] != '6') return false;
  pos = 2;
  out.width = number();
  out.height = number();
  const int maxval = number();
  ++pos;
  const std::size_t size = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3;
  if (maxval != 255 || file.size() - pos < size) return false;
  out.rgb.assign(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + size));
  return true;
}

bytes ppm_bytes(const ppm& p) {
  bytes out;
  pictest::put_text(out, ("P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n").c_str());
  out.insert(out.end(), p.rgb.begin(), p.rgb.end());
  return out;
}

// An 8-bit component as it comes back through a 6-bit palette.
std::uint8_t through_six_bits(std::uint8_t c) { return static_cast<std::uint8_t>((c >> 2) << 2 | c >> 6); }

// Our decoding of an IFF file as 8-bit RGB, or an empty picture with the status when refused.
ppm decode_to_rgb(const bytes& file) {
  ppm out;
  if (!decode_picture(file.data(), file.size(), nullptr, nullptr, 0)) return out;
  bytes body(static_cast<std::size_t>(picture_unpacked_size()));
  std::uint8_t palette[768] = {};
  if (!decode_picture(file.data(), file.size(), body.data(), palette, body.size())) return out;
  out.width = picture_width;
  out.height = picture_height;
  bytes converted;
  if (!picture_is_pbm) {
    converted.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    planar_to_chunky(body.data(), converted.data());
  }
  for (const std::uint8_t index : picture_is_pbm ? body : converted)
    for (int c = 0; c < 3; ++c) {
      const std::uint8_t v = palette[index * 3 + c];
      out.rgb.push_back(static_cast<std::uint8_t>(v << 2 | v >> 4));
    }
  return out;
}

// Pixels where our decoding differs from netpbm's (its 8-bit colours taken through 6 bits).
long differing_pixels(const ppm& ours, const ppm& reference) {
  if (ours.width != reference.width || ours.height != reference.height) return -1;
  long wrong = 0;
  for (std::size_t i = 0; i + 2 < reference.rgb.size(); i += 3)
    for (int c = 0; c < 3; ++c)
      if (ours.rgb[i + c] != through_six_bits(reference.rgb[i + c])) {
        ++wrong;
        break;
      }
  return wrong;
}

bool have_program(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Netpbm : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("retrace_netpbm_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// 2^planes colours (all different, spread over the cube) in a pattern with horizontal runs and
// single pixels, so that packed bodies hold both kinds of step.
ppm colour_test_picture(int planes, int width, int height) {
  const int colours = 1 << planes;
  ppm p;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int i = (y * 3 + (x < width / 2 ? x / 4 : x * 7)) % colours;
      p.rgb.push_back(static_cast<std::uint8_t>(i * 37 % 256));
      p.rgb.push_back(static_cast<std::uint8_t>(i));
      p.rgb.push_back(static_cast<std::uint8_t>(255 - i * 3 % 256));
    }
  return p;
}

TEST_F(Netpbm, PicturesWrittenByPpmtoilbmDecodeToTheirColours) {
  if (!have_program("ppmtoilbm")) GTEST_SKIP() << "netpbm's ppmtoilbm is not installed";
  for (int planes = 1; planes <= 8; ++planes) {
    for (const int width : {48, 37, 1}) {
      for (const char* packing : {"", "-nocompress"}) {
        SCOPED_TRACE("planes " + std::to_string(planes) + " width " + std::to_string(width) + " " + packing);
        const ppm source = colour_test_picture(planes, width, 9);
        ASSERT_TRUE(pictest::write_bytes(path("in.ppm"), ppm_bytes(source)));
        ASSERT_EQ(run("ppmtoilbm -maxplanes 8 " + std::string(packing) + " " + path("in.ppm") + " >" +
                      path("out.ilbm") + " 2>/dev/null"),
                  0);
        const ppm decoded = decode_to_rgb(pictest::read_bytes(path("out.ilbm")));
        EXPECT_STREQ(picture_status, "Picture loaded ok.");
        EXPECT_EQ(picture_is_pbm, 0);
        EXPECT_LE(picture_planes, planes);  // fewer when the pattern left colours out
        EXPECT_EQ(differing_pixels(decoded, source), 0);
      }
    }
  }
}

TEST_F(Netpbm, RockdodgerPicturesDecodeAsIlbmtoppmDecodesThem) {
  if (!have_program("ilbmtoppm")) GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";
  const fs::path root = fs::path(RETRACE_BINARY_DIR) / "debian-data" / "rockdodger";
  if (!fs::exists(root)) GTEST_SKIP() << "rockdodger is not fetched into " << root << " (scripts/fetch-debian-data.sh)";
  int pictures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".ilbm" && ext != ".iff" && ext != ".lbm")) continue;
    SCOPED_TRACE(entry.path().string());
    ++pictures;
    ASSERT_EQ(run("ilbmtoppm '" + entry.path().string() + "' >" + path("ref.ppm") + " 2>/dev/null"), 0);
    ppm reference;
    ASSERT_TRUE(parse_ppm(pictest::read_bytes(path("ref.ppm")), reference));
    const ppm decoded = decode_to_rgb(pictest::read_bytes(entry.path().string()));
    EXPECT_STREQ(picture_status, "Picture loaded ok.");
    EXPECT_EQ(differing_pixels(decoded, reference), 0);
  }
  EXPECT_GT(pictures, 0) << "no ILBM pictures under " << root;
}

// The data set's pictures come out of `retrace-tool picture` byte for byte as ilbmtoppm makes
// them (their palettes hold only colours that 6 bits give exactly), and they are the PBMs of the
// sizes the demo loads them with.
TEST_F(Netpbm, DataSetPicturesMatchIlbmtoppmExactly) {
  if (!have_program("ilbmtoppm")) GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";
  struct expected_picture {
    const char* name;
    int width, height;
  };
  for (const expected_picture& e : {expected_picture{"screen01.lbm", 320, 200},
                                    expected_picture{"kupadi.lbm", 256, 256}, expected_picture{"env1.lbm", 256, 256}}) {
    SCOPED_TRACE(e.name);
    const std::string file = (fs::path(RETRACE_DATA_DIR) / e.name).string();
    ASSERT_TRUE(fs::exists(file));
    ASSERT_EQ(run("ilbmtoppm " + file + " >" + path("ref.ppm") + " 2>/dev/null"), 0);
    const std::string ours_path = path((std::string("ours-") + e.name + ".ppm").c_str());
    ASSERT_EQ(run(std::string(RETRACE_TOOL_EXE) + " picture " + file + " " + ours_path), 0);
    const bytes reference = pictest::read_bytes(path("ref.ppm"));
    ppm ours;
    ASSERT_TRUE(parse_ppm(pictest::read_bytes(ours_path), ours));
    ppm theirs;
    ASSERT_TRUE(parse_ppm(reference, theirs));
    EXPECT_EQ(ours.width, e.width);
    EXPECT_EQ(ours.height, e.height);
    EXPECT_TRUE(ours.rgb == theirs.rgb);
    const bytes data = pictest::read_bytes(file);
    EXPECT_EQ(decode_picture(data.data(), data.size(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(picture_is_pbm, 1);
    // Colour 0 is black: the screen around the title and the 3D scene's cleared background.
    bytes pixels(static_cast<std::size_t>(picture_unpacked_size()));
    std::uint8_t palette[768];
    ASSERT_EQ(decode_picture(data.data(), data.size(), pixels.data(), palette, pixels.size()), -1);
    EXPECT_EQ(palette[0] + palette[1] + palette[2], 0);
    // Smooth shading needs many colours, not a few.
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < ours.rgb.size(); i += 3)
      colours.insert(std::uint32_t{ours.rgb[i]} << 16 | std::uint32_t{ours.rgb[i + 1]} << 8 | ours.rgb[i + 2]);
    EXPECT_GT(colours.size(), 128u);
  }
}

// A 17 x 9 picture of 3 planes with a mask plane (BMHD masking 1) behind each row's planes, every
// plane row padded to 4 bytes; the mask's bits are the opposite of plane 0's, so reading the
// mask as picture data shows at once. Packed or stored.
bytes masked_picture(unsigned compression) {
  constexpr unsigned WIDTH = 17, HEIGHT = 9, PLANES = 3, ROW = 4;
  bytes body;
  for (unsigned y = 0; y < HEIGHT; ++y) {
    for (unsigned k = 0; k <= PLANES; ++k) {
      bytes row;
      for (unsigned b = 0; b < ROW; ++b) {
        const auto plane0 = static_cast<std::uint8_t>(0x5A ^ (y * 29 + b * 7));
        row.push_back(k == PLANES ? static_cast<std::uint8_t>(~plane0)
                      : k == 0    ? plane0
                                  : static_cast<std::uint8_t>(y * 17 + b * 5 + k * 77));
      }
      // Each plane row packed on its own, as the IFF standard has it (ilbmtoppm insists).
      const bytes stored = compression ? pictest::pack_literal(row) : row;
      body.insert(body.end(), stored.begin(), stored.end());
    }
  }
  return pictest::iff_file(
      "ILBM",
      {{"BMHD", pictest::bmhd(WIDTH, HEIGHT, PLANES, compression, 1)}, {"CMAP", pictest::test_cmap()}, {"BODY", body}});
}

TEST_F(Netpbm, MaskPlaneIsSteppedOverAsIlbmtoppmDoes) {
  if (!have_program("ilbmtoppm")) GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";
  for (const unsigned compression : {1u, 0u}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    ASSERT_TRUE(pictest::write_bytes(path("masked.lbm"), masked_picture(compression)));
    ASSERT_EQ(run("ilbmtoppm " + path("masked.lbm") + " >" + path("ref.ppm") + " 2>/dev/null"), 0);
    ppm reference;
    ASSERT_TRUE(parse_ppm(pictest::read_bytes(path("ref.ppm")), reference));
    const ppm decoded = decode_to_rgb(pictest::read_bytes(path("masked.lbm")));
    EXPECT_STREQ(picture_status, "Picture loaded ok.");
    EXPECT_EQ(differing_pixels(decoded, reference), 0);
  }
}

// Pictures the tool refuses with a text of its own and status 1, leaving no output file.
TEST_F(Netpbm, PictureToolRefusesHamEmptyAndHugePictures) {
  const std::string tool = RETRACE_TOOL_EXE;
  bytes camg_ham;
  pictest::put_u32(camg_ham, 0x800);
  bytes huge_bmhd = pictest::bmhd(65535, 65535, 8);
  struct refused {
    const char* name;
    bytes file;
    const char* message;
  };
  const std::vector<refused> cases = {
      {"ham6.lbm",
       pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(16, 2, 6)},
                                  {"CAMG", camg_ham},
                                  {"CMAP", pictest::test_cmap()},
                                  {"BODY", bytes(16 * 2, 0)}}),
       "HAM pictures are not supported."},
      {"noplanes.lbm",
       pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(16, 2, 0)}, {"CMAP", pictest::test_cmap()}, {"BODY", {}}}),
       "an empty picture"},
      {"cmaponly.lbm", pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(0, 0, 0)}, {"CMAP", pictest::test_cmap()}}),
       "an empty picture"},
      {"nobody.lbm", pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(16, 2, 4)}, {"CMAP", pictest::test_cmap()}}),
       "BODY not found."},
      {"huge.lbm", pictest::iff_file("ILBM", {{"BMHD", huge_bmhd}, {"CMAP", bytes(6, 0)}, {"BODY", bytes(8, 0)}}),
       "larger than the tool decodes"},
      {"huge-pbm.lbm", pictest::iff_file("PBM ", {{"BMHD", pictest::bmhd(20000, 20000, 8)}, {"BODY", bytes(8, 0)}}),
       "larger than the tool decodes"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pictest::write_bytes(path(c.name), c.file));
    EXPECT_EQ(run(tool + " picture " + path(c.name) + " " + path("out.ppm") + " 2>" + path("err.txt")), 1);
    const bytes err = pictest::read_bytes(path("err.txt"));
    const std::string message(err.begin(), err.end());
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_FALSE(fs::exists(path("out.ppm")));
  }
  // The directory and the device are no pictures either.
  EXPECT_EQ(run(tool + " picture " + dir_.string() + " " + path("out.ppm") + " 2>/dev/null"), 1);
  EXPECT_EQ(run(tool + " picture /dev/zero " + path("out.ppm") + " 2>/dev/null"), 1);
  EXPECT_FALSE(fs::exists(path("out.ppm")));
}

TEST_F(Netpbm, PictureToolReportsRefusedPicturesAndUsage) {
  const std::string tool = RETRACE_TOOL_EXE;
  ASSERT_TRUE(pictest::write_bytes(path("deep.lbm"), pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(16, 16, 12)}})));
  EXPECT_EQ(run(tool + " picture " + path("deep.lbm") + " " + path("out.ppm") + " 2>" + path("err.txt")), 1);
  const bytes err = pictest::read_bytes(path("err.txt"));
  const std::string message(err.begin(), err.end());
  EXPECT_NE(message.find("deep.lbm"), std::string::npos) << message;
  EXPECT_NE(message.find("Too many planes."), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(path("out.ppm")));
  EXPECT_EQ(run(tool + " picture " + path("missing.lbm") + " " + path("out.ppm") + " 2>/dev/null"), 1);
  EXPECT_EQ(run(tool + " picture " + path("deep.lbm") + " 2>/dev/null"), 2);
}

}  // namespace
