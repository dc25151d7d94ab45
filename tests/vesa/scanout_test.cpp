// What the CRT shows in each of the modes beyond 03h and 13h: frames converted into the mode's
// memory by the pixel format converters, scanned out and checked pixel by pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/hardware.h"
#include "machine/vesa.h"
#include "pc/machine.h"
#include "pc/vbe.h"
#include "video/convert.h"

namespace {

// The components are not masked, so each must be 0 to 255 or it spills into its neighbour;
// test_frame masks its sums for that reason. rgb(1, 2, 3) is 0x010203.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (r << 16) | (g << 8) | b; }
std::uint32_t red_of(std::uint32_t p) { return (p >> 16) & 0xFF; }
std::uint32_t green_of(std::uint32_t p) { return (p >> 8) & 0xFF; }
std::uint32_t blue_of(std::uint32_t p) { return p & 0xFF; }
// Scanned-out pixels carry 0xFF in the top byte while rgb leaves it zero, so expected colours pass
// through here before a whole-word comparison.
std::uint32_t shown(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return 0xFF000000u | rgb(r, g, b); }
// A 6-bit DAC colour as the monitor shows it.
std::uint32_t shown6(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return shown(pc::dac_to_8bit(static_cast<std::uint8_t>(r)), pc::dac_to_8bit(static_cast<std::uint8_t>(g)),
               pc::dac_to_8bit(static_cast<std::uint8_t>(b)));
}
// Repeats the top bits in the low ones so that both ends of the range are reached: 31 gives 248 |
// 7 = 255, and 12 gives 96 | 3 = 99.
std::uint32_t expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }
// The same for six bits: 63 gives 252 | 3 = 255, and 25 gives 100 | 1 = 101.
std::uint32_t expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }

