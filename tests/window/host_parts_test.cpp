// The window's and the capture's parts that need no display: where the picture goes, which scan
// codes the keys send, the typematic repeat, the resampler, the progress line.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <vector>

#include "host/capture.h"
#include "host/font.h"
#include "host/progress.h"
#include "host/window.h"
#include "media/resampler.h"
#include "tests/support/run_program.h"

namespace {

using host::place_picture;
using host::Placement;

TEST(PlacePicture, FillsTheLargest43AreaCentredAndKeepsWholeMultiplesWhenAsked) {
  struct Case {
    int fw, fh, ww, wh;
    bool integer;
    Placement want;
  };
  const Case cases[] = {
      {320, 200, 960, 720, false, {0, 0, 960, 720}},         // exactly 4:3
      {720, 400, 960, 720, false, {0, 0, 960, 720}},         // text mode is 4:3 on screen too
      {320, 200, 1920, 1080, false, {240, 0, 1440, 1080}},   // wide: bars left and right
      {320, 200, 800, 1000, false, {0, 200, 800, 600}},      // tall: bars above and below
      {320, 200, 1600, 1200, true, {0, 0, 1600, 1200}},      // 5x6 is 4:3
      {320, 200, 1920, 1440, true, {160, 120, 1600, 1200}},  // 4:3 before larger but not 4:3
      {320, 200, 1920, 1080, true, {320, 40, 1280, 1000}},   // no 4:3 fits: 4x5 is nearest
      {320, 200, 960, 720, true, {0, 60, 960, 600}},         // 3x3 nearer than 2x3
      {720, 400, 960, 720, true, {120, 160, 720, 400}},      // 1x1: nothing else fits
      {720, 400, 1920, 1080, true, {240, 140, 1440, 800}},   // 2x2 nearer than 1x2
      {320, 200, 300, 100, true, {-10, -50, 320, 200}},      // never below 1x
  };
  for (const Case& c : cases) {
    const Placement p = place_picture(c.fw, c.fh, c.ww, c.wh, c.integer);
    EXPECT_EQ(p.x, c.want.x) << c.fw << "x" << c.fh << " in " << c.ww << "x" << c.wh;
    EXPECT_EQ(p.y, c.want.y) << c.fw << "x" << c.fh << " in " << c.ww << "x" << c.wh;
    EXPECT_EQ(p.w, c.want.w) << c.fw << "x" << c.fh << " in " << c.ww << "x" << c.wh;
    EXPECT_EQ(p.h, c.want.h) << c.fw << "x" << c.fh << " in " << c.ww << "x" << c.wh;
  }
}

// A screenshot's pHYs figures and its 4:3 copy's size.
TEST(Screenshot, PixelShapeAndTheCopysSizeKeep43) {
  struct Case {
    int w, h;
    std::uint32_t ppu_x, ppu_y;
    int copy_w, copy_h;
  };
  const Case cases[] = {
      {320, 200, 6, 5, 1280, 960},     // pixels 5:6, taller than wide
      {640, 480, 1, 1, 1280, 960},     // square
      {720, 400, 27, 20, 1440, 1080},  // text mode
      {320, 240, 1, 1, 1280, 960},
  };
  for (const Case& c : cases) {
    const host::PixelAspect p = host::pixel_shape_4_3(c.w, c.h);
    EXPECT_EQ(p.x, c.ppu_x) << c.w << "x" << c.h;
    EXPECT_EQ(p.y, c.ppu_y) << c.w << "x" << c.h;
    const host::Size s = host::upscaled_4_3(c.w, c.h);
    EXPECT_EQ(s.w, c.copy_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.h, c.copy_h) << c.w << "x" << c.h;
  }
  // Nearest neighbour: each source pixel becomes a whole block, none is lost or blended.
  pc::Frame f;
  f.width = 2;
  f.height = 2;
  f.pixels = {1, 2, 3, 4};
  const pc::Frame big = host::scale_nearest(f, 4, 3);
  EXPECT_EQ(big.pixels, (std::vector<std::uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4}));
}

