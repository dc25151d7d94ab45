// The whole demo, run as a user runs it (the retrace program, headless on the virtual clock),
// checked on what a viewer sees (frames), reads (console bytes) and gets back (exit status).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/run_program.h"

namespace {

using namespace testing_support;

const std::string FAREWELL_CP437 = "K\x94yh\x84\x84 on.\n";

std::string data_dir() { return RETRACE_DATA_DIR; }

// Decodes a picture of the data set with netpbm, independently of our loader.
std::optional<Image> netpbm_decoding(const std::string& picture, const std::string& scratch) {
  const std::string ppm = scratch + "/decoded.ppm";
  const std::string command = "ilbmtoppm " + data_dir() + "/" + picture + " > " + ppm + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return read_ppm(ppm);
}

bool is_text_frame(const Image& im) { return im.width == 720 && im.height == 400; }

TEST(DemoRun, NormalRunPrintsItsMessagesAndTheFarewellInCodePage437) {
  const ProgramResult r = run_program(RETRACE_EXE, {"--headless", "--cp437", "--no-gus", "--data", data_dir()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " ULTRASND not found!\n" + FAREWELL_CP437);
}

// What the start-up prints for each way of finding (or not finding) the card.
TEST(DemoRun, CardMessagesFollowUltrasndAndTheMachinesCard) {
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    std::string messages;
  } cases[] = {
      {{}, {}, " ULTRASND found!\nGUS init Ok.\n"},  // the host sets ULTRASND to match its card
      {{"--gus-port", "240"}, {}, " ULTRASND found!\nGUS init Ok.\n"},
      {{"--no-gus"}, {{"ULTRASND", "220,7,7,1,5"}}, " ULTRASND found!\nGUS init failure! \n !!!! Music disabled !!!!"},
      {{"--gus-port", "240"},
       {{"ULTRASND", "220,7,7,1,5"}},
       " ULTRASND found!\nGUS init failure! \n !!!! Music disabled !!!!"},
      {{}, {{"ULTRASND", "2"}}, " ULTRASND found!\nGUS init failure! \n !!!! Music disabled !!!!"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--headless", "--cp437", "--data", data_dir()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = run_program(RETRACE_EXE, args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.messages + FAREWELL_CP437) << (c.options.empty() ? "" : c.options[0]);
  }
}

// The card's output as a WAV file: as long as the run, continuous, and silent without a card.
TEST(DemoRun, WavFileCoversTheWholeRun) {
  const std::string dir = fresh_directory("demo-wav");
  const ProgramResult with_card =
      run_program(RETRACE_EXE, {"--headless", "--data", data_dir(), "--wav", dir + "/card.wav"});
  ASSERT_EQ(with_card.status, 0) << with_card.err;
  const ProgramResult without =
      run_program(RETRACE_EXE, {"--headless", "--no-gus", "--data", data_dir(), "--wav", dir + "/none.wav"});
  ASSERT_EQ(without.status, 0) << without.err;
  auto read_samples = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    return samples;
  };
  const auto card = read_samples(dir + "/card.wav"), none = read_samples(dir + "/none.wav");
  // Both runs last as long (the card's detection costs the start-up a little time).
  EXPECT_NEAR(card.size() / 2 / 44100.0, none.size() / 2 / 44100.0, 0.5);
  EXPECT_GT(card.size() / 2 / 44100.0, 40.0);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](std::int16_t v) { return v == 0; }));
  // Music from the title on: no second of silence between the first note and the end of the 3D scene.
  const std::size_t frames = card.size() / 2;
  std::size_t first = 0;
  while (first < frames && card[2 * first] == 0 && card[2 * first + 1] == 0) ++first;
  ASSERT_LT(first, frames);
  std::size_t quiet_run = 0, longest_quiet = 0;
  for (std::size_t i = first; i < frames - 44100; ++i) {
    quiet_run = (std::abs(card[2 * i]) < 8 && std::abs(card[2 * i + 1]) < 8) ? quiet_run + 1 : 0;
    longest_quiet = std::max(longest_quiet, quiet_run);
  }
  EXPECT_LT(longest_quiet, 44100u);
}

