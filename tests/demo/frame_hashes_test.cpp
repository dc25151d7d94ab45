// --frame-hashes: one line per scan-out whose hash is that of the saved frame's RGBA bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/sha256.h"
#include "tests/support/run_program.h"

namespace {

using namespace testing_support;

// Checks the program's frame-hash list against the pictures saved in the same run. The test reads
// both back, rgba_hash flattens a sampled picture to bytes and sha256_hex digests them. The whole
// line is compared, so its number and size count too.
std::string sha256_hex(const std::string& bytes) {
  host::Sha256 h;
  h.add(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return h.finish_hex();
}

std::string rgba_hash(const Image& im) {
  std::string bytes;
  // Red lies in the high byte: 0x102030 becomes the bytes 10 20 30 FF, with alpha fixed at opaque.
  for (std::uint32_t p : im.rgb) {
    bytes += static_cast<char>(p >> 16);
    bytes += static_cast<char>(p >> 8);
    bytes += static_cast<char>(p);
    bytes += '\xff';
  }
  return sha256_hex(bytes);
}

TEST(FrameHashes, OneLinePerScanOutHashingThePictureAsRgba) {
  const std::string dir = fresh_directory("frame-hashes");
  const ProgramResult run = run_program(RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--frames",
                                                      dir + "/frames", "--frame-hashes", dir + "/hashes.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> files = frame_files(dir + "/frames");
  std::ifstream in(dir + "/hashes.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), files.size());
  ASSERT_GT(lines.size(), 3000u);
  bool saw_text = false, saw_graphics = false;
  // Line i, file i and the printed number i must agree, counting from 0; the equal sizes asserted
  // above keep files[i] in range.
  for (std::size_t i = 0; i < lines.size(); i += 37) {
    const std::optional<Image> im = read_png(files[i]);
    ASSERT_TRUE(im);
    std::ostringstream want;
    want << i << " " << im->width << "x" << im->height << " " << rgba_hash(*im);
    EXPECT_EQ(lines[i], want.str());
    (im->width == 720 ? saw_text : saw_graphics) = true;
  }
  EXPECT_TRUE(saw_text && saw_graphics);
}

}  // namespace
