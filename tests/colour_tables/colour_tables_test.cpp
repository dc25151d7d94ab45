// Palette and shade tables: the power-of-two rows, hi-colour textures, the grid palettes, the
// prescaler and the shade texture with its overlay bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pictures/colour_tables.h"
#include "pictures/iff.h"
#include "video/display.h"
#include "video/postprocess.h"

namespace {

// A heap texture block (as load_texture makes them) whose texels are filled by `texel(i)`.
template <typename F>
std::uint8_t* make_block(F texel) {
  auto* block = static_cast<std::uint8_t*>(std::malloc(TEXTURE_BLOCK_BYTES));
  // Texels begin at texture_texels(block), not at the start of the allocation; bytes outside them
  // stay uninitialised. Each texel value is cut to a byte, so a callback returning i repeats 0 to
  // 255. The caller releases the block with std::free.
  std::uint8_t* t = texture_texels(block);
  for (std::size_t i = 0; i < TEXTURE_BYTES; ++i) t[i] = static_cast<std::uint8_t>(texel(i));
  return block;
}

// Colour lists of 256 entries whose three components differ, so a swapped component shows.
std::vector<std::uint8_t> colour_list(int r0, int g0, int b0) {
  std::vector<std::uint8_t> list(768);
  for (int e = 0; e < 256; ++e) {
    // Components stay in 0..63 and step by 1, 3 and 5 per entry. colour_list(63, 10, 20) starts
    // 63, 10, 20 and wraps to 0, 13, 25 at entry 1.
    list[3 * e] = static_cast<std::uint8_t>((r0 + e) % 64);
    list[3 * e + 1] = static_cast<std::uint8_t>((g0 + 3 * e) % 64);
    list[3 * e + 2] = static_cast<std::uint8_t>((b0 + 5 * e) % 64);
  }
  return list;
}

TEST(Pow2Ceiling, RaisesToAPowerOfTwoBetweenTwoAnd128) {
  struct Case {
    std::int32_t n, value, shift;
  };
  // In each case value is 1 << shift. Inputs below 2 are raised to 2, and 200 gives 128 rather
  // than 256, because 128 is the ceiling.
  for (const Case& c : {Case{-5, 2, 1},
                        {0, 2, 1},
                        {1, 2, 1},
                        {2, 2, 1},
                        {3, 4, 2},
                        {16, 16, 4},
                        {17, 32, 5},
                        {64, 64, 6},
                        {65, 128, 7},
                        {200, 128, 7}}) {
    // Both arguments are changed in place, so the case's n is copied first; the -1 shows whether
    // shift was written.
    std::int32_t n = c.n, shift = -1;
    pow2_ceiling(n, shift);
    EXPECT_EQ(n, c.value) << c.n;
    EXPECT_EQ(shift, c.shift) << c.n;
  }
}

TEST(HiColour, PaletteTexelsBecomeFifteenBitWordsAndStopAtTheBlock) {
  std::vector<std::uint8_t> palette(768, 0);
  // Each component loses its low three bits, with the first component highest in the word: 8, 16,
  // 24 become 1, 2, 3. Values limited to 63 therefore reach only 7 of 31, as the third sample
  // shows.
  const std::uint8_t white[3] = {255, 255, 255}, sample[3] = {8, 16, 24}, six_bit[3] = {63, 32, 7};
  std::memcpy(&palette[3 * 1], white, 3);
  std::memcpy(&palette[3 * 2], sample, 3);
  std::memcpy(&palette[3 * 3], six_bit, 3);
  std::uint8_t* source = make_block([](std::size_t i) { return i % 4; });
  // A destination of 4 x 65536 bytes behind its aligned start, plus a guard word.
  std::vector<std::uint8_t> destination(4 * 65536 + 2048 + 4, 0xAB);
  std::uint32_t* first = texture_to_hicolour(source, palette.data(), destination.data(), 70000);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(first), texture_texels(destination.data()));
  EXPECT_EQ(first[0], 0u);
  EXPECT_EQ(first[1], 0x7FFFu);
  EXPECT_EQ(first[2], 1091u);  // 1 * 1024 + 2 * 32 + 3
  EXPECT_EQ(first[3], 7u * 1024 + 4 * 32 + 0);
  EXPECT_EQ(first[65535], 7u * 1024 + 4 * 32);  // texel 65535 is 3
  std::uint32_t guard;
  std::memcpy(&guard, first + 65536, 4);
  EXPECT_EQ(guard, 0xABABABABu) << "a count above 65536 converts only the block's texels";
  std::free(source);
}

