// --frames' saver: frames encoded on worker threads come out as the files one thread would have
// written, one per frame number, and a failed file stops the saving without hanging the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/frame_saver.h"
#include "host/png_writer.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frame `n` of a sequence that changes size (as the text screen and mode 13h alternate) and
// repeats pictures (as still scenes do).
pc::Frame test_frame(std::uint64_t n) {
  pc::Frame f;
  f.number = n;
  const bool text = (n / 7) % 2 == 1;
  f.width = text ? 72 : 32;
  f.height = text ? 40 : 20;
  const std::uint64_t picture = n % 5 == 4 ? n - 1 : n;  // every fifth frame repeats the one before
  f.pixels.resize(static_cast<std::size_t>(f.width) * f.height);
  for (std::size_t i = 0; i < f.pixels.size(); ++i)
    f.pixels[i] = 0xFF000000u | static_cast<std::uint32_t>((i * 2654435761u + picture * 40503u) & 0xFFFFFF);
  return f;
}

TEST(FrameSaver, WritesEveryFrameAsTheSingleThreadedWriterWouldWhateverTheThreads) {
  for (unsigned workers : {1u, 3u, 8u}) {
    const fs::path dir = testing_support::fresh_directory("frame_saver_" + std::to_string(workers));
    constexpr std::uint64_t COUNT = 3 * host::FrameSaver::MAX_PENDING + 5;  // the queue fills up
    {
      host::FrameSaver saver(dir.string(), workers);
      for (std::uint64_t n = 0; n < COUNT; ++n) saver.submit(test_frame(n + 100));
      EXPECT_EQ(saver.finish(), "");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), static_cast<long>(COUNT));
    for (std::uint64_t n = 100; n < 100 + COUNT; ++n) {
      const pc::Frame f = test_frame(n);
      std::vector<std::uint8_t> expected;
      ASSERT_TRUE(host::encode_png(f.pixels.data(), f.width, f.height, expected));
      char name[16];
      std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(n));
      EXPECT_EQ(file_bytes(dir / name), expected) << name << " with " << workers << " workers";
    }
  }
}

// The same sequence with its small pictures given as palette indices, as the VGA hands mode 13h
// over to the saver: every third picture's colours shift, and repeats stay repeats.
pc::Frame indexed_frame(std::uint64_t n, std::vector<std::uint32_t>& pixels_out) {
  pc::Frame f = test_frame(n);
  if (f.width != 32) {
    pixels_out = f.pixels;
    return f;
  }
  const std::uint64_t picture = n % 5 == 4 ? n - 1 : n;
  f.palette.resize(256);
  for (int i = 0; i < 256; ++i) f.palette[i] = 0xFF000000u | static_cast<std::uint32_t>((i * 40503u + picture % 3) & 0xFFFFFF);
  f.indices.resize(f.pixels.size());
  pixels_out.resize(f.pixels.size());
  for (std::size_t i = 0; i < f.indices.size(); ++i) {
    f.indices[i] = static_cast<std::uint8_t>(i * 7 + picture);
    pixels_out[i] = f.palette[f.indices[i]];
  }
  f.pixels.clear();
  return f;
}

TEST(FrameSaver, IndexedPicturesAreSavedAsThePixelsTheyStandFor) {
  const fs::path dir = testing_support::fresh_directory("frame_saver_indexed");
  constexpr std::uint64_t COUNT = 40;
  {
    host::FrameSaver saver(dir.string(), 3);
    std::vector<std::uint32_t> pixels;
    for (std::uint64_t n = 0; n < COUNT; ++n) saver.submit(indexed_frame(n, pixels));
    EXPECT_EQ(saver.finish(), "");
  }
  for (std::uint64_t n = 0; n < COUNT; ++n) {
    std::vector<std::uint32_t> pixels;
    const pc::Frame f = indexed_frame(n, pixels);
    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(host::encode_png(pixels.data(), f.width, f.height, expected));
    char name[16];
    std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(n));
    EXPECT_EQ(file_bytes(dir / name), expected) << name;
  }
}

TEST(FrameSaver, AFileThatCannotBeWrittenEndsTheSavingAndIsReported) {
  const fs::path dir = fs::path(testing_support::fresh_directory("frame_saver_gone")) / "missing";
  host::FrameSaver saver(dir.string(), 4);
  for (std::uint64_t n = 0; n < 2 * host::FrameSaver::MAX_PENDING; ++n) saver.submit(test_frame(n));
  const std::string error = saver.finish();
  EXPECT_NE(error.find("cannot write " + (dir / "000000.png").string()), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