TEST(KeyCodes, KeysSendTheirSet1CodesAndTheGreyKeysThePrefix) {
  struct Case {
    SDL_Scancode key;
    std::uint8_t code;
    bool extended;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, 0x01, false}, {SDL_SCANCODE_A, 0x1E, false},      {SDL_SCANCODE_Z, 0x2C, false},
      {SDL_SCANCODE_UP, 0x48, true},      {SDL_SCANCODE_LEFT, 0x4B, true},    {SDL_SCANCODE_RIGHT, 0x4D, true},
      {SDL_SCANCODE_DOWN, 0x50, true},    {SDL_SCANCODE_KP_8, 0x48, false},   {SDL_SCANCODE_RCTRL, 0x1D, true},
      {SDL_SCANCODE_F12, 0x58, false},    {SDL_SCANCODE_RETURN, 0x1C, false}, {SDL_SCANCODE_KP_ENTER, 0x1C, true},
  };
  for (const Case& c : cases) {
    std::uint8_t code = 0;
    bool extended = false;
    ASSERT_TRUE(host::set1_code_of(c.key, code, extended)) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(code, c.code) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(extended, c.extended) << SDL_GetScancodeName(c.key);
  }
  std::uint8_t code;
  bool extended;
  EXPECT_FALSE(host::set1_code_of(SDL_SCANCODE_AUDIOPLAY, code, extended));
}

TEST(Typematic, RepeatsTheLastKeyHeldAfterTheDelayTenTimesASecond) {
  host::Typematic t;
  t.press({0x4D, true}, 1000);
  EXPECT_FALSE(t.due(1499));
  auto k = t.due(1500);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->code, 0x4D);
  EXPECT_TRUE(k->extended);
  EXPECT_FALSE(t.due(1599));
  EXPECT_TRUE(t.due(1600));
  // A second key takes over; releasing the first then changes nothing.
  t.press({0x1E, false}, 1650);
  t.release({0x4D, true});
  EXPECT_FALSE(t.due(2149));
  k = t.due(2150);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->code, 0x1E);
  t.release({0x1E, false});
  EXPECT_FALSE(t.due(5000));
  // After a stall the repeat goes on at its pace rather than in a burst.
  t.press({0x39, false}, 0);
  EXPECT_TRUE(t.due(3000));
  EXPECT_FALSE(t.due(3050));
}

std::vector<std::int16_t> ramp(int frames, int step) {
  std::vector<std::int16_t> v;
  for (int i = 0; i < frames; ++i) {
    v.push_back(static_cast<std::int16_t>(i * step));
    v.push_back(static_cast<std::int16_t>(-i * step));
  }
  return v;
}

TEST(Resampler, KeepsTheSameRateUnchanged) {
  media::Resampler r(44100);
  std::vector<std::int16_t> out;
  const auto in = ramp(1000, 3);
  r.process(std::span<const std::int16_t>(in).subspan(0, 600), 44100, out);
  r.process(std::span<const std::int16_t>(in).subspan(600), 44100, out);
  // The filter's window holds the last frames back until the end.
  EXPECT_LT(out.size(), in.size());
  r.finish(out);
  EXPECT_EQ(out, in);
}

// Amplitude of the `hz` sine in `x` (one channel of interleaved stereo at `rate`), fitted by least
// squares over frames [from, to), and the remainder's RMS.
struct Fit {
  double amplitude, residual;
};
Fit fit_sine(const std::vector<std::int16_t>& x, int channel, double hz, int rate, std::size_t from, std::size_t to) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t n = from; n < to; ++n) {
    const double t = 2 * M_PI * hz * static_cast<double>(n) / rate;
    const double s = std::sin(t), c = std::cos(t), v = x[2 * n + channel];
    ss += s * s, sc += s * c, cc += c * c, xs += v * s, xc += v * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double rest = 0;
  for (std::size_t n = from; n < to; ++n) {
    const double t = 2 * M_PI * hz * static_cast<double>(n) / rate;
    const double e = x[2 * n + channel] - (a * std::sin(t) + b * std::cos(t));
    rest += e * e;
  }
  return {std::hypot(a, b), std::sqrt(rest / static_cast<double>(to - from))};
}