TEST(DemoRun, ConsoleIsTranscodedToUtf8ByDefault) {
  const ProgramResult r = run_program(RETRACE_EXE, {"--headless", "--no-gus", "--data", data_dir()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("K\xc3\xb6yh\xc3\xa4\xc3\xa4 on.\n"), std::string::npos) << r.out;
}

TEST(DemoRun, MissingModuleEndsInTextModeWithStatusOne) {
  const std::string data = copy_data_set("demo-no-module", {"notime.MOD"});
  const std::string frames = fresh_directory("demo-no-module-frames");
  const ProgramResult r = run_program(RETRACE_EXE, {"--headless", "--cp437", "--data", data, "--frames", frames});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " Can't load notime.MOD!");
  const auto files = frame_files(frames);
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    const auto im = read_png(f);
    ASSERT_TRUE(im);
    EXPECT_TRUE(is_text_frame(*im)) << f;  // the screen mode never changed
  }
}

TEST(DemoRun, BadOptionsAreNamedAndGiveStatusTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--keys", "12:nokey"}, {"--gus-port", "xyz"}, {"--frames"}}) {
    const ProgramResult r = run_program(RETRACE_EXE, args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The tunnel as its formulas define it, written out plainly: for each pixel of drawn frame f, the
// offset of the texture pixel it shows.
class ReferenceTunnel {
 public:
  ReferenceTunnel() {
    int i = 0;
    for (double y = -100.0; y < 100.0; y += 1.0)
      for (double x = -160.0; x < 160.0; x += 1.0, ++i) {
        const double xs = x * 0.8333333333333333;
        const int d = static_cast<int>(std::sqrt(xs * xs + y * y));
        radius_[i] = static_cast<std::uint8_t>(static_cast<int>(d * (1 - std::sin(x * 0.02 + y * 0.02) * 0.25)));
        angle_[i] = static_cast<std::uint8_t>(
            static_cast<int>((std::atan2(y, xs) + 3.141592653589793) * 255 * 0.15915494309189535));
      }
    for (int j = 0; j < 256; ++j)
      for (int k = 0; k < 256; ++k) {
        const double theta = k * 2 * 3.141592653589793 * 0.00390625, rho = j * 0.3333333333333333;
        polar_[j * 256 + k] =
            static_cast<int>(std::sin(theta) * rho + 128) * 256 + static_cast<int>(rho * std::cos(theta) + 128);
      }
  }
  // Frames must be asked for in order 0, 1, 2, ...
  std::vector<int> next_frame() {
    const double p = phase_;
    const int shift = static_cast<int>(256 + 20 * std::sin(p));
    std::vector<int> out(64000);
    for (int i = 0; i < 64000; ++i) {
      const int a = radius_[i];
      const int j = (a + ripple_[a]) % 256, k = (twist_[a] + angle_[i]) % 256;
      out[i] = shift + polar_[j * 256 + k];
    }
    double u = 0.0, w = 35.0;
    for (int n = 0; n < 256; ++n) {
      twist_[n] = static_cast<std::uint8_t>(static_cast<int>(std::sin(u * 2 + p) * w + p + 128));
      ripple_[n] = static_cast<std::uint8_t>(
          static_cast<int>((std::cos(p * -5 + u * 3) * 7 + 7) * 3 * std::sin(p - u + w * 2) - 210));
      u = u + 0.02;
      w = w + (-0.1);
    }
    phase_ = phase_ + 0.05;
    return out;
  }

 private:
  std::uint8_t radius_[64000], angle_[64000], ripple_[256] = {}, twist_[256] = {};
  int polar_[65536];
  double phase_ = 0.0;
};

bool is_uniform(const Image& im) {
  return std::all_of(im.rgb.begin(), im.rgb.end(), [&](std::uint32_t c) { return c == im.rgb[0]; });
}

class DemoFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frames_dir_ = new std::string(fresh_directory("demo-frames"));
    result_ = new ProgramResult(
        run_program(RETRACE_EXE, {"--headless", "--no-gus", "--data", data_dir(), "--frames", *frames_dir_}));
  }
  static void TearDownTestSuite() {
    delete frames_dir_;
    delete result_;
  }
  // Index of the last frame showing the title (the tunnel comes after it).
  static int title_end() {
    static int end = -1;
    if (end >= 0) return end;
    const auto title = netpbm_decoding("screen01.lbm", fresh_directory("demo-title"));
    const auto files = frame_files(*frames_dir_);
    for (int i = 0; i < static_cast<int>(files.size()); ++i)
      if (read_png(files[i]) == title) end = i;
    return end;
  }
  static std::string* frames_dir_;
  static ProgramResult* result_;
};
std::string* DemoFrames::frames_dir_ = nullptr;
ProgramResult* DemoFrames::result_ = nullptr;

