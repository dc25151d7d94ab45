// decode_picture and planar_to_chunky on pictures built in memory: the header variables, the
// palette, ByteRun1, ILBM plane order and row padding, and damaged or oversized files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pictures/iff.h"
#include "tests/pictures/iff_builder.h"

namespace {

using pictest::bytes;
using pictest::chunk;

constexpr std::int32_t OK = -1;

// A PBM whose pixel (x, y) is (x + 3y) mod 256, packed as literals.
bytes pbm_pixels(unsigned w, unsigned h) {
  bytes raw(static_cast<std::size_t>(w) * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) raw[y * w + x] = static_cast<std::uint8_t>(x + 3 * y);
  return raw;
}

bytes pbm_file(unsigned w, unsigned h) {
  return pictest::iff_file("PBM ", {{"BMHD", pictest::bmhd(w, h, 8)},
                                    {"CMAP", pictest::test_cmap()},
                                    {"BODY", pictest::pack_literal(pbm_pixels(w, h))}});
}

std::int32_t decode(const bytes& file, std::uint8_t* pixels, std::uint8_t* palette, std::size_t capacity) {
  return decode_picture(file.data(), file.size(), pixels, palette, capacity);
}

TEST(DecodePicture, Pbm320x200UnpacksItsPixelsAndPaletteShiftedToSixBits) {
  const bytes file = pbm_file(320, 200);
  bytes pixels(64000 + 16, 0xEE), palette(768, 0xEE);
  ASSERT_EQ(decode(file, pixels.data(), palette.data(), 64000), OK);
  EXPECT_STREQ(picture_status, "Picture loaded ok.");
  EXPECT_EQ(picture_width, 320);
  EXPECT_EQ(picture_height, 200);
  EXPECT_EQ(picture_planes, 8);
  EXPECT_EQ(picture_is_pbm, 1);
  const bytes expected = pbm_pixels(320, 200);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels.begin()));
  EXPECT_EQ(pixels[64000], 0xEE);
  // Colour bytes 0, 4 and 255 become 0, 1 and 63.
  EXPECT_EQ(palette[0], 0);      // entry 0 red = 0
  EXPECT_EQ(palette[4 * 3], 1);  // entry 4 red = 4
  EXPECT_EQ(palette[1], 63);     // entry 0 green = 255
  EXPECT_EQ(palette[255 * 3 + 2], (255 * 7 % 256) >> 2);
}

TEST(DecodePicture, QueryReadsTheHeaderOnly) {
  const bytes file = pbm_file(32, 4);
  bytes palette(768, 0xEE);
  picture_width = picture_height = picture_planes = picture_is_pbm = -5;
  EXPECT_EQ(decode(file, nullptr, palette.data(), 0), OK);
  EXPECT_STREQ(picture_status, "Destination is NULL.");
  EXPECT_EQ(picture_width, 32);
  EXPECT_EQ(picture_height, 4);
  EXPECT_EQ(picture_planes, 8);
  EXPECT_EQ(picture_is_pbm, 1);
  EXPECT_EQ(palette, bytes(768, 0xEE));
}

TEST(DecodePicture, IlbmWinsOverPbmAmongTheFirstBytes) {
  // "PBM " at offset 8 and "ILBM" behind it: the picture is ILBM.
  bytes file = pictest::iff_file("PBM ", {{"ILBM", {}}, {"BMHD", pictest::bmhd(16, 1, 1)}});
  EXPECT_EQ(decode(file, nullptr, nullptr, 0), OK);
  EXPECT_EQ(picture_is_pbm, 0);
}

