// The pixel format converters: selection (palette, table, routine), each kind's output bytes,
// the count limits, and the true-colour helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "pc/machine.h"
#include "video/convert.h"

namespace {

// Nothing is masked here, so a component above 255 would spill into its neighbour; callers with
// computed values reduce them modulo 256 first.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (r << 16) | (g << 8) | b; }
constexpr std::uint32_t WHITE = rgb(255, 255, 255);
// The buffer's fill value. A converter whose last output byte happened to be 0xA5 would look one
// byte shorter to bytes_written, so test pixels must not end in it.
constexpr std::uint8_t UNTOUCHED = 0xA5;

struct ConvertTest : testing::Test {
  pc::Machine machine;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(0x10000, UNTOUCHED);
  // The converters take no machine argument, so this one must be current for their palette and
  // port writes to show up in dac() and the trace.
  ConvertTest() { machine.make_current(); }
  const pc::Palette& dac() { return machine.vga().dac(); }
  std::uint16_t word_at(std::size_t i) const { return static_cast<std::uint16_t>(out[i] | (out[i + 1] << 8)); }
  std::uint32_t dword_at(std::size_t i) const { return word_at(i) | (std::uint32_t{word_at(i + 2)} << 16); }
  // Scans back from the end, so the result is one past the last changed byte: untouched gaps
  // before it are counted too.
  std::size_t bytes_written() const {
    std::size_t n = out.size();
    while (n > 0 && out[n - 1] == UNTOUCHED) --n;
    return n;
  }
};

TEST_F(ConvertTest, Rgb332PacksRedGreenBlueAndProgramsTheColourCube) {
  ASSERT_EQ(select_output(OUT_RGB332), 1);
  const std::uint32_t src[6] = {WHITE,          rgb(255, 0, 0),        rgb(0, 255, 0),
                                rgb(0, 0, 255), rgb(0x60, 0x9F, 0x7F), rgb(1, 2, 3)};
  convert_frame(out.data(), src, 6);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xE0);
  EXPECT_EQ(out[2], 0x1C);
  EXPECT_EQ(out[3], 0x03);
  EXPECT_EQ(out[4], 0x60 | (4 << 2) | 1);  // top bits: red 011, green 100, blue 01
  EXPECT_EQ(out[5], 0x00);
  EXPECT_EQ(dac()[0xFF], (std::array<std::uint8_t, 3>{63, 63, 63}));
  EXPECT_EQ(dac()[0xE0], (std::array<std::uint8_t, 3>{63, 0, 0}));
  // 0x49 is 010 010 01 in binary. Three-bit levels scale by 63 / 7, so 2 gives 18; the two-bit
  // blue level scales by 63 / 3, so 1 gives 21.
  EXPECT_EQ(dac()[0x49], (std::array<std::uint8_t, 3>{18, 18, 21}));  // levels 2, 2, 1
}

TEST_F(ConvertTest, Rgb332LeavesAnOddLastPixelOut) {
  select_output(OUT_RGB332);
  const std::uint32_t src[3] = {WHITE, WHITE, WHITE};
  convert_frame(out.data(), src, 3);
  EXPECT_EQ(bytes_written(), 2u);
}

TEST_F(ConvertTest, GreyIsTheComponentSumOver8OnA96EntryRamp) {
  // A copy, not a reference: dac() returns the live palette, which select_output is about to
  // change.
  pc::Palette before = dac();
  ASSERT_EQ(select_output(OUT_GREY), 1);
  // The sums are 765, 24 and 60; divided by 8 and truncated they give 95, 3 and 7.
  const std::uint32_t src[3] = {WHITE, rgb(8, 8, 8), rgb(10, 20, 30)};
  convert_frame(out.data(), src, 3);
  EXPECT_EQ(out[0], 95);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 7);
  EXPECT_EQ(dac()[95], (std::array<std::uint8_t, 3>{63, 63, 63}));
  EXPECT_EQ(dac()[48], (std::array<std::uint8_t, 3>{31, 31, 31}));
  EXPECT_EQ(dac()[96], before[96]);  // entries past the ramp are not written
  EXPECT_EQ(dac()[255], before[255]);
}

