// The tunnel: its tables at their known values, every pixel of every frame against a plain
// evaluation of the per-pixel formula, and the scene's frame loop on the virtual PC (frame
// count, Esc before and during the run, the picture and its palette).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "demo/tunnel.h"
#include "machine/hardware.h"
#include "machine/keyboard.h"
#include "machine/retrace_timer.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "video/display.h"

namespace {

constexpr int FRAMES = TUNNEL_FRAMES;

// ---------------------------------------------------------------------------------------------
// The reference: every quantity straight from its formula, one pixel at a time, sharing nothing
// with the scene's code but the tables' names.

struct Wobble {
  std::uint8_t twist[256] = {};
  std::uint8_t ripple[256] = {};
};

int ref_radius(int column, int row) {
  const double x = column - 160, y = row - 100;
  const double xs = x * 0.8333333333333333;
  const double d = std::trunc(std::sqrt(xs * xs + y * y));
  return static_cast<int>(std::trunc(d * (1.0 - std::sin(x * 0.02 + y * 0.02) * 0.25)));
}

int ref_angle(int column, int row) {
  const double x = column - 160, y = row - 100;
  const double xs = x * 0.8333333333333333;
  return static_cast<int>(std::trunc((std::atan2(y, xs) + 3.141592653589793) * 255.0 * 0.15915494309189535));
}

int ref_polar(int j, int k) {
  const double theta = k * 2.0 * 3.141592653589793 * 0.00390625;
  const double rho = j * 0.3333333333333333;
  const int row = static_cast<int>(std::trunc(std::sin(theta) * rho + 128.0));
  const int column = static_cast<int>(std::trunc(rho * std::cos(theta) + 128.0));
  return row * 256 + column;
}

Wobble ref_wobble(double p) {
  Wobble wobble;
  double u = 0.0, w = 35.0;
  for (int n = 0; n < 256; ++n) {
    wobble.twist[n] = static_cast<std::uint8_t>(std::trunc(std::sin(u * 2.0 + p) * w + p + 128.0));
    const double ripple = (std::cos(p * -5.0 + u * 3.0) * 7.0 + 7.0) * 3.0 * std::sin(p - u + w * 2.0) - 210.0;
    wobble.ripple[n] = static_cast<std::uint8_t>(static_cast<int>(std::trunc(ripple)) + 256);
    u += 0.02;
    w += -0.1;
  }
  return wobble;
}

int ref_shift(double p) { return static_cast<int>(std::trunc(256.0 + 20.0 * std::sin(p))); }

// The per-pixel formula, with the screen's radius and angle and the polar table precomputed by
// the functions above (they are the slow part and do not change from frame to frame).
struct Reference {
  std::vector<int> radius, angle, polar;
  Reference() : radius(TUNNEL_PIXELS), angle(TUNNEL_PIXELS), polar(65536) {
    for (int row = 0; row < 200; ++row)
      for (int column = 0; column < 320; ++column) {
        radius[row * 320 + column] = ref_radius(column, row);
        angle[row * 320 + column] = ref_angle(column, row);
      }
    for (int j = 0; j < 256; ++j)
      for (int k = 0; k < 256; ++k) polar[j * 256 + k] = ref_polar(j, k);
  }
  std::uint8_t pixel(int i, const Wobble& wobble, int shift, const std::uint8_t* texture) const {
    const int a = radius[i];
    const int j = (a + wobble.ripple[a]) % 256;
    const int k = (wobble.twist[a] + angle[i]) % 256;
    return texture[shift + polar[j * 256 + k]];
  }
  // Frame f of a run: wobble built with phase 0.05 (f - 1) (zero for frame 0), shift from 0.05 f,
  // both phases summed step by step as the scene does.
  std::vector<std::uint8_t> frame(int f, const std::uint8_t* texture) const {
    double p = 0.0, previous = 0.0;
    for (int n = 0; n < f; ++n) {
      previous = p;
      p += 0.05;
    }
    const Wobble wobble = f == 0 ? Wobble{} : ref_wobble(previous);
    std::vector<std::uint8_t> out(TUNNEL_PIXELS);
    for (int i = 0; i < TUNNEL_PIXELS; ++i) out[i] = pixel(i, wobble, ref_shift(p), texture);
    return out;
  }
};

const Reference& reference() {
  static const Reference r;
  return r;
}

// A texture whose every byte differs from its neighbours, so a sample one texel off shows.
void fill_test_texture() {
  for (std::uint32_t i = 0; i < 65536; ++i) tunnel_texture[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
}

// Index of the first differing pixel, or -1.
int first_difference(const std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 0; i < TUNNEL_PIXELS; ++i)
    if (a[i] != b[i]) return i;
  return -1;
}

void reset_wobble() {
  std::memset(tunnel_ripple, 0, sizeof tunnel_ripple);
  std::memset(tunnel_twist, 0, sizeof tunnel_twist);
}

class TunnelTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    build_tunnel_pixel_tables();
    build_tunnel_polar_table();
  }
};