// From the card's 44100 Hz to a 48000 Hz device: flat to 19 kHz and clean (linear interpolation
// lost about 5 dB between 16 and 20 kHz and left images at -30 dB and more).
TEST(Resampler, Is44100To48000FlatAndCleanUpTo19kHz) {
  for (const double hz : {1000.0, 10000.0, 16000.0, 18000.0, 19000.0}) {
    std::vector<std::int16_t> in(2 * 44100);
    for (int n = 0; n < 44100; ++n) {
      in[2 * n] = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * M_PI * hz * n / 44100)));
      in[2 * n + 1] = static_cast<std::int16_t>(-in[2 * n]);
    }
    media::Resampler r(48000);
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at < in.size(); at += 2 * 1000)
      r.process(std::span<const std::int16_t>(in).subspan(at, std::min<std::size_t>(2 * 1000, in.size() - at)), 44100,
                out);
    r.finish(out);
    ASSERT_NEAR(static_cast<double>(out.size() / 2), 48000.0, 1.0);
    for (int channel = 0; channel < 2; ++channel) {
      const Fit f = fit_sine(out, channel, hz, 48000, 1000, 47000);
      EXPECT_NEAR(20 * std::log10(f.amplitude / 16000), 0.0, 0.2) << hz << " Hz";
      EXPECT_LT(20 * std::log10(f.residual / (16000 / std::sqrt(2.0))), -70.0) << hz << " Hz";
    }
  }
}

TEST(Resampler, OtherRatesAndARateChangeKeepTheTimeLineAndTheLevel) {
  // A second of the card at 19293 Hz (32 voices), then half a second at 44100 and half at
  // 22050: two seconds at 48000 Hz, a constant input staying that constant.
  media::Resampler r(48000);
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> a(2 * 19293, 1000), b(2 * 22050, 1000), c(2 * 11025, 1000);
  for (int block = 0; block < 10; ++block)
    r.process(
        std::span<const std::int16_t>(a).subspan(block * 2 * 1929, block == 9 ? a.size() - 9 * 2 * 1929 : 2 * 1929),
        19293, out);
  r.process(b, 44100, out);
  r.process(c, 22050, out);
  r.finish(out);
  EXPECT_NEAR(static_cast<double>(out.size() / 2), 96000.0, 3.0);
  // The start and the end see the silence around the input through the filter's window.
  for (std::size_t n = 200; n + 200 < out.size() / 2; ++n) ASSERT_NEAR(out[2 * n], 1000, 1) << n;
}

// Frames filtered several at a time (when a block completes many) are the same to the bit as
// frames filtered one by one (when each block completes at most one), across a rate change (the
// earlier rate's last frames then go through the new rate's few phases kept).
TEST(Resampler, BlocksOfAnySizeGiveTheSameSamples) {
  std::vector<std::int16_t> in(2 * 6000);
  std::uint32_t seed = 12345;
  for (auto& v : in) v = static_cast<std::int16_t>((seed = seed * 1664525u + 1013904223u) >> 16);
  const auto resample = [&](std::size_t block_frames) {
    media::Resampler r(48000);
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at < in.size(); at += 2 * block_frames) {
      const std::size_t n = std::min(2 * block_frames, in.size() - at);
      r.process(std::span<const std::int16_t>(in).subspan(at, n), at < in.size() / 2 ? 44100 : 32000, out);
    }
    r.finish(out);
    return out;
  };
  const auto one_by_one = resample(1);
  EXPECT_EQ(resample(3000), one_by_one);
  EXPECT_EQ(resample(8), one_by_one);
}

TEST(ProgressText, SaysFramesEmulatedTimeSpeedAndTimeLeft) {
  EXPECT_EQ(host::progress_text(1100, 3300, 15 * pc::PS_PER_SECOND + 700 * pc::PS_PER_MS, 5.0),
            "retrace: frame 1100 of about 3300, 0:15.7 emulated, 3.1x real time, about 0:10 left");
  // Past the estimate the count is its own estimate; nothing is left.
  EXPECT_EQ(host::progress_text(3400, 3300, 61 * pc::PS_PER_SECOND, 20.0),
            "retrace: frame 3400 of about 3400, 1:01.0 emulated, 3.0x real time, about 0:00 left");
  EXPECT_EQ(host::progress_text(0, 3300, 0, 0.0), "retrace: frame 0 of about 3300, 0:00.0 emulated");
}

}  // namespace

