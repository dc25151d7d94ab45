// The frame pipeline's two passes: the bump-mapping overlay on 8-bit frames and the feedback
// trail on 15-bit frames, alone and through present_frame on the virtual PC.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/hardware.h"
#include "machine/retrace_timer.h"
#include "pc/machine.h"
#include "video/display.h"
#include "video/overlay_layer.h"
#include "video/postprocess.h"

namespace {

constexpr std::uint32_t rgb15(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r * 1024 + g * 32 + b; }

// The engine's format and pass switches back at their start values around each test.
class PostTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    draw_buffer = nullptr;
    reset();
  }
  static void reset() {
    set_screen_format(320, 200, 8);
    overlay_count = 0;
    feedback_on = 0;
    background_image = nullptr;
    std::memset(overlay_uv, 0, sizeof overlay_uv);
    std::memset(overlay_light, 0, sizeof overlay_light);
    std::memset(overlay_height, 0, sizeof overlay_height);
    std::memset(overlay_texture, 0, sizeof overlay_texture);
  }
};

// ---- feedback -------------------------------------------------------------------------------

TEST_F(PostTest, FadeTableTakesThreeQuartersOfEachComponent) {
  build_fade15_table();
  EXPECT_EQ(fade15_table[0], 0u);
  EXPECT_EQ(fade15_table[rgb15(31, 31, 31)], rgb15(23, 23, 23));
  EXPECT_EQ(fade15_table[rgb15(7, 1, 2)], rgb15(5, 0, 1));
  EXPECT_EQ(fade15_table[rgb15(0, 4, 0)], rgb15(0, 3, 0));
  EXPECT_EQ(fade15_table[rgb15(3, 0, 31)], rgb15(2, 0, 23));
}

TEST_F(PostTest, SaturatingAddKeepsEveryComponentToItself) {
  // Against a component-by-component reference over a spread of pairs, extreme ones included.
  std::vector<std::uint32_t> samples = {
      0, 0x7FFF, rgb15(31, 0, 0), rgb15(0, 31, 0), rgb15(0, 0, 31), rgb15(16, 16, 16)};
  for (std::uint32_t c = 0; c < 32768; c += 331) samples.push_back(c);
  for (std::uint32_t a : samples)
    for (std::uint32_t b : samples) {
      std::uint32_t expected = 0;
      for (int shift : {0, 5, 10}) expected |= std::min(((a >> shift) & 31) + ((b >> shift) & 31), 31u) << shift;
      ASSERT_EQ(add_colour15_saturating(a, b), expected) << a << " + " << b;
    }
  EXPECT_EQ(add_colour15_saturating(0xFFFF8000u, 1), 1u);  // bits above the 15th are no colour
}

TEST_F(PostTest, ConstantFrameSettlesAtTheWorkedValues) {
  build_fade15_table();
  // Seven per component: 7, 12, 16, 19, ... settling at 25 (never more than four times 7).
  const std::vector<std::uint32_t> seven = {7, 12, 16, 19, 21, 22, 23, 24, 25, 25, 25};
  std::uint32_t accumulation = 0, draw = 0;
  for (std::uint32_t expected : seven) {
    draw = rgb15(7, 7, 7);
    accumulate_feedback(nullptr, &draw, &accumulation, 1);
    ASSERT_EQ(accumulation, rgb15(expected, expected, expected));
    EXPECT_EQ(draw, 0u);
  }
  // Above 7 a plain word sum would carry into the next component; each settles at 31 instead.
  accumulation = 0;
  for (int frame = 0; frame < 40; ++frame) {
    draw = rgb15(0, 20, 31);
    accumulate_feedback(nullptr, &draw, &accumulation, 1);
    ASSERT_EQ(accumulation >> 15, 0u);
    ASSERT_EQ(accumulation >> 10, 0u) << "no carry into red";
  }
  EXPECT_EQ(accumulation, rgb15(0, 31, 31));
}

TEST_F(PostTest, AccumulationRefillsTheDrawBufferAndMasksStrayBits) {
  build_fade15_table();
  std::vector<std::uint32_t> accumulation = {0xFFFFFFFFu, rgb15(4, 4, 4), 0};
  std::vector<std::uint32_t> draw = {0, rgb15(1, 2, 3), 0xFFFF0000u};
  const std::vector<std::uint32_t> source = {11, 12, 13};
  accumulate_feedback(source.data(), draw.data(), accumulation.data(), 3);
  EXPECT_EQ(accumulation[0], rgb15(23, 23, 23));  // looked up as 0x7FFF, inside the table
  EXPECT_EQ(accumulation[1], rgb15(4, 5, 6));
  EXPECT_EQ(accumulation[2], 0u);
  EXPECT_EQ(draw, source);
}