TEST(GridPalettes, ShadeGridScalesListAByListB) {
  const auto a = colour_list(63, 10, 20), b = colour_list(0, 33, 1);
  std::vector<std::uint8_t> out(768, 0xEE);
  // The last argument is the stride through list B: row k takes its factor from B's entry 2 * k,
  // while column m picks the entry of A. The factor runs from 63/128 to 126/128, so even 63 scaled
  // by 63 gives 62.
  build_shade_palette(a.data(), b.data(), out.data(), 16, 2);
  for (int k = 0; k < 16; ++k)
    for (int m = 0; m < 16; ++m)
      for (int x = 0; x < 3; ++x)
        ASSERT_EQ(out[3 * (16 * k + m) + x], (a[3 * m + x] * (b[3 * (2 * k) + x] + 63)) >> 7) << k << " " << m;
  // B component 0 roughly halves A's: 63 * 63 / 128 = 31.
  EXPECT_EQ(out[0], 31);
  // n = 4: entries are shared and the later (k, m) of the loop wins: entry 10 is m = 10, k = 0.
  build_shade_palette(a.data(), b.data(), out.data(), 4, 1);
  // The pairs (k, m) = (0, 10), (1, 6) and (2, 2) all land on entry 10 and would give 30, 21 and
  // 12 here, so the check tells which write came last: 40 * 96 >> 7 = 30.
  EXPECT_EQ(out[3 * 10 + 1], (a[3 * 10 + 1] * (b[1] + 63)) >> 7);
}

TEST(GridPalettes, BlendMovesAPercentOfTheWayTowardListB) {
  const auto a = colour_list(3, 10, 20), b = colour_list(40, 1, 60);
  std::vector<std::uint8_t> out(768, 0xEE);
  // 0xEE cannot come from components of at most 63, so any write would show. A caller wanting
  // plain A or plain B at these two ends has to copy it itself.
  build_blend_palette(a.data(), b.data(), out.data(), 16, 1, 0);
  build_blend_palette(a.data(), b.data(), out.data(), 16, 1, 100);
  for (std::uint8_t v : out) ASSERT_EQ(v, 0xEE) << "percent 0 and 100 leave the output untouched";
  build_blend_palette(a.data(), b.data(), out.data(), 16, 1, 50);
  for (int k = 0; k < 16; ++k)
    for (int m = 0; m < 16; ++m)
      for (int x = 0; x < 3; ++x) ASSERT_EQ(out[3 * (16 * k + m) + x], (a[3 * m + x] + b[3 * k + x]) / 2);
  build_blend_palette(a.data(), b.data(), out.data(), 16, 1, 25);
  // Row 2, column 1, first component: A gives 4 and B gives 42, so (4 * 75 + 42 * 25) / 100 = 13
  // after truncation.
  EXPECT_EQ(out[3 * (16 * 2 + 1)], (a[3] * 75 + b[6] * 25) / 100);
}

TEST(GridPalettes, RowsAboveSixteenWouldPassEntry255AndAreRefused) {
  const auto a = colour_list(1, 2, 3), b = colour_list(4, 5, 6);
  std::vector<std::uint8_t> out(768 + 3 * 256, 0xEE);  // room for what an unchecked n = 32 writes
  // With n = 16 the last entry is 16 * 15 + 15 = 255, the end of the palette; with 17, row 15
  // would already start there.
  build_shade_palette(a.data(), b.data(), out.data(), 17, 1);
  build_blend_palette(a.data(), b.data(), out.data(), 32, 1, 50);
  // A negative stride would read before the start of list B from row 1 on.
  build_shade_palette(a.data(), b.data(), out.data(), 16, -1);
  for (std::uint8_t v : out) ASSERT_EQ(v, 0xEE);
}

TEST(Prescale, TexelsBecomeTheFirstEntryOfTheirGroup) {
  std::uint8_t* block = make_block([](std::size_t i) { return i; });
  prescale_texture(block, 16, 0);
  EXPECT_EQ(texture_texels(block)[0x37], 0x37) << "divisor 0 does nothing";
  // Here a texel becomes (t / 16) << 4, which clears its low four bits: 0x37 becomes 0x30.
  prescale_texture(block, 16, 16);
  for (std::size_t i = 0; i < TEXTURE_BYTES; ++i) ASSERT_EQ(texture_texels(block)[i], (i & 0xFF) & 0xF0);
  std::free(block);
  // Prescaling rewrites the texels in place, so the next case needs a new block.
  block = make_block([](std::size_t i) { return i; });
  prescale_texture(block, 5, 32);  // n -> 8, shift 3: 200 / 32 = 6 -> 48
  EXPECT_EQ(texture_texels(block)[200], 48);
  std::free(block);
}

class ShadeTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The overlay count and texture are globals shared by the tests. The 0x55 fill tells bytes
    // that were written from bytes left alone.
    overlay_count = 0;
    std::memset(overlay_texture, 0x55, sizeof overlay_texture);
    palette.assign(768, 0);
    // A grey ramp repeated every 64 entries: the expected brightness is simply twice the grey
    // level.
    for (int e = 0; e < 256; ++e)
      palette[3 * e] = palette[3 * e + 1] = palette[3 * e + 2] = static_cast<std::uint8_t>(e % 64);
  }
  // Runs even when an ASSERT ends the test early, so a leftover count does not reach the next
  // test.
  void TearDown() override { overlay_count = 0; }
  std::vector<std::uint8_t> palette;
};

TEST_F(ShadeTexture, BrightnessPrescaledTextureAndOverlayTexture) {
  shade_source record;
  record.texture = make_block([](std::size_t i) { return i % 64; });
  // Each row holds one value, its row number ^ 0x5A, so a copy landing on the wrong row shows; row
  // 3 holds 0x59.
  record.second_texture = make_block([](std::size_t i) { return (i / 256) ^ 0x5A; });
  std::uint8_t* brightness = make_shade_texture(&record, palette.data(), 16, 4);
  ASSERT_NE(brightness, nullptr);
  EXPECT_EQ(record.brightness, brightness);
  const std::uint8_t* b = texture_texels(brightness);
  EXPECT_EQ(b[63], 126) << "entry (63, 63, 63)";
  EXPECT_EQ(b[10], 20);
  // The texel is now 240, whose palette grey is 48. Brightness taken after prescaling would have
  // been 96, not the 126 checked above.
  EXPECT_EQ(texture_texels(record.texture)[63], (63 / 4) << 4) << "prescaled after the brightness was taken";
  // The margins before and after the copied texture must be cleared; the 0x55 fill would show
  // through otherwise.
  for (std::int32_t i = 0; i < OVERLAY_TEXTURE_ORIGIN; ++i) {
    ASSERT_EQ(overlay_texture[i], 0);
    ASSERT_EQ(overlay_texture[OVERLAY_TEXTURE_BYTES - 1 - i], 0);
  }
  EXPECT_EQ(overlay_texture[OVERLAY_TEXTURE_ORIGIN + 3 * 256 + 9], 3 ^ 0x5A);
  EXPECT_EQ(overlay_count, 1);
  // Release resets only the record's brightness and the count; both source textures still belong
  // to the test, which frees them below.
  release_shade_texture(&record);
  EXPECT_EQ(record.brightness, nullptr);
  EXPECT_EQ(overlay_count, 0);
  std::free(record.texture);
  std::free(record.second_texture);
}

TEST_F(ShadeTexture, OverlayCountFollowsTheLiveShadeTextures) {
  std::uint8_t* texture_a = make_block([](std::size_t) { return 1; });
  std::uint8_t* texture_b = make_block([](std::size_t) { return 2; });
  shade_source first{texture_a, nullptr, nullptr}, second{texture_b, nullptr, nullptr};
  ASSERT_NE(make_shade_texture(&first, palette.data(), 16, 16), nullptr);
  EXPECT_EQ(overlay_texture[0], 0x55) << "without a second texture the overlay texture stays";
  ASSERT_NE(make_shade_texture(&second, palette.data(), 16, 16), nullptr);
  release_shade_texture(&first);
  EXPECT_EQ(overlay_count, 1) << "two made, one released";
  release_shade_texture(&first);
  EXPECT_EQ(overlay_count, 1) << "a second release of the same record is no user";
  // The first call already prescaled this texture in place (2 / 16 << 4 = 0), so the remake starts
  // from zeros, not from the original texels.
  ASSERT_NE(make_shade_texture(&second, palette.data(), 16, 16), nullptr);
  EXPECT_EQ(overlay_count, 1) << "remaking a record replaces its block";
  // A divisor of 0 makes the call fail: the record gets no block and is not counted, so the 1 is
  // still second's.
  EXPECT_EQ(make_shade_texture(&first, palette.data(), 16, 0), nullptr);
  EXPECT_EQ(first.brightness, nullptr);
  EXPECT_EQ(overlay_count, 1);
  release_shade_texture(&second);
  EXPECT_EQ(overlay_count, 0);
  // A release with no block left must not take the count below zero.
  release_shade_texture(&second);
  EXPECT_EQ(overlay_count, 0);
  std::free(texture_a);
  std::free(texture_b);
}

}  // namespace