namespace hotkeys {

using host::Hotkey;
using host::HotkeyFilter;
using host::MachineKey;

struct Event {
  SDL_Scancode key;
  int mod;  // the modifiers SDL reports with the event
  bool pressed;
  std::int64_t ms;
};

struct Outcome {
  std::vector<Hotkey> hotkeys;
  std::vector<MachineKey> keys;
};

Outcome feed(const std::vector<Event>& events, bool paused = false) {
  HotkeyFilter f;
  Outcome o;
  for (const Event& e : events) {
    for (const MachineKey& k : f.due(e.ms)) o.keys.push_back(k);
    const HotkeyFilter::Result r = f.key(e.key, e.mod, e.pressed, paused, e.ms);
    if (r.hotkey) o.hotkeys.push_back(*r.hotkey);
    o.keys.insert(o.keys.end(), r.keys.begin(), r.keys.end());
  }
  for (const MachineKey& k : f.due(1'000'000)) o.keys.push_back(k);
  return o;
}

constexpr MachineKey CTRL_DOWN{0x1D, true, false}, CTRL_UP{0x1D, false, false};
constexpr MachineKey ALT_DOWN{0x38, true, false}, ALT_UP{0x38, false, false};

// Every combination the window handles leaves the machine's keyboard untouched, whichever order
// the keys come up in.
TEST(Hotkeys, CombinationsTheWindowHandlesNeverReachTheMachine) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    Hotkey want;
  };
  const Case cases[] = {
      {"Alt+Enter",
       {{SDL_SCANCODE_LALT, 0, true, 0},
        {SDL_SCANCODE_RETURN, KMOD_LALT, true, 10},
        {SDL_SCANCODE_RETURN, KMOD_LALT, false, 20},
        {SDL_SCANCODE_LALT, KMOD_LALT, false, 30}},
       Hotkey::fullscreen},
      {"Alt+Enter, Alt up first",
       {{SDL_SCANCODE_LALT, 0, true, 0},
        {SDL_SCANCODE_RETURN, KMOD_LALT, true, 10},
        {SDL_SCANCODE_LALT, KMOD_LALT, false, 20},
        {SDL_SCANCODE_RETURN, 0, false, 30}},
       Hotkey::fullscreen},
      {"Ctrl+F5",
       {{SDL_SCANCODE_LCTRL, 0, true, 0},
        {SDL_SCANCODE_F5, KMOD_LCTRL, true, 10},
        {SDL_SCANCODE_F5, KMOD_LCTRL, false, 20},
        {SDL_SCANCODE_LCTRL, KMOD_LCTRL, false, 30}},
       Hotkey::screenshot},
      {"Ctrl+Alt+F5",
       {{SDL_SCANCODE_LCTRL, 0, true, 0},
        {SDL_SCANCODE_LALT, KMOD_LCTRL, true, 5},
        {SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LALT, true, 10},
        {SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LALT, false, 20},
        {SDL_SCANCODE_LALT, KMOD_LCTRL | KMOD_LALT, false, 25},
        {SDL_SCANCODE_LCTRL, KMOD_LCTRL, false, 30}},
       Hotkey::video_capture},
      {"Ctrl+F7 with the right Ctrl",
       {{SDL_SCANCODE_RCTRL, 0, true, 0},
        {SDL_SCANCODE_F7, KMOD_RCTRL, true, 10},
        {SDL_SCANCODE_F7, KMOD_RCTRL, false, 20},
        {SDL_SCANCODE_RCTRL, KMOD_RCTRL, false, 30}},
       Hotkey::video_capture},
      {"Ctrl+F6",
       {{SDL_SCANCODE_LCTRL, 0, true, 0},
        {SDL_SCANCODE_F6, KMOD_LCTRL, true, 10},
        {SDL_SCANCODE_F6, KMOD_LCTRL, false, 20},
        {SDL_SCANCODE_LCTRL, KMOD_LCTRL, false, 30}},
       Hotkey::sound_capture},
      {"Pause", {{SDL_SCANCODE_PAUSE, 0, true, 0}, {SDL_SCANCODE_PAUSE, 0, false, 10}}, Hotkey::pause},
      {"F9", {{SDL_SCANCODE_F9, 0, true, 0}, {SDL_SCANCODE_F9, 0, false, 10}}, Hotkey::pause},
  };
  for (const Case& c : cases) {
    const Outcome o = feed(c.events);
    EXPECT_EQ(o.hotkeys, std::vector<Hotkey>{c.want}) << c.what;
    EXPECT_TRUE(o.keys.empty()) << c.what << ": " << o.keys.size() << " key events reached the machine";
  }
  // F10 steps only while paused; otherwise it is the program's.
  EXPECT_EQ(feed({{SDL_SCANCODE_F10, 0, true, 0}, {SDL_SCANCODE_F10, 0, false, 10}}, true).hotkeys,
            std::vector<Hotkey>{Hotkey::step});
  EXPECT_EQ(feed({{SDL_SCANCODE_F10, 0, true, 0}, {SDL_SCANCODE_F10, 0, false, 10}}).keys,
            (std::vector<MachineKey>{{0x44, true, false}, {0x44, false, false}}));
}