TEST_F(PostTest, FeedbackOnlyInTheFifteenBitFormat) {
  EXPECT_EQ(set_feedback(1), 1);
  EXPECT_EQ(feedback_on, 0);
  ASSERT_EQ(set_screen_format(320, 200, 15), 0);
  fade15_table[rgb15(4, 4, 4)] = 0;
  EXPECT_EQ(set_feedback(1), 0);
  EXPECT_EQ(feedback_on, 1);
  EXPECT_EQ(fade15_table[rgb15(4, 4, 4)], rgb15(3, 3, 3));  // built on the way
  set_screen_format(320, 200, 8);
  EXPECT_EQ(set_feedback(0), 0);  // off is always allowed
  EXPECT_EQ(feedback_on, 0);
}

// ---- overlay --------------------------------------------------------------------------------

// An 8-bit frame of w x h with the overlay layer set up by hand.
struct OverlayFrame {
  std::int32_t w, h;
  std::vector<std::uint8_t> pixels;
  OverlayFrame(std::int32_t width, std::int32_t height, std::uint8_t fill)
      : w(width), h(height), pixels(static_cast<std::size_t>(width) * height, fill) {
    set_screen_format(w, h, 8);
    draw_buffer = pixels.data();
  }
  std::size_t at(std::int32_t x, std::int32_t y) const { return static_cast<std::size_t>(y) * w + x; }
};

TEST_F(PostTest, EvenHeightsShowTheTexelUnshiftedPlusTheLight) {
  OverlayFrame f(16, 8, 0xEE);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) {
    overlay_height[i] = 9;
    overlay_uv[i] = static_cast<std::uint16_t>(0x1200 + i);
    overlay_light[i] = 3;
  }
  for (std::size_t i = 0; i < f.pixels.size(); ++i)
    overlay_texture[OVERLAY_TEXTURE_ORIGIN + 0x1200 + i] = static_cast<std::uint8_t>(100 + i);
  overlay_light[f.at(5, 4)] = 200;  // the sum wraps modulo 256
  apply_overlay();
  for (std::int32_t y = 0; y < f.h; ++y)
    for (std::int32_t x = 0; x < f.w; ++x) {
      const std::size_t i = f.at(x, y);
      if (y == 0 || y == f.h - 1) {
        EXPECT_EQ(f.pixels[i], 0xEE) << "first and last rows are never written: " << x << "," << y;
      } else if (i == f.at(0, 1) || i == f.at(f.w - 1, f.h - 2)) {
        // Their up-left (down-right) neighbour index lies before (after) the frame: height 0.
        EXPECT_EQ(f.pixels[i], 0xEE);
      } else {
        EXPECT_EQ(f.pixels[i], static_cast<std::uint8_t>(100 + i + overlay_light[i])) << x << "," << y;
      }
    }
}

TEST_F(PostTest, SlopeShiftsTheLookupAndAnyEmptyNeighbourSkips) {
  OverlayFrame f(8, 5, 0xEE);
  const std::size_t p = f.at(3, 2), q = f.at(6, 2);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) overlay_height[i] = 10;
  // Around p: up-right - down-left = 2 rows, up-left - down-right = -3 columns.
  overlay_height[f.at(4, 1)] = 14, overlay_height[f.at(2, 3)] = 12;
  overlay_height[f.at(2, 1)] = 7, overlay_height[f.at(4, 3)] = 10;
  overlay_uv[p] = 0x4040;
  overlay_texture[OVERLAY_TEXTURE_ORIGIN + 0x4040 + 2 * 256 - 3] = 77;
  overlay_height[f.at(5, 3)] = 0;  // q's down-left neighbour is empty
  apply_overlay();
  EXPECT_EQ(f.pixels[p], 77);
  EXPECT_EQ(f.pixels[q], 0xEE);
}

TEST_F(PostTest, SteepSlopesAreClampedInsideTheOverlayTexture) {
  OverlayFrame f(4, 3, 0xEE);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) overlay_height[i] = 1;
  const std::size_t p = f.at(1, 1);
  // Row shift 254 down, column shift -254: clamped to 127 rows; the columns stay.
  overlay_height[f.at(2, 0)] = 255, overlay_height[f.at(0, 0)] = 1;
  overlay_height[f.at(0, 2)] = 1, overlay_height[f.at(2, 2)] = 255;
  overlay_uv[p] = 0xFFFF;  // the last texel: any unclamped downward shift would leave the area
  overlay_texture[OVERLAY_TEXTURE_ORIGIN + 0xFFFF + 127 * 256 - 254] = 55;
  apply_overlay();
  EXPECT_EQ(f.pixels[p], 55);
  // And upward from the first texel.
  overlay_height[f.at(2, 0)] = 1, overlay_height[f.at(0, 2)] = 255;
  overlay_height[f.at(0, 0)] = 1, overlay_height[f.at(2, 2)] = 255;
  overlay_uv[p] = 0;
  overlay_texture[OVERLAY_TEXTURE_ORIGIN - 127 * 256 - 254] = 66;
  apply_overlay();
  EXPECT_EQ(f.pixels[p], 66);
}