TEST_F(DemoFrames, TitleStaysTwoHundredFramesAsNetpbmDecodesIt) {
  ASSERT_EQ(result_->status, 0) << result_->err;
  const auto title = netpbm_decoding("screen01.lbm", fresh_directory("demo-title"));
  ASSERT_TRUE(title);
  int shown = 0, first = -1, last = -1;
  const auto files = frame_files(*frames_dir_);
  for (int i = 0; i < static_cast<int>(files.size()); ++i) {
    const auto im = read_png(files[i]);
    ASSERT_TRUE(im);
    if (*im == *title) {
      ++shown;
      if (first < 0) first = i;
      last = i;
    }
  }
  EXPECT_EQ(shown, 200);
  EXPECT_EQ(last - first + 1, 200);  // in one stretch
}

// Every drawn tunnel frame is exact and reaches the screen in its place, one per scan-out, with
// the tunnel's palette. Of the 299 frames handed over, the last two are still queued when the
// sequence moves on, and the one copied to the screen at the final retrace is replaced (by the
// screen clear or the mode change that follows at once) before the next scan-out: 296 are seen.
TEST_F(DemoFrames, TunnelFramesReachTheScreenExactlyAndInOrder) {
  ASSERT_EQ(result_->status, 0) << result_->err;
  const auto texture = netpbm_decoding("kupadi.lbm", fresh_directory("demo-kupadi"));
  ASSERT_TRUE(texture);
  ASSERT_EQ(texture->width, 256);
  ASSERT_EQ(texture->height, 256);
  const int start = title_end();
  ASSERT_GE(start, 0);
  ReferenceTunnel reference;
  std::vector<int> expected = reference.next_frame();
  const auto files = frame_files(*frames_dir_);
  int matched = 0, last_match = -1;
  for (int i = start + 1; i < static_cast<int>(files.size()) && matched < 299; ++i) {
    const auto im = read_png(files[i]);
    ASSERT_TRUE(im);
    if (im->width != 320 || im->height != 200) break;
    // The ring never writes the bottom row: it keeps what the mode set left there.
    bool same = true;
    for (int p = 0; p < 63680 && same; ++p) same = im->rgb[p] == texture->rgb[expected[p]];
    if (same) {
      if (last_match >= 0) {
        EXPECT_EQ(i, last_match + 1) << "tunnel frame " << matched << " not on the next scan-out";
      }
      last_match = i;
      ++matched;
      expected = reference.next_frame();
    } else if (matched > 0 || !is_uniform(*im)) {
      break;  // past the tunnel (or a frame that is neither blank nor the next tunnel frame)
    }
  }
  EXPECT_EQ(matched, 296);
}

// Esc pressed during the tunnel ends it after the frame under way: no further frame reaches the
// screen, and the sequence goes on to its end.
TEST_F(DemoFrames, EscEndsTheTunnelAfterTheCurrentFrame) {
  const int start = title_end();
  ASSERT_GE(start, 0);
  const int press = start + 60;
  const std::string frames = fresh_directory("demo-esc-frames");
  const ProgramResult r = run_program(RETRACE_EXE, {"--headless", "--cp437", "--no-gus", "--data", data_dir(),
                                                    "--frames", frames, "--keys", std::to_string(press) + ":+esc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(FAREWELL_CP437), std::string::npos);
  // Up to the key the run is the same as without it; after it, at most the frames already on
  // their way to the screen (the ring holds three) appear, then the tunnel is gone.
  const auto normal = frame_files(*frames_dir_), escaped = frame_files(frames);
  for (int i = 0; i <= press; ++i) ASSERT_EQ(read_png(normal[i]), read_png(escaped[i])) << i;
  int tunnel_after_key = 0;
  for (int i = press + 1; i < static_cast<int>(escaped.size()) && i < static_cast<int>(normal.size()); ++i) {
    if (read_png(normal[i]) != read_png(escaped[i])) break;
    ++tunnel_after_key;
  }
  EXPECT_LE(tunnel_after_key, 3);
  EXPECT_LT(escaped.size(), normal.size());
}

}  // namespace