// What is not a combination of the window's reaches the machine whole and in order: Ctrl and
// Alt late by at most the hold-back.
TEST(Hotkeys, OtherKeysAndModifiersReachTheMachineInOrder) {
  constexpr MachineKey C_DOWN{0x2E, true, false}, C_UP{0x2E, false, false};
  constexpr MachineKey F5_DOWN{0x3F, true, false}, F5_UP{0x3F, false, false};
  // Ctrl+C: Ctrl goes first once C comes.
  EXPECT_EQ(feed({{SDL_SCANCODE_LCTRL, 0, true, 0},
                  {SDL_SCANCODE_C, KMOD_LCTRL, true, 10},
                  {SDL_SCANCODE_C, KMOD_LCTRL, false, 20},
                  {SDL_SCANCODE_LCTRL, KMOD_LCTRL, false, 30}})
                .keys,
            (std::vector<MachineKey>{CTRL_DOWN, C_DOWN, C_UP, CTRL_UP}));
  // Alt tapped alone: press and release on its release.
  EXPECT_EQ(feed({{SDL_SCANCODE_LALT, 0, true, 0}, {SDL_SCANCODE_LALT, KMOD_LALT, false, 30}}).keys,
            (std::vector<MachineKey>{ALT_DOWN, ALT_UP}));
  // Ctrl held alone goes to the machine after the hold-back; a Ctrl+F5 after that keeps its F5.
  const Outcome held = feed({{SDL_SCANCODE_LCTRL, 0, true, 0},
                             {SDL_SCANCODE_F5, KMOD_LCTRL, true, HotkeyFilter::HOLD_BACK_MS + 10},
                             {SDL_SCANCODE_F5, KMOD_LCTRL, false, HotkeyFilter::HOLD_BACK_MS + 20},
                             {SDL_SCANCODE_LCTRL, KMOD_LCTRL, false, HotkeyFilter::HOLD_BACK_MS + 30}});
  EXPECT_EQ(held.hotkeys, std::vector<Hotkey>{Hotkey::screenshot});
  EXPECT_EQ(held.keys, (std::vector<MachineKey>{CTRL_DOWN, CTRL_UP}));
  // F5 alone is the program's.
  EXPECT_EQ(feed({{SDL_SCANCODE_F5, 0, true, 0}, {SDL_SCANCODE_F5, 0, false, 10}}).keys,
            (std::vector<MachineKey>{F5_DOWN, F5_UP}));
  // Alt+Enter twice in a row, Alt held: nothing at all.
  const Outcome twice = feed({{SDL_SCANCODE_LALT, 0, true, 0},
                              {SDL_SCANCODE_RETURN, KMOD_LALT, true, 10},
                              {SDL_SCANCODE_RETURN, KMOD_LALT, false, 20},
                              {SDL_SCANCODE_RETURN, KMOD_LALT, true, 30},
                              {SDL_SCANCODE_RETURN, KMOD_LALT, false, 40},
                              {SDL_SCANCODE_LALT, KMOD_LALT, false, 50}});
  EXPECT_EQ(twice.hotkeys.size(), 2u);
  EXPECT_TRUE(twice.keys.empty());
}

}  // namespace hotkeys

// A font file that is no regular file, or would unpack to more than a font's size, is refused
// at once (RETRACE_FONT=/dev/zero read without end before).
TEST(FontFile, DevicesDirectoriesAndHugeFilesAreNoFont) {
  host::Font8x16 font{};
  std::string error;
  EXPECT_FALSE(host::load_psf_font("/dev/zero", font, error));
  EXPECT_FALSE(host::load_psf_font("/", font, error));
  const std::string big = testing_support::fresh_directory("font-file") + "/big.psf";
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<char> zeros(1 << 16, 0);
    std::fputs("\x36\x04\x00\x10", f);
    for (int i = 0; i < 20; ++i) std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  EXPECT_FALSE(host::load_psf_font(big, font, error));
}