TEST_F(PostTest, OverlayLeavesTrueColourFramesAlone) {
  std::vector<std::uint8_t> frame(16 * 4 * 4, 0xEE);
  set_screen_format(16, 4, 32);
  draw_buffer = frame.data();
  std::memset(overlay_height, 5, 64);
  std::memset(overlay_light, 9, 64);
  apply_overlay();
  for (std::uint8_t b : frame) ASSERT_EQ(b, 0xEE);
}

TEST_F(PostTest, ClearingTakesTheWholeLayerOfTheFormatAndNoMore) {
  set_screen_format(320, 200, 8);
  frame_buffer_size = 320 * 200;
  constexpr std::size_t PIXELS = 320 * 200;
  std::memset(overlay_height, 4, PIXELS + 10);
  std::memset(overlay_light, 4, PIXELS + 10);
  for (std::size_t i = 0; i < PIXELS + 10; ++i) overlay_uv[i] = 0x0404;
  clear_overlay_layer();
  for (std::size_t i = 0; i < PIXELS; ++i) {
    ASSERT_EQ(overlay_height[i], 0) << i;  // the last row too
    ASSERT_EQ(overlay_light[i], 0) << i;
    ASSERT_EQ(overlay_uv[i], 0) << i;
  }
  EXPECT_EQ(overlay_height[PIXELS], 4);
  EXPECT_EQ(overlay_uv[PIXELS], 0x0404);
  // The largest true-colour format stays inside the 640 x 480 arrays.
  set_screen_format(640, 480, 32);
  frame_buffer_size = 640 * 480 * 4;
  clear_overlay_layer();
  EXPECT_EQ(overlay_uv[OVERLAY_PIXELS - 1], 0);
}

// ---- through present_frame on the virtual PC --------------------------------------------------

class PresentTest : public PostTest {
 protected:
  pc::Machine machine;
  void SetUp() override {
    PostTest::SetUp();
    machine.make_current();
    set_video_mode(0x13);
    tick_count = 0;
    retrace_count = 0;
    for (auto& h : timer_hooks) h = empty_hook;
  }
  void TearDown() override {
    close_display();
    PostTest::TearDown();
  }
  std::uint8_t screen(std::size_t i) const { return machine.memory()[VGA_SCREEN_ADDRESS + i]; }
  void run_frames(int n) {
    const std::int32_t until = retrace_count + n;
    while (retrace_count < until) pc::halt();
  }
};

TEST_F(PresentTest, OverlayComposesEachFrameFromAFreshLayer) {
  ASSERT_EQ(open_display(0, 8), 0);
  overlay_count = 1;
  present_frame();
  const std::size_t p = 100 * 320 + 50;
  for (std::size_t i : {p - 321, p - 319, p + 319, p + 321}) overlay_height[i] = 3;
  overlay_uv[p] = 0x0102;
  overlay_light[p] = 4;
  overlay_texture[OVERLAY_TEXTURE_ORIGIN + 0x0102] = 40;
  std::uint8_t* drawn = draw_buffer;
  present_frame();
  EXPECT_EQ(overlay_height[p - 321], 0) << "the layer is emptied after the hand-over";
  EXPECT_EQ(overlay_uv[p], 0);
  run_frames(4);
  EXPECT_EQ(screen(p), 44);
  EXPECT_EQ(screen(p + 1), 0);
  (void)drawn;
}

TEST_F(PresentTest, FeedbackTrailShowsTheSettledSumThroughTheColourTable) {
  // A grey ramp palette: entry e is grey e (0-63), so the 15-bit grey g maps to entry 2g.
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) palette_buffer[3 * e + c] = static_cast<std::uint8_t>(e < 64 ? e : 63);
  ASSERT_EQ(set_screen_format(320, 200, 15), 0);
  ASSERT_EQ(open_display(0, 8), 0);
  ASSERT_EQ(set_feedback(1), 0);
  for (int frame = 0; frame < 12; ++frame) {
    auto* pixels = reinterpret_cast<std::uint32_t*>(draw_buffer);
    for (int i = 0; i < 320 * 200; ++i) pixels[i] = rgb15(7, 7, 7);
    pixels[0] = rgb15(31, 31, 31);
    const std::int32_t retraces = retrace_count;
    present_frame();
    EXPECT_GT(retrace_count, retraces) << "returns only after the next retrace has begun";
    EXPECT_EQ(pixels[5], 0u) << "the draw buffer is refilled (no background: zeros)";
  }
  EXPECT_EQ(screen(1), 50);  // grey 25 -> entry 50
  EXPECT_EQ(screen(0), 62);  // saturated at 31 -> entry 62
  EXPECT_EQ(screen(64000 - 1), 50) << "the whole frame, its last pixels included";
  set_feedback(0);
}

}  // namespace