// A frame where every pixel differs from its neighbours in every component, so swapped channels,
// shifted rows and wrong strides all show.
std::vector<std::uint32_t> test_frame(int width, int height) {
  std::vector<std::uint32_t> f(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      f[static_cast<std::size_t>(y) * width + x] = rgb((x * 7 + y) & 0xFF, (x * 3 + y * 5) & 0xFF, (x + y * 11) & 0xFF);
  return f;
}

// GoogleTest builds a new fixture for each test, so no mode or video memory carries over. Calls
// such as vbe_open_lfb take no machine, hence make_current in the constructor, before a test body
// runs.
struct ScanoutTest : testing::Test {
  pc::Machine machine;
  pc::Frame frame;
  ScanoutTest() { machine.make_current(); }
  // Renders at once, without advancing the emulated clock. at() reads the last frame rendered, so
  // a write to video memory shows only after another scan.
  void scan() { machine.vga().render(frame); }
  // Nothing checks the bounds, and the scanned width is the stride: an x past the width reads from
  // the following row. Several tests therefore assert the frame's size before their loops.
  std::uint32_t at(int x, int y) const { return frame.pixels[static_cast<std::size_t>(y) * frame.width + x]; }
};

// What each depth shows of a source pixel converted by its kind.
std::uint32_t expected_direct(int bits, std::uint32_t p) {
  const std::uint32_t r = red_of(p), g = green_of(p), b = blue_of(p);
  switch (bits) {
    case 8: {  // through the 3-3-2 colour cube
      // Three bits of red, three of green, two of blue. For r = 200, g = 100, b = 50 this is 192 |
      // 12 | 0 = 204, which the next line takes apart as red 6, green 3, blue 0 and scales to the
      // DAC levels 54, 27, 0.
      const std::uint32_t i = (r & 0xE0) | ((g >> 5) << 2) | (b >> 6);
      return shown6((i / 32) * 63 / 7, ((i / 4) % 8) * 63 / 7, (i % 4) * 63 / 3);
    }
    case 15: return shown(expand5(r >> 3), expand5(g >> 3), expand5(b >> 3));
    // Green keeps one bit more than at 15 bits, so a source green of 100 shows as 101 here and as
    // 99 there.
    case 16: return shown(expand5(r >> 3), expand6(g >> 2), expand5(b >> 3));
    default: return shown(r, g, b);
  }
}

// The depths here must stay paired with the cases of expected_direct; a depth without a case of
// its own falls through to OUT_32.
std::uint32_t kind_for_depth(int bits) {
  switch (bits) {
    case 8: return OUT_RGB332;
    case 15: return OUT_15;
    case 16: return OUT_16;
    case 24: return OUT_24;
    default: return OUT_32;
  }
}

TEST_F(ScanoutTest, EveryLinearModeShowsItsConvertedFrame) {
  for (const int width : {320, 640})
    for (const int bits : {8, 15, 16, 24, 32}) {
      SCOPED_TRACE(testing::Message() << width << " " << bits);
      const int height = width == 320 ? 200 : 480;
      const std::uint32_t lfb = vbe_open_lfb(width, height, bits);
      ASSERT_NE(lfb, 0u);
      // The kind has to be selected before converting, because convert_frame takes only a
      // destination, a source and a pixel count.
      ASSERT_EQ(select_output(kind_for_depth(bits)), 1);
      const std::vector<std::uint32_t> src = test_frame(width, height);
      // One call converts the whole frame as a single run, so the picture comes out straight only
      // if the mode's lines follow each other without padding.
      convert_frame(linear_to_pointer(lfb), src.data(), static_cast<std::uint32_t>(src.size()));
      scan();
      ASSERT_EQ(frame.width, width);
      ASSERT_EQ(frame.height, height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(at(x, y), expected_direct(bits, src[static_cast<std::size_t>(y) * width + x])) << x << "," << y;
      unmap_physical(lfb);
    }
}

TEST_F(ScanoutTest, WideKindsDoubleEachPixelAcrossA640Line) {
  struct Case {
    std::uint32_t kind;
    int bits;
  };
  for (const Case c : {Case{OUT_15_WIDE, 15}, Case{OUT_16_WIDE, 16}, Case{OUT_32_WIDE, 32}}) {
    SCOPED_TRACE(c.kind);
    const std::uint32_t lfb = vbe_open_lfb(640, 480, c.bits);
    ASSERT_NE(lfb, 0u);
    select_output(c.kind);
    const std::vector<std::uint32_t> src = test_frame(320, 200);
    // Each line starts at the mode's own stride, and its 320 source pixels fill all 640 on screen.
    // Screen pixels 0 and 1 both show source pixel 0, hence x / 2 in the check below.
    for (int y = 0; y < 200; ++y) convert_frame(linear_to_pointer(lfb + y * vbe_bytes_per_line()), &src[y * 320], 320);
    scan();
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 640; ++x) ASSERT_EQ(at(x, y), expected_direct(c.bits, src[y * 320 + x / 2])) << x << "," << y;
    // Row 200 is the first one not written: it must be black, which also catches a last line that
    // ran too far.
    EXPECT_EQ(at(0, 200), shown(0, 0, 0));
  }
}

TEST_F(ScanoutTest, BankedModeShowsWhatWasWrittenThroughTheWindow) {
  ASSERT_EQ(vbe_set_mode(vbe_find_mode(640, 480, 16, 0), 0), VBE_OK);
  select_output(OUT_16);
  const std::vector<std::uint32_t> src = test_frame(640, 480);
  std::vector<std::uint8_t> converted(640 * 480 * 2);
  // The frame is converted into ordinary memory first, because its 614400 bytes do not fit the 64
  // KB window and have to be copied bank by bank.
  convert_frame(converted.data(), src.data(), 640 * 480);
  std::uint8_t* window = vga_screen_memory();
  for (std::uint32_t bank = 0; bank * 0x10000 < converted.size(); ++bank) {
    ASSERT_EQ(vbe_set_window(0, bank), VBE_OK);
    // Nine full banks take 589824 bytes, so the tenth copy, bank 9, is cut to the remaining 24576;
    // a full copy would read past the end of the buffer.
    const std::size_t n = std::min<std::size_t>(0x10000, converted.size() - bank * 0x10000);
    std::memcpy(window, converted.data() + bank * 0x10000, n);
  }
  // The last bank's bytes are still only in the window: the scan-out takes them too.
  scan();
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(at(x, y), expected_direct(16, src[y * 640 + x])) << x << "," << y;
  // Back at bank 0, the window shows that bank again.
  ASSERT_EQ(vbe_set_window(0, 0), VBE_OK);
  // The window's address never changed while ten banks passed through it, so a match here proves
  // that bank 0 was kept when the window moved on.
  EXPECT_EQ(std::memcmp(window, converted.data(), 0x10000), 0);
}

TEST_F(ScanoutTest, DisplayStartPicksTheFirstLineAndPixel) {
  const std::uint32_t lfb = vbe_open_lfb(320, 200, 8);
  std::uint8_t* vram = linear_to_pointer(lfb);
  for (int line = 0; line < 400; ++line) std::memset(vram + 320 * line, line & 0xFF, 320);
  // This one pixel marks the column: a start of (5, 7) must begin at byte 320 * 7 + 5 = 2245, and
  // the pixel after it has the line's own 7 again.
  vram[320 * 7 + 5] = 200;
  ASSERT_EQ(vbe_set_display_start(5, 7, 0), VBE_OK);
  scan();
  const pc::Palette& dac = machine.vga().dac();
  // Looking the colour up in the live DAC keeps the test independent of the palette the mode
  // loads.
  auto colour = [&](int i) { return shown6(dac[i][0], dac[i][1], dac[i][2]); };
  EXPECT_EQ(at(0, 0), colour(200));
  EXPECT_EQ(at(1, 0), colour(7));
  EXPECT_EQ(at(0, 1), colour(8));
  EXPECT_EQ(at(0, 199), colour(206));
}

TEST_F(ScanoutTest, UnchainedModeShowsRedRowsAboveGreenBlueRows) {
  set_unchained_256_mode();
  ASSERT_TRUE(machine.vga().unchained());
  ASSERT_EQ(select_output(OUT_SPLIT_ROWS), 1);
  const std::vector<std::uint32_t> src = test_frame(320, 200);
  // Each source row becomes two screen rows, red first, and a screen row takes 80 bytes in each
  // plane. Source row 3 therefore has its reds at plane offset 160 * 3 = 480, which the next check
  // reads.
  convert_frame(vga_screen_memory(), src.data(), 320 * 200);
  // Plane p holds the pixels 4x + p.
  for (int p = 0; p < 4; ++p)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(machine.vga().plane(p)[160 * 3 + x], red_of(src[3 * 320 + 4 * x + p]) / 4);
  scan();
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 400);
  for (int r = 0; r < 200; ++r)
    for (int x = 0; x < 320; ++x) {
      const std::uint32_t p = src[r * 320 + x];
      ASSERT_EQ(at(x, 2 * r), shown6(red_of(p) / 4, 0, 0)) << x << "," << r;
      // Blue's top three bits and green's top four share one index. Green 100 and blue 200 give 16
      // * 6 + 6 = 102, shown as DAC green 6 * 63 / 15 = 25 and DAC blue 6 * 63 / 7 = 54.
      const std::uint32_t j = 16 * (blue_of(p) / 32) + green_of(p) / 16;
      ASSERT_EQ(at(x, 2 * r + 1), shown6(0, (j % 16) * 63 / 15, (j / 16) * 63 / 7)) << x << "," << r;
    }
}

