// --frame-hashes: one line per scan-out whose hash is that of the saved frame's RGBA bytes, and
// the SHA-256 it rests on against the standard's published digests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/sha256.h"
#include "tests/support/run_program.h"

namespace {

using namespace testing_support;

std::string sha256_hex(const std::string& text) {
  host::Sha256 h;
  // Fed in uneven pieces, so that the block buffering is part of what is checked.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - i, 1 + i % 97);
    h.add(std::span(reinterpret_cast<const std::uint8_t*>(text.data() + i), n));
    i += n;
  }
  return h.finish_hex();
}

TEST(Sha256, GivesThePublishedDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

std::string rgba_hash(const Image& im) {
  std::string bytes;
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
  const ProgramResult run = run_program(
      RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--frames", dir + "/frames", "--frame-hashes", dir + "/hashes.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> files = frame_files(dir + "/frames");
  std::ifstream in(dir + "/hashes.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), files.size());
  ASSERT_GT(lines.size(), 3000u);
  bool saw_text = false, saw_graphics = false;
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
