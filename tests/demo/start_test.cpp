// --start: the outputs begin at the given instant and hold exactly what a full run has from there
// on: the same scan-outs under the same numbers, the WAV's samples from that instant, the frame
// files numbered as the machine numbers them; on the wall clock too.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using namespace testing_support;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Start, OutputsFromTheInstantOnAreThoseOfTheFullRun) {
  const std::string dir = fresh_directory("start");
  const auto full = run_program(RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--frame-hashes",
                                              dir + "/full.hashes", "--wav", dir + "/full.wav"});
  ASSERT_EQ(full.status, 0) << full.err;
  struct Case {
    const char* start;
    std::uint64_t start_ps;
  };
  for (const Case c : {Case{"20.5", 20'500'000'000'000}, Case{"0:03.36", 3'360'000'000'000}}) {
    const std::string tag = dir + "/" + c.start;
    const auto part =
        run_program(RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--start", c.start, "--frame-hashes",
                                  tag + ".hashes", "--wav", tag + ".wav", "--frames", tag + "-frames"});
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(part.out, full.out) << "the console is the whole run's";
    const auto all = lines_of(read_file(dir + "/full.hashes")), from = lines_of(read_file(tag + ".hashes"));
    ASSERT_FALSE(from.empty());
    ASSERT_LT(from.size(), all.size());
    EXPECT_TRUE(std::equal(from.begin(), from.end(), all.end() - static_cast<std::ptrdiff_t>(from.size())))
        << c.start << ": the scan-outs are the full run's last ones";
    // The frame files carry the machine's numbers: the first is the first hash line's.
    const auto files = frame_files(tag + "-frames");
    ASSERT_EQ(files.size(), from.size());
    EXPECT_NE(files.front().find(from.front().substr(0, from.front().find(' '))), std::string::npos) << files.front();
    // The sound: output frame n of the full WAV lies at n / 44100 s.
    const std::string a = read_file(dir + "/full.wav").substr(44), b = read_file(tag + ".wav").substr(44);
    const std::uint64_t skip = (c.start_ps * 44100 + 999'999'999'999) / 1'000'000'000'000;
    ASSERT_EQ(a.size() / 4 - skip, b.size() / 4) << c.start;
    EXPECT_TRUE(a.compare(4 * skip, std::string::npos, b) == 0)
        << c.start << ": the WAV is the full one's from the instant on";
  }
  // On the wall clock (--realtime) the machine runs ahead on the virtual clock, then in real
  // time: the same scan-outs as the headless run's from the instant on.
  const auto ahead = run_program(RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--start", "46",
                                               "--frame-hashes", dir + "/ahead-headless.hashes"});
  const auto late = run_program(RETRACE_EXE, {"--realtime", "--no-sound", "--data", RETRACE_DATA_DIR, "--start", "46",
                                              "--frame-hashes", dir + "/ahead-realtime.hashes"});
  ASSERT_EQ(ahead.status, 0) << ahead.err;
  ASSERT_EQ(late.status, 0) << late.err;
  EXPECT_EQ(read_file(dir + "/ahead-realtime.hashes"), read_file(dir + "/ahead-headless.hashes"));
  EXPECT_EQ(late.out, full.out);
  // A bad instant is a usage error.
  EXPECT_EQ(run_program(RETRACE_EXE, {"--headless", "--start", "1:75"}).status, 2);
  EXPECT_EQ(run_program(RETRACE_EXE, {"--headless", "--start", "soon"}).status, 2);
}

}  // namespace