// ---------------------------------------------------------------------------------------------
// Tables.

TEST_F(TunnelTables, PixelTablesAtTheCentreTheCentreRowAndTheCorner) {
  const int centre = 100 * 320 + 160;
  EXPECT_EQ(tunnel_radius[centre], 0);
  EXPECT_EQ(tunnel_angle[centre], 127);  // trunc(pi * 255 / (2 pi))
  for (int column = 0; column < 320; ++column) {
    if (column == 160) continue;
    EXPECT_EQ(tunnel_angle[100 * 320 + column], column < 160 ? 255 : 127) << "column " << column;
  }
  // Top left: x = -160, y = -100, distance trunc(sqrt(133.33^2 + 100^2)) = 166, rippled to 129.
  EXPECT_EQ(tunnel_radius[0], 129);
}

TEST_F(TunnelTables, PixelTablesMatchTheirFormulasEverywhere) {
  const Reference& ref = reference();
  int max_radius = 0;
  for (int i = 0; i < TUNNEL_PIXELS; ++i) {
    ASSERT_EQ(tunnel_radius[i], ref.radius[i]) << "pixel " << i;
    ASSERT_EQ(tunnel_angle[i], ref.angle[i]) << "pixel " << i;
    max_radius = std::max(max_radius, ref.radius[i]);
  }
  EXPECT_LE(max_radius, 207);
}

TEST_F(TunnelTables, PolarTableAtItsEdgesAndInRange) {
  for (int k = 0; k < 256; ++k) EXPECT_EQ(tunnel_polar[k], 32896u) << "k " << k;
  // 255 * 0.3333333333333333 rounds to exactly 85.
  EXPECT_EQ(tunnel_polar[255 * 256 + 0], 128u * 256 + 213);
  const Reference& ref = reference();
  for (int e = 0; e < 65536; ++e) {
    ASSERT_EQ(tunnel_polar[e], static_cast<std::uint32_t>(ref.polar[e])) << "entry " << e;
    const std::uint32_t row = tunnel_polar[e] / 256, column = tunnel_polar[e] % 256;
    ASSERT_TRUE(row >= 43 && row <= 213 && column >= 43 && column <= 213) << "entry " << e;
  }
}

TEST(TunnelWobble, TablesOfEveryPhaseOfARun) {
  // Phase 0: twist 128 at n = 0; the ripple there is trunc(-177.497) = -177 (not -178), stored
  // as 79.
  rebuild_tunnel_wobble(0.0);
  EXPECT_EQ(tunnel_twist[0], 128);
  EXPECT_EQ(tunnel_ripple[0], 79);
  double p = 0.0;
  for (int f = 0; f < FRAMES; ++f) {
    rebuild_tunnel_wobble(p);
    const Wobble expected = ref_wobble(p);
    for (int n = 0; n < 256; ++n) {
      ASSERT_EQ(tunnel_twist[n], expected.twist[n]) << "frame " << f << " n " << n;
      ASSERT_EQ(tunnel_ripple[n], expected.ripple[n]) << "frame " << f << " n " << n;
      ASSERT_TRUE(tunnel_twist[n] >= 93 && tunnel_twist[n] <= 178);
      ASSERT_TRUE(tunnel_ripple[n] >= 4 && tunnel_ripple[n] <= 88);
    }
    const int shift = tunnel_shift(p);
    ASSERT_EQ(shift, ref_shift(p));
    ASSERT_TRUE(shift >= 236 && shift <= 276);
    p += 0.05;
  }
  EXPECT_EQ(tunnel_shift(0.0), 256);
}

// ---------------------------------------------------------------------------------------------
// Frames.