TEST_F(ScanoutTest, UnchainedMapMaskSelectsThePlanesAWriteReaches) {
  set_unchained_256_mode();
  std::uint8_t* window = vga_screen_memory();
  // Index 2 selects the map mask and stays selected, so the later writes to 0x3C5 all change the
  // mask without naming it again.
  pc::outb(0x3C4, 2);
  pc::outb(0x3C5, 0x0F);
  std::memset(window, 9, 80);  // all four planes: pixels 0-319 of row 0
  pc::outb(0x3C5, 0x04);
  window[0] = 40;  // plane 2 only: pixel 2
  pc::outb(0x3C5, 0x0A);
  window[1] = 41;  // planes 1 and 3: pixels 5 and 7
  scan();
  const pc::Palette& dac = machine.vga().dac();
  auto colour = [&](int i) { return shown6(dac[i][0], dac[i][1], dac[i][2]); };
  // Byte n of plane p is pixel 4n + p: window[0] in plane 2 changes pixel 2, and window[1] in
  // planes 1 and 3 changes pixels 5 and 7. The others keep the 9 of the fill.
  const int expected[8] = {9, 9, 40, 9, 9, 41, 9, 41};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(at(x, 0), colour(expected[x])) << x;
  EXPECT_EQ(at(319, 0), colour(9));
  EXPECT_EQ(at(0, 1), colour(0));
  // Reading through the window shows the plane of the mask's lowest plane.
  pc::outb(0x3C5, 0x04);
  // Plane 2 holds 40 in byte 0. Its byte 1 still has the fill's 9, because the 41 went to planes 1
  // and 3 only.
  EXPECT_EQ(window[0], 40);
  EXPECT_EQ(window[1], 9);
}