TEST_F(ConvertTest, SplitRowsWritesEachPlaneThroughTheMapMask) {
  ASSERT_EQ(select_output(OUT_SPLIT_ROWS), 1);
  std::vector<std::uint32_t> src(640);
  for (std::uint32_t x = 0; x < 640; ++x) src[x] = rgb(x % 256, (x * 3) % 256, (x * 7) % 256);
  // Tracing starts after the selection, so the palette programming stays out of the five writes
  // counted below.
  machine.ports().start_trace(machine.now_ptr());
  convert_frame(out.data(), src.data(), 640);
  const auto& trace = machine.ports().trace();
  // One index write serves the whole conversion, followed by one mask per plane; both rows are
  // written under the same mask.
  ASSERT_EQ(trace.size(), 5u);
  EXPECT_EQ(trace[0].port, 0x3C4);
  EXPECT_EQ(trace[0].value, 2);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(trace[1 + p].port, 0x3C5);
    EXPECT_EQ(trace[1 + p].value, 1 << p);
  }
  // What remains in the buffer is the last plane's (3): pixels 4x + 3 of each row.
  for (std::uint32_t r = 0; r < 2; ++r)
    for (std::uint32_t x = 0; x < 80; ++x) {
      const std::uint32_t p = src[320 * r + 4 * x + 3];
      const std::uint32_t red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
      ASSERT_EQ(out[160 * r + x], red / 4);
      // Each row takes 160 bytes: 80 of red, then 80 of blue and green combined. For x = 79 in row
      // 0 the pixel is 319, with red 63, green 189 and blue 185, so out[79] is 15 and out[159] is
      // 128 + 16 * 5 + 11 = 219.
      ASSERT_EQ(out[160 * r + 80 + x], 128 + 16 * (blue / 32) + green / 16);
    }
  EXPECT_EQ(bytes_written(), 320u);
  EXPECT_EQ(dac()[63], (std::array<std::uint8_t, 3>{63, 0, 0}));
  EXPECT_EQ(dac()[128 + 16 * 7 + 15], (std::array<std::uint8_t, 3>{0, 63, 63}));
  // Green has 16 levels and blue 8, so green 5 becomes 5 * 63 / 15 = 21 and blue 3 becomes 3 * 63
  // / 7 = 27.
  EXPECT_EQ(dac()[128 + 16 * 3 + 5], (std::array<std::uint8_t, 3>{0, 21, 27}));
}