TEST(DecodePicture, ByteRun1StepsIncludingTheNoOpAndAClippedLastRun) {
  // 3 literals, a no-op (-128), a run of 5 x 9, then a run of 128 x 7 of which 2 fit.
  const bytes body = {2, 10, 11, 12, 0x80, 0xFC, 9, 0x81, 7, 0x80, 0x80};
  const bytes file =
      pictest::iff_file("PBM ", {{"BMHD", pictest::bmhd(10, 1, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", body}});
  bytes pixels(10 + 128, 0xEE);
  ASSERT_EQ(decode(file, pixels.data(), nullptr, 10), OK);
  const bytes expected = {10, 11, 12, 9, 9, 9, 9, 9, 7, 7};
  EXPECT_EQ(bytes(pixels.begin(), pixels.begin() + 10), expected);
  EXPECT_EQ(bytes(pixels.begin() + 10, pixels.end()), bytes(128, 0xEE));
}

TEST(DecodePicture, StoredBodyWhenTheCompressionByteIsZero) {
  const bytes raw = {0x80, 1, 2, 0xFF, 4, 5};  // would mean something else as ByteRun1
  const bytes file =
      pictest::iff_file("PBM ", {{"BMHD", pictest::bmhd(6, 1, 8, 0)}, {"CMAP", pictest::test_cmap()}, {"BODY", raw}});
  bytes pixels(6, 0xEE);
  ASSERT_EQ(decode(file, pixels.data(), nullptr, 6), OK);
  EXPECT_EQ(pixels, raw);
}

// 8 planes of 320 x 200: pixel 0 of row 0 takes bit 7 of the first byte of each plane row,
// plane 0 as bit 0.
TEST(PlanarToChunky, EightPlanesTakeBitSevenOfEachPlaneRowPlaneZeroLowest) {
  bytes planar(8 * 40 * 200, 0);
  const std::uint8_t wanted = 0xA5;
  for (int k = 0; k < 8; ++k) planar[k * 40] = (wanted >> k & 1) ? 0x80 : 0x7F;  // pixels 1..7 the opposite
  const bytes file = pictest::iff_file(
      "ILBM",
      {{"BMHD", pictest::bmhd(320, 200, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", pictest::pack_literal(planar)}});
  bytes unpacked(64000, 0);
  ASSERT_EQ(decode(file, unpacked.data(), nullptr, unpacked.size()), OK);
  EXPECT_EQ(unpacked, planar);
  bytes chunky(64000, 0xEE);
  planar_to_chunky(unpacked.data(), chunky.data());
  EXPECT_EQ(chunky[0], wanted);
  EXPECT_EQ(chunky[1], static_cast<std::uint8_t>(~wanted));
  EXPECT_EQ(chunky[8], 0);
  EXPECT_EQ(chunky[320], 0);
}

// Widths that are not multiples of 16 have plane rows padded to whole words; 4 planes give
// indices 0..15 only, however the padding bits are set.
TEST(PlanarToChunky, PaddedRowsAndFourPlanes) {
  const int w = 20, h = 3, planes = 4, row = 4;  // 20 pixels: 3 bytes used, 4 stored
  bytes planar(static_cast<std::size_t>(planes) * row * h, 0);
  bytes expected(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int index = (x * 5 + y) & 15;
      expected[y * w + x] = static_cast<std::uint8_t>(index);
      for (int k = 0; k < planes; ++k)
        if (index >> k & 1) planar[(y * planes + k) * row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    for (int k = 0; k < planes; ++k) {
      planar[(y * planes + k) * row + 2] |= 0x0F;  // padding bits of the third byte
      planar[(y * planes + k) * row + 3] = 0xFF;   // the pad byte
    }
  }
  bytes chunky(expected.size(), 0xEE);
  planar_to_chunky_sized(planar.data(), chunky.data(), w, h, planes);
  EXPECT_EQ(picture_width, w);
  EXPECT_EQ(picture_height, h);
  EXPECT_EQ(picture_planes, planes);
  EXPECT_EQ(chunky, expected);
  EXPECT_EQ(ilbm_row_bytes(16), 2u);
  EXPECT_EQ(ilbm_row_bytes(17), 4u);
  EXPECT_EQ(ilbm_row_bytes(320), 40u);
}

// Damaged files: each gives its status and result, and leaves the pixels (and, except for a
// missing body, the palette) as they were.
struct damage_case {
  const char* name;
  bytes file;
  std::size_t capacity;
  std::int32_t result;
  const char* status;
  bool palette_written;
};

bytes without(const bytes& file, const char* tag) {
  bytes out = file;
  for (std::size_t i = 0; i + 4 <= out.size(); ++i)
    if (std::memcmp(out.data() + i, tag, 4) == 0) out[i] = 'x';
  return out;
}

std::vector<damage_case> damage_cases() {
  const bytes good = pbm_file(16, 4);
  bytes late_type = good;  // the form type moved to offset 18, beyond where it is looked for
  late_type.insert(late_type.begin() + 8, 10, ' ');
  bytes many_planes =
      pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(16, 4, 9)}, {"CMAP", pictest::test_cmap()}, {"BODY", {0}}});
  bytes huge = pictest::iff_file(
      "PBM ", {{"BMHD", pictest::bmhd(65535, 65535, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", {0}}});
  bytes huge_ilbm = pictest::iff_file(
      "ILBM", {{"BMHD", pictest::bmhd(65535, 65535, 8)}, {"CMAP", pictest::test_cmap()}, {"BODY", {0}}});
  return {
      {"no form type", without(good, "PBM "), 64, 0, "Invalid picture.", false},
      {"form type too late", late_type, 64, 0, "Invalid picture.", false},
      {"empty file", {}, 64, 0, "Invalid picture.", false},
      {"no BMHD", without(good, "BMHD"), 64, 0, "BMHD not found.", false},
      {"no CMAP", without(good, "CMAP"), 64, 0, "CMAP not found.", false},
      {"no BODY", without(good, "BODY"), 64, 0, "BODY not found.", true},
      {"nine planes", many_planes, 1 << 20, 0, "Too many planes.", false},
      {"destination one byte short", good, 63, 0, "Destination too small.", false},
      {"huge PBM", huge, 1 << 20, 0, "Destination too small.", false},
      {"huge ILBM", huge_ilbm, 1 << 20, 0, "Destination too small.", false},
  };
}

TEST(DecodePicture, DamagedFilesAreRefusedAndLeaveTheDestination) {
  for (const damage_case& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    bytes pixels(c.capacity + 64, 0xEE), palette(768, 0xEE);
    EXPECT_EQ(decode(c.file, pixels.data(), palette.data(), c.capacity), c.result);
    EXPECT_STREQ(picture_status, c.status);
    EXPECT_EQ(pixels, bytes(pixels.size(), 0xEE));
    EXPECT_EQ(palette != bytes(768, 0xEE), c.palette_written);
  }
}

TEST(DecodePicture, TooManyPlanesIsRefusedByTheQueryToo) {
  const bytes file = pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(16, 4, 24)}});
  EXPECT_EQ(decode(file, nullptr, nullptr, 0), 0);
  EXPECT_STREQ(picture_status, "Too many planes.");
  EXPECT_EQ(picture_planes, 24);  // the header itself was read
}

TEST(DecodePicture, HeaderVariablesSurviveAFileWithoutHeader) {
  ASSERT_EQ(decode(pbm_file(48, 2), nullptr, nullptr, 0), OK);
  EXPECT_EQ(decode(without(pbm_file(16, 4), "BMHD"), nullptr, nullptr, 0), 0);
  EXPECT_EQ(picture_width, 48);
  EXPECT_EQ(picture_height, 2);
}

// Bytes past the end of the data read as 0: a body cut short ends in colour 0, a run cut in
// its middle takes 0 as its value, and nothing is read beyond the data (the sanitizer build
// checks that on an exactly sized copy).
TEST(DecodePicture, TruncatedDataReadsZerosBeyondItsEnd) {
  const bytes full = pbm_file(64, 4);
  for (const std::size_t cut : {full.size() - 1, full.size() - 100, full.size() - 200}) {
    SCOPED_TRACE(cut);
    auto* exact = new std::uint8_t[cut];
    std::memcpy(exact, full.data(), cut);
    bytes pixels(256, 0xEE);
    EXPECT_EQ(decode_picture(exact, cut, pixels.data(), nullptr, pixels.size()), OK);
    delete[] exact;
    const bytes expected = pbm_pixels(64, 4);
    // Literal runs of 128: the body starts 8 + 20 + 8 + 768 + 8 + 12 = 824 bytes in, each run
    // takes 129 bytes of the file.
    const std::size_t body_start = full.size() - (2 * 129);
    const std::size_t whole_runs = (cut - body_start) / 129;
    const std::size_t kept = whole_runs * 128 + ((cut - body_start) % 129 ? (cut - body_start) % 129 - 1 : 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<long>(kept), pixels.begin()));
    EXPECT_EQ(bytes(pixels.begin() + static_cast<long>(kept), pixels.end()), bytes(256 - kept, 0));
  }
  // A file that ends inside its BMHD: the missing header bytes are 0.
  const bytes header_only = pictest::iff_file("ILBM", {{"BMHD", pictest::bmhd(16, 4, 2)}});
  EXPECT_EQ(decode_picture(header_only.data(), header_only.size() - 18, nullptr, nullptr, 0), OK);
  EXPECT_EQ(picture_width, 16);
  EXPECT_EQ(picture_height, 0);
  EXPECT_EQ(picture_planes, 0);
}

TEST(DecodePicture, NullDataIsAnInvalidPicture) {
  EXPECT_EQ(decode_picture(nullptr, 100, nullptr, nullptr, 0), 0);
  EXPECT_STREQ(picture_status, "Invalid picture.");
}

}  // namespace
