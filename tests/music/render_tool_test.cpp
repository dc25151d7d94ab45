// `retrace-tool mod render` as a process: exactly the seconds asked for from the player's first
// tick (no silence for the sample upload in front), and a refused module leaves OUT alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run_program;

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first stereo frame of a 16-bit WAV's data with a sample that is not 0, or -1.
long first_sound_frame(const std::vector<std::uint8_t>& wav) {
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
    if (wav[at] | wav[at + 1]) return static_cast<long>((at - 44) / 4);
  return -1;
}

TEST(ModRender, GivesExactlyTheSecondsFromTheFirstTick) {
  const std::string dir = testing_support::fresh_directory("mod_render_seconds");
  const std::string module = std::string(RETRACE_DATA_DIR) + "/notime.MOD";
  for (const auto& [seconds, frames] : {std::pair{"2", 88200L}, std::pair{"0.5", 22050L}, std::pair{"0", 0L}}) {
    SCOPED_TRACE(seconds);
    const std::string out = dir + "/song.wav";
    const auto r = run_program(RETRACE_TOOL_EXE, {"mod", "render", module, out, "--seconds", seconds});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::uint8_t> wav = read_all(out);
    ASSERT_EQ(wav.size(), 44u + 4u * static_cast<std::size_t>(frames));
    // The song's first notes start at its first ticks: well within the first 30 ms, where the
    // upload of the samples used to add a quarter of a second of silence.
    if (frames > 0) {
      EXPECT_GE(first_sound_frame(wav), 0);
      EXPECT_LT(first_sound_frame(wav), 44100 * 30 / 1000);
    }
    fs::remove(out);
  }
}

TEST(ModRender, ARefusedModuleLeavesTheOutputAlone) {
  const std::string dir = testing_support::fresh_directory("mod_render_refused");
  std::ofstream(dir + "/text.mod") << "not a module at all";
  const auto missing = run_program(RETRACE_TOOL_EXE, {"mod", "render", dir + "/text.mod", dir + "/new.wav"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("pt_takemod error"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir + "/new.wav"));

  std::ofstream(dir + "/old.wav") << "the user's file";
  for (const std::string& input : {dir + "/text.mod", dir, std::string("/dev/zero")}) {
    SCOPED_TRACE(input);
    // (--overwrite: an OUT that exists is otherwise refused before the module is read.)
    const auto r = run_program(RETRACE_TOOL_EXE, {"mod", "render", input, dir + "/old.wav", "--overwrite"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::uint8_t> kept = read_all(dir + "/old.wav");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's file");
  }
}

}  // namespace