TEST_F(ConvertTest, CgaColoursAndTheTwoBanks) {
  ASSERT_EQ(select_output(OUT_CGA), 1);
  // Colour 2 is never produced; the boundaries of the sum.
  for (std::uint32_t s = 0; s < 768; ++s) ASSERT_NE(convert_lut[s], 2) << s;
  // The table is indexed by red + green + blue, at most 765. Sums up to 192 give colour 0, 193 to
  // 578 give 1, and 579 upwards give 3.
  EXPECT_EQ(convert_lut[192], 0);
  EXPECT_EQ(convert_lut[193], 1);
  EXPECT_EQ(convert_lut[578], 1);
  EXPECT_EQ(convert_lut[579], 3);

  std::vector<std::uint32_t> src(640, 0);
  src[0] = 0;                   // black: 0
  src[1] = rgb(128, 128, 128);  // sum 384: 1
  src[2] = WHITE;               // 3
  src[3] = WHITE;
  src[320 + 4] = WHITE;  // odd row, second byte, first pixel
  convert_frame(out.data(), src.data(), 640);
  // Four pixels share a byte, two bits each, with the leftmost pixel in the top bits.
  EXPECT_EQ(out[0], 0b00'01'11'11);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[0x2000], 0);
  EXPECT_EQ(out[0x2001], 0b11'00'00'00);
  EXPECT_EQ(out[80], UNTOUCHED);  // one pair of rows fills 80 bytes in each bank
  EXPECT_EQ(out[0x2000 + 80], UNTOUCHED);
}

TEST(TextColourMatch, CellsOfTheWorkedExamples) {
  struct Case {
    int r, g, b;
    // Attribute in the high byte, character in the low one. 0x4020 is a space on a red background,
    // and 0x78B2 a dense shade of dark grey on light grey.
    std::uint16_t cell;
  };
  for (const Case c :
       {Case{0, 0, 0, 0x0020}, Case{63, 63, 63, 0x0FDB}, Case{63, 0, 0, 0x4020}, Case{27, 27, 27, 0x78B2}})
    EXPECT_EQ(text_colour_match(c.r, c.g, c.b), c.cell) << c.r << "," << c.g << "," << c.b;
}

TEST_F(ConvertTest, TextTakesTheFirstPixelOfEach4x4Block) {
  ASSERT_EQ(select_output(OUT_TEXT), 1);
  // A band is four rows of 320 pixels, 1280 in all, and yields 80 cells or 160 bytes.
  std::vector<std::uint32_t> src(2 * 1280, 0);
  src[4] = WHITE;                       // band 0, cell 1
  src[5] = rgb(255, 0, 0);              // not looked at
  src[320 + 8] = WHITE;                 // row 1 of band 0: not looked at
  src[1280 + 4 * 79] = rgb(255, 0, 0);  // band 1, cell 79: red level 7 = 63
  convert_frame(out.data(), src.data(), 2 * 1280);
  EXPECT_EQ(word_at(0), 0x0020);
  EXPECT_EQ(word_at(2), 0x0FDB);
  EXPECT_EQ(word_at(4), 0x0020);
  EXPECT_EQ(word_at(2 * (80 + 79)), text_colour_match(63, 0, 0));
  EXPECT_EQ(bytes_written(), 2u * 160);
}

TEST_F(ConvertTest, HiColourAndTrueColourKinds) {
  // The second pixel tells the 15-bit and 16-bit kinds apart: green 0x04 is lost in five bits,
  // giving 0x7C01, but is 1 in six bits, giving 0xF821.
  const std::uint32_t src[4] = {WHITE, rgb(0xF8, 0x04, 0x08), rgb(0x12, 0x34, 0x56), rgb(0, 0xFC, 0)};
  struct Case {
    std::uint32_t kind;
    int (*entry)();
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {OUT_15, select_output_15, {0xFF, 0x7F, 0x01, 0x7C, 0xCA, 0x08, 0xE0, 0x03}},
      {OUT_15_WIDE,
       select_output_15_wide,
       {0xFF, 0x7F, 0xFF, 0x7F, 0x01, 0x7C, 0x01, 0x7C, 0xCA, 0x08, 0xCA, 0x08, 0xE0, 0x03, 0xE0, 0x03}},
      {OUT_16, select_output_16, {0xFF, 0xFF, 0x21, 0xF8, 0xAA, 0x11, 0xE0, 0x07}},
      {OUT_16_WIDE,
       select_output_16_wide,
       {0xFF, 0xFF, 0xFF, 0xFF, 0x21, 0xF8, 0x21, 0xF8, 0xAA, 0x11, 0xAA, 0x11, 0xE0, 0x07, 0xE0, 0x07}},
      {OUT_24, select_output_24, {0xFF, 0xFF, 0xFF, 0x08, 0x04, 0xF8, 0x56, 0x34, 0x12, 0x00, 0xFC, 0x00}},
      {OUT_32, select_output_32, {0xFF, 0xFF, 0xFF, 0, 0x08, 0x04, 0xF8, 0, 0x56, 0x34, 0x12, 0, 0, 0xFC, 0, 0}},
      {OUT_32_WIDE, select_output_32_wide, {0xFF, 0xFF, 0xFF, 0,    0xFF, 0xFF, 0xFF, 0,    0x08, 0x04, 0xF8,
                                            0,    0x08, 0x04, 0xF8, 0,    0x56, 0x34, 0x12, 0,    0x56, 0x34,
                                            0x12, 0,    0,    0xFC, 0,    0,    0,    0xFC, 0,    0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (int via_entry = 0; via_entry < 2; ++via_entry) {
      std::fill(out.begin(), out.end(), UNTOUCHED);
      // Selecting another kind first ensures that each pass proves its own selection, not one left
      // over from the pass before.
      select_output(OUT_GREY);
      ASSERT_EQ(via_entry ? c.entry() : select_output(c.kind), 1);
      convert_frame(out.data(), src, 4);
      // The length must match before the contents are compared; it also catches output running
      // past the expected bytes.
      ASSERT_EQ(bytes_written(), c.bytes.size());
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), out.begin()));
    }
  }
}

TEST_F(ConvertTest, CountsBelowAKindsUnitDoNothing) {
  // White pixels lie beyond every count used, so a routine that rounded its count up would leave
  // visible output.
  std::vector<std::uint32_t> src(2560, WHITE);
  struct Case {
    std::uint32_t kind;
    std::uint32_t too_few;
  };
  for (const Case c : {Case{OUT_RGB332, 1}, Case{OUT_RGB332, 0}, Case{OUT_GREY, 0}, Case{OUT_SPLIT_ROWS, 319},
                       Case{OUT_CGA, 639}, Case{OUT_TEXT, 1279}, Case{OUT_15, 0}, Case{OUT_15_WIDE, 0}, Case{OUT_16, 0},
                       Case{OUT_16_WIDE, 0}, Case{OUT_24, 3}, Case{OUT_24, 0}, Case{OUT_32, 0}, Case{OUT_32_WIDE, 0}}) {
    select_output(c.kind);
    std::fill(out.begin(), out.end(), UNTOUCHED);
    convert_frame(out.data(), src.data(), c.too_few);
    EXPECT_EQ(bytes_written(), 0u) << "kind " << c.kind << " count " << c.too_few;
  }
  // A partial row, pair or band beyond whole ones is left out, not read past the count.
  select_output(OUT_CGA);
  std::fill(out.begin(), out.end(), UNTOUCHED);
  convert_frame(out.data(), src.data(), 641);
  EXPECT_EQ(out[80], UNTOUCHED);
  EXPECT_EQ(out[0x2000 + 80], UNTOUCHED);
  select_output(OUT_24);
  std::fill(out.begin(), out.end(), UNTOUCHED);
  convert_frame(out.data(), src.data(), 7);
  // This kind works in groups of four pixels, so 7 pixels give one group of 4 * 3 = 12 bytes.
  EXPECT_EQ(bytes_written(), 12u);
}

TEST_F(ConvertTest, AnUnknownKindSelectsTheRoutineThatDoesNothing) {
  ASSERT_EQ(select_output(OUT_32), 1);
  EXPECT_EQ(select_output(12), 0);
  // A refused kind does not keep the OUT_32 routine selected above; it replaces it.
  EXPECT_EQ(output_converter, convert_nothing);
  const std::uint32_t src[4] = {WHITE, WHITE, WHITE, WHITE};
  convert_frame(out.data(), src, 4);
  EXPECT_EQ(bytes_written(), 0u);
  EXPECT_EQ(select_output(0xFFFFFFFF), 0);
}

TEST(FadeAndAdd, FadesTheFrameAddsTheAccumulationAndPassesNextOn) {
  build_fade_table();
  // The fade keeps three quarters, truncated: 255 * 3 / 4 = 191 and 3 * 3 / 4 = 2.
  EXPECT_EQ(fade_table[255], 191u);
  EXPECT_EQ(fade_table[3], 2u);
  std::uint32_t frame[3] = {rgb(100, 200, 255) | 0x7F000000u, rgb(0, 0, 255), 0};
  std::uint32_t accumulation[3] = {rgb(1, 2, 3), rgb(0, 0, 100), 5};
  const std::uint32_t next[3] = {7, 8, 9};
  // The old accumulation is added before next replaces it, which is why frame[2] ends as 5 and not
  // 9.
  fade_and_add(next, accumulation, frame, 3);
  EXPECT_EQ(frame[0], (rgb(75 + 1, 150 + 2, 191 + 3) | 0x7F000000u));  // byte 3 stays
  // The sum is 0x123: 0x23 stays in blue and the 1 moves up, because components are added without
  // clamping.
  EXPECT_EQ(frame[1], rgb(0, 1, (191 + 100) & 0xFF));                  // 291 carries into green
  EXPECT_EQ(frame[2], 5u);
  EXPECT_EQ(accumulation[0], 7u);
  EXPECT_EQ(accumulation[2], 9u);
  // With no next frame the accumulation is cleared instead of refilled.
  fade_and_add(nullptr, accumulation, frame, 3);
  EXPECT_EQ(accumulation[0], 0u);
  EXPECT_EQ(accumulation[1], 0u);
  EXPECT_EQ(accumulation[2], 0u);
}

TEST(PaletteToTruecolour, ShiftsSixBitOrCopiesEightBitPalettes) {
  std::uint8_t palette[768] = {};
  palette[3 * 1 + 0] = 63;
  palette[3 * 1 + 1] = 32;
  palette[3 * 1 + 2] = 1;
  palette[3 * 2 + 0] = 255;
  const std::uint8_t source[3] = {1, 2, 0};
  std::uint32_t out[3] = {};
  palette_to_truecolour(source, palette, out, 3, 0);
  EXPECT_EQ(out[0], rgb(252, 128, 4));
  // 255 shifted left by two is 0x3FC; only the low byte, 252, is kept, so nothing leaks into the
  // neighbouring component.
  EXPECT_EQ(out[1], rgb(252, 0, 0));  // an 8-bit value in a 6-bit palette stays within its byte
  EXPECT_EQ(out[2], 0u);
  palette_to_truecolour(source, palette, out, 3, 2);
  EXPECT_EQ(out[0], rgb(63, 32, 1));
  EXPECT_EQ(out[1], rgb(255, 0, 0));
  // Overwrites the previous result, so that a conversion with the refused shift could not go
  // unnoticed.
  out[0] = 0x12345678;
  palette_to_truecolour(source, palette, out, 3, 3);  // no such shift: nothing converted
  EXPECT_EQ(out[0], 0x12345678u);
}

}  // namespace