// Every pixel of all 300 frames of a run, drawn and rebuilt in the scene's order, against the
// formula; the run must include radii whose ripple wraps j and twists that wrap k.
TEST_F(TunnelTables, EveryFrameOfARunIsExact) {
  fill_test_texture();
  reset_wobble();
  const Reference& ref = reference();
  std::vector<std::uint8_t> drawn(TUNNEL_PIXELS, 0xEE);
  Wobble wobble;  // what the reference draws with: zero for frame 0
  long radius_wraps = 0, angle_wraps = 0;
  double p = 0.0;
  for (int f = 0; f < FRAMES; ++f) {
    const int shift = ref_shift(p);
    draw_tunnel_frame(drawn.data(), tunnel_shift(p));
    for (int i = 0; i < TUNNEL_PIXELS; ++i) {
      const int a = ref.radius[i];
      radius_wraps += a + wobble.ripple[a] > 255;
      angle_wraps += wobble.twist[a] + ref.angle[i] > 255;
      if (drawn[i] != ref.pixel(i, wobble, shift, tunnel_texture)) {
        FAIL() << "frame " << f << " pixel " << i << " (row " << i / 320 << ", column " << i % 320 << ")";
      }
    }
    rebuild_tunnel_wobble(p);
    wobble = ref_wobble(p);
    p += 0.05;
  }
  EXPECT_GT(radius_wraps, 0);
  EXPECT_GT(angle_wraps, 0);
}

// Frame 0 draws with the wobble tables still zero: the plain tube, sampled at shift 256.
TEST_F(TunnelTables, FirstFrameIsTheUndistortedTube) {
  fill_test_texture();
  reset_wobble();
  std::vector<std::uint8_t> drawn(TUNNEL_PIXELS);
  draw_tunnel_frame(drawn.data(), 256);
  const Reference& ref = reference();
  for (int i = 0; i < TUNNEL_PIXELS; ++i)
    ASSERT_EQ(drawn[i], tunnel_texture[256 + ref.polar[ref.radius[i] * 256 + ref.angle[i]]]) << "pixel " << i;
}

// A ripple that carries the radius past 255 samples the small radii near the picture's centre,
// and a twist that carries the angle past 255 comes round to the first angles.
TEST_F(TunnelTables, WrappedRadiusAndAngleSampleTheWrappedEntries) {
  fill_test_texture();
  reset_wobble();
  const int corner = 0;  // radius 129
  const int a = tunnel_radius[corner];
  tunnel_ripple[a] = static_cast<std::uint8_t>(256 - a + 3);  // j = 3
  tunnel_twist[a] = 250;
  std::vector<std::uint8_t> drawn(TUNNEL_PIXELS);
  draw_tunnel_frame(drawn.data(), 260);
  const int k = (250 + tunnel_angle[corner]) % 256;
  ASSERT_LT(k, tunnel_angle[corner]);  // the angle wrapped too
  EXPECT_EQ(drawn[corner], tunnel_texture[260 + tunnel_polar[3 * 256 + k]]);
  reset_wobble();
}

// ---------------------------------------------------------------------------------------------
// The scene on the virtual PC.

class TunnelScene : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.make_current();
    for (auto& hook : timer_hooks) hook = empty_hook;
    tick_count = 0;
    last_scancode = 0;
    set_video_mode(0x13);
    set_screen_format(320, 200, 8);
    ASSERT_EQ(open_display(0, 8), 0);
    // An empty current directory: "kupadi.lbm" is missing, so the texture and palette that the
    // test puts in stay as they are.
    saved_dir = std::filesystem::current_path();
    empty_dir = std::filesystem::temp_directory_path() / ("tunnel_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty_dir);
    std::filesystem::current_path(empty_dir);
    fill_test_texture();
    for (int n = 0; n < 768; ++n) tunnel_palette[n] = static_cast<std::uint8_t>((n * 7) % 64);
    reset_wobble();
  }
  void TearDown() override {
    close_display();
    std::filesystem::current_path(saved_dir);
    std::filesystem::remove_all(empty_dir);
    reset_wobble();
  }
  // The DAC's 768 components, read back through 0x3C7 / 0x3C9.
  static std::vector<std::uint8_t> read_dac() {
    std::vector<std::uint8_t> rgb(768);
    pc::outb(0x3C7, 0);
    for (auto& c : rgb) c = pc::inb(0x3C9);
    return rgb;
  }
  pc::Machine machine;
  std::filesystem::path saved_dir, empty_dir;
};