TEST_F(ScanoutTest, CgaModeShowsBlackCyanMagentaWhiteFromTwoBanks) {
  set_cga_mode();
  EXPECT_EQ(machine.memory()[0x44A], 40);
  ASSERT_EQ(select_output(OUT_CGA), 1);
  std::vector<std::uint32_t> src(320 * 200, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      src[y * 320 + x] = ((x + y) % 3 == 0) ? 0 : ((x + y) % 3 == 1) ? rgb(128, 128, 128) : rgb(255, 255, 255);
  convert_frame(machine.memory() + 0xB8000, src.data(), 320 * 200);
  scan();
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 200);
  // The order follows the source pattern: black, mid grey, white. Grey comes out as cyan, and no
  // source pixel here gives magenta, so that colour is tested by writing a byte directly.
  const std::uint32_t colours[3] = {shown6(0, 0, 0), shown6(21, 63, 63), shown6(63, 63, 63)};
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(at(x, y), colours[(x + y) % 3]) << x << "," << y;
  // Colour 2 shows magenta.
  machine.memory()[0xB8000] = 0x80;
  scan();
  // The leftmost pixel is in the top two bits of the byte: 0x80 is binary 10 00 00 00, colour 2
  // followed by three pixels of colour 0.
  EXPECT_EQ(at(0, 0), shown6(63, 21, 63));
}

TEST_F(ScanoutTest, Text80x50ShowsOneCellPerFourByFourBlock) {
  std::array<std::uint8_t, 256 * 16> font{};
  for (int y = 0; y < 16; ++y) {
    font[0xDB * 16 + y] = 0xFF;                   // full block
    font[0xB1 * 16 + y] = (y % 2) ? 0xAA : 0x55;  // medium shade
    font[0x41 * 16 + y] = y == 3 ? 0x81 : 0;      // a single odd row
  }
  machine.vga().load_font(font);
  set_text_80x50_mode();
  EXPECT_EQ(machine.vga().text_rows(), 50);
  EXPECT_EQ(machine.memory()[0x484], 49);
  ASSERT_EQ(select_output(OUT_TEXT), 1);
  std::vector<std::uint32_t> src(320 * 200, 0);
  // A band is four source rows, 4 * 320 = 1280 pixels, and a cell is four pixels wide. Only the
  // top left pixel of the block is set, yet the whole cell is expected white.
  for (int band = 0; band < 50; ++band) src[band * 1280 + 4 * band] = rgb(255, 255, 255);  // white on the diagonal
  src[49 * 1280 + 4 * 10] = rgb(255, 0, 0);
  convert_frame(machine.memory() + 0xB8000, src.data(), 320 * 200);
  // Cells are two bytes, character then attribute. These are written after convert_frame, which
  // would otherwise overwrite them, and at column 70, away from the diagonal.
  machine.memory()[0xB8000 + 2 * 80 * 3 + 2 * 70] = 0xB1;  // a shade cell, white on black
  machine.memory()[0xB8000 + 2 * 80 * 3 + 2 * 70 + 1] = 0x0F;
  machine.memory()[0xB8000 + 2 * 80 * 4 + 2 * 70] = 0x41;
  machine.memory()[0xB8000 + 2 * 80 * 4 + 2 * 70 + 1] = 0x0F;
  scan();
  ASSERT_EQ(frame.width, 720);
  ASSERT_EQ(frame.height, 400);
  const std::uint32_t white = shown6(63, 63, 63), black = shown6(0, 0, 0), red = shown6(42, 0, 0);
  for (int band = 0; band < 50; ++band)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) {
        ASSERT_EQ(at(9 * band + x, 8 * band + y), white) << band;               // full block, 9th column too
        ASSERT_EQ(at(9 * ((band + 1) % 80) + x, 8 * band + y), black) << band;  // space on black
      }
  EXPECT_EQ(at(9 * 10, 8 * 49), red);  // space on red
  // The shade keeps half its dots in every row; a thin stroke on an odd row survives.
  for (int y = 0; y < 8; ++y) {
    int lit = 0;
    for (int x = 0; x < 8; ++x) lit += at(9 * 70 + x, 8 * 3 + y) == white;
    EXPECT_EQ(lit, 4) << y;
  }
  // Two font rows share one screen row in the 8-row cells, so the stroke on glyph row 3 lands on
  // screen row 3 / 2 = 1 and row 2 stays black.
  EXPECT_EQ(at(9 * 70, 8 * 4 + 1), white);
  EXPECT_EQ(at(9 * 70 + 7, 8 * 4 + 1), white);
  EXPECT_EQ(at(9 * 70, 8 * 4 + 2), black);
  // Back to mode 03h: 25 rows of 16-row glyphs.
  set_video_mode(0x03);
  EXPECT_EQ(machine.vga().text_rows(), 25);
}

// The host receives each mode's image at its own size.
TEST(Scanout, HostFramesHaveEachModesSize) {
  struct SizeHost : pc::HostSink {
    int width = 0, height = 0;
    void scanout(const pc::Frame& f) override {
      width = f.width;
      height = f.height;
    }
  } host;
  // Declared after the host it reports to, so it is destroyed first and never holds a pointer to a
  // dead host.
  pc::Machine m;
  m.make_current();
  m.set_host(&host);
  struct Case {
    void (*set)();
    int width, height;
  };
  // Neighbouring cases differ in size, so a size left over from the case before cannot pass; keep
  // that when adding one.
  const Case cases[] = {
      {[] { vbe_open_lfb(640, 480, 16); }, 640, 480},
      {[] { vbe_set_mode(vbe_find_mode(320, 200, 24, 0), 0); }, 320, 200},
      {set_unchained_256_mode, 320, 400},
      {set_cga_mode, 320, 200},
      {set_text_80x50_mode, 720, 400},
      {[] { set_video_mode(0x13); }, 320, 200},
  };
  for (const Case& c : cases) {
    c.set();
    // The host gets its frames as emulated time passes, so the machine has to run on after the
    // mode is set before the sizes are read.
    m.advance(30 * pc::PS_PER_MS);
    EXPECT_EQ(host.width, c.width);
    EXPECT_EQ(host.height, c.height);
  }
}

}  // namespace