TEST_F(TunnelScene, WithoutAKeyDrawsExactlyThreeHundredFrames) {
  const std::uint32_t frames_before = frame_count;
  tunnel_effect();
  EXPECT_EQ(frame_count - frames_before, 300u);  // one present_frame per frame
  double p = 0.0;
  for (int f = 0; f < FRAMES; ++f) p += 0.05;
  EXPECT_EQ(tunnel_phase, p);
  // The last frame stays in draw_buffer, not handed over.
  const std::vector<std::uint8_t> last = reference().frame(FRAMES - 1, tunnel_texture);
  EXPECT_EQ(first_difference(draw_buffer, last.data()), -1);
  // The missing picture changed nothing; its palette went to the DAC as it was.
  EXPECT_EQ(read_dac(), std::vector<std::uint8_t>(tunnel_palette, tunnel_palette + 768));
  EXPECT_EQ(tunnel_texture[12345], static_cast<std::uint8_t>((12345u * 2654435761u) >> 13));
}

TEST_F(TunnelScene, EscAlreadyPressedDrawsNothing) {
  last_scancode = SCAN_ESC;
  const std::uint32_t frames_before = frame_count;
  std::memset(draw_buffer, 0xAB, TUNNEL_PIXELS);
  tunnel_effect();
  EXPECT_EQ(frame_count, frames_before);  // present_frame never called
  EXPECT_EQ(tunnel_phase, 0.0);
  for (int i = 0; i < TUNNEL_PIXELS; ++i) ASSERT_EQ(draw_buffer[i], 0xAB) << "pixel " << i;
  // The set-up ran: mode, palette and tables are in place.
  EXPECT_EQ(read_dac(), std::vector<std::uint8_t>(tunnel_palette, tunnel_palette + 768));
  EXPECT_EQ(tunnel_radius[0], 129);
  EXPECT_EQ(tunnel_polar[0], 32896u);
}

// Esc typed at the tenth retrace of the run comes through the keyboard handler while the scene
// waits for the ring; the frame under way and its wobble rebuild are finished before the scene
// returns.
int retraces_seen = 0;
void press_esc_at_tenth_retrace() {
  if (++retraces_seen == 10) pc::Machine::current()->keyboard().key_event(SCAN_ESC, true, false);
}

TEST_F(TunnelScene, EscDuringTheRunEndsAfterTheFrameUnderWay) {
  install_keyboard_handler();
  retraces_seen = 0;
  timer_hooks[1] = press_esc_at_tenth_retrace;
  const std::uint32_t frames_before = frame_count;
  tunnel_effect();
  remove_keyboard_handler();
  timer_hooks[1] = empty_hook;
  ASSERT_EQ(last_scancode.load(), SCAN_ESC);
  const int frames = static_cast<int>(frame_count - frames_before);
  ASSERT_GE(frames, 1);
  ASSERT_LT(frames, FRAMES);
  const std::vector<std::uint8_t> last = reference().frame(frames - 1, tunnel_texture);
  EXPECT_EQ(first_difference(draw_buffer, last.data()), -1);
  double p = 0.0;
  for (int f = 0; f < frames; ++f) p += 0.05;
  EXPECT_EQ(tunnel_phase, p);
  const Wobble expected = ref_wobble(p - 0.05);
  EXPECT_EQ(std::memcmp(tunnel_twist, expected.twist, 256), 0);
  EXPECT_EQ(std::memcmp(tunnel_ripple, expected.ripple, 256), 0);
}

// With the data set's picture the texture and the DAC receive the picture and its palette.
TEST_F(TunnelScene, LoadsThePictureAndSendsItsPalette) {
  const std::filesystem::path data = RETRACE_DATA_DIR;
  if (!std::filesystem::exists(data / "kupadi.lbm")) GTEST_SKIP() << "no kupadi.lbm in " << data;
  std::filesystem::current_path(data);
  std::memset(tunnel_texture, 0, sizeof tunnel_texture);
  std::memset(tunnel_palette, 0, sizeof tunnel_palette);
  last_scancode = SCAN_ESC;  // the set-up alone
  tunnel_effect();
  std::filesystem::current_path(empty_dir);
  int coloured = 0;
  for (std::uint8_t t : tunnel_texture) coloured += t != 0;
  EXPECT_GT(coloured, 0);
  EXPECT_EQ(read_dac(), std::vector<std::uint8_t>(tunnel_palette, tunnel_palette + 768));
  EXPECT_NE(std::vector<std::uint8_t>(tunnel_palette, tunnel_palette + 768), std::vector<std::uint8_t>(768, 0));
}

}  // namespace
