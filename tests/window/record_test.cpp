// Video capture (--record) checked with ffprobe, a program nobody here wrote: the frame count is
// the number of scan-outs, the rate is the mode 13h frame rate exactly, every frame has one
// size, and the sound is as long as the pictures. Also: the refusals that come before a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/window/child_process.h"

namespace {

std::size_t count_scanouts(const std::string& timing_log) {
  std::ifstream in(timing_log);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) n += line.rfind("scanout ", 0) == 0;
  return n;
}

// ffprobe's KEY=VALUE lines for one stream of `file`.
std::map<std::string, std::string> probe(const std::string& file, const std::string& stream) {
  const auto r = testing_support::run_program(
      "/usr/bin/ffprobe",
      {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
       "stream=codec_name,width,height,r_frame_rate,avg_frame_rate,nb_read_frames,duration,sample_rate,"
       "channels:stream_tags=DURATION",
       "-of", "default=noprint_wrappers=1", file});
  std::map<std::string, std::string> values;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Matroska keeps a stream's length as a tag, HH:MM:SS.fraction.
  const std::string tag = values["TAG:DURATION"];
  if ((values["duration"].empty() || values["duration"] == "N/A") && tag.size() > 6) {
    const double h = std::stod(tag.substr(0, tag.find(':')));
    const double m = std::stod(tag.substr(tag.find(':') + 1, 2));
    const double sec = std::stod(tag.substr(tag.rfind(':') + 1));
    values["duration"] = std::to_string(h * 3600 + m * 60 + sec);
  }
  return values;
}

bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0; }

struct Case {
  const char* file;
  const char* video_codec;
  const char* audio_codec;
  double audio_tolerance_s;  // AAC's frames of 1024 samples round its length
};

TEST(Record, TheVideoHasEveryScanOutAtTheFrameRateWithSoundAsLong) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  for (const Case& c : {Case{"run.mp4", "h264", "aac", 0.03}, Case{"run.mkv", "ffv1", "flac", 0.003}}) {
    SCOPED_TRACE(c.file);
    const std::string dir = testing_support::fresh_directory(std::string("record_") + c.file);
    const std::string video = dir + "/" + c.file;
    // Esc in the tunnel: the run is short (the ring scene is skipped) and still crosses text
    // mode, mode 13h and text mode again.
    const auto r =
        testing_support::run_program(RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--keys", "300:esc",
                                                   "--record", video, "--timing-log", dir + "/timing.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("video written to " + video), std::string::npos) << r.err;
    const std::size_t scanouts = count_scanouts(dir + "/timing.log");
    ASSERT_GT(scanouts, 300u);

    auto v = probe(video, "v:0");
    EXPECT_EQ(v["codec_name"], c.video_codec);
    EXPECT_EQ(v["width"], "960");
    EXPECT_EQ(v["height"], "720");
    EXPECT_EQ(v["nb_read_frames"], std::to_string(scanouts));
    if (std::string(c.file).ends_with(".mp4")) {
      EXPECT_EQ(v["r_frame_rate"], "125875/1796");
    } else {  // Matroska counts time in milliseconds: the rate comes out close, not exact
      const std::string rate = v["avg_frame_rate"];
      ASSERT_NE(rate.find('/'), std::string::npos) << rate;
      EXPECT_NEAR(std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1)),
                  125875.0 / 1796.0, 0.01);
    }
    auto a = probe(video, "a:0");
    EXPECT_EQ(a["codec_name"], c.audio_codec);
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], "2");
    const double seconds = static_cast<double>(scanouts) * 1796.0 / 125875.0;
    ASSERT_FALSE(a["duration"].empty() || a["duration"] == "N/A") << "no audio duration";
    EXPECT_NEAR(std::stod(a["duration"]), seconds, c.audio_tolerance_s);
  }
}

// Ctrl+C in the middle of a render: the program stops, the video and the WAV are finished (the
// video as long as its sound, the WAV's header patched), and the status is 130.
TEST(Record, CtrlCFinishesEveryOutputAndEndsWith130) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  const std::string dir = testing_support::fresh_directory("record_interrupted");
  const std::string video = dir + "/cut.mkv", wav = dir + "/cut.wav";
  // On the wall clock, so that the signal surely comes in the middle of the run.
  Child retrace({RETRACE_EXE, "--realtime", "--no-sound", "--data", RETRACE_DATA_DIR, "--record", video, "--wav", wav,
                 "--timing-log", dir + "/timing.log"},
                {}, dir + "/log.txt");
  ASSERT_TRUE(retrace.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  retrace.signal(SIGINT);
  EXPECT_EQ(retrace.wait(std::chrono::seconds(60)), 130);
  const std::size_t scanouts = count_scanouts(dir + "/timing.log");
  ASSERT_GT(scanouts, 10u);
  auto v = probe(video, "v:0");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(scanouts));
  auto a = probe(video, "a:0");
  ASSERT_FALSE(a["duration"].empty() || a["duration"] == "N/A");
  EXPECT_NEAR(std::stod(a["duration"]), static_cast<double>(scanouts) * 1796.0 / 125875.0, 0.003);
  // The WAV's header gives its data's true length.
  std::ifstream in(wav, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  const std::uint32_t data_size =
      bytes[40] | (bytes[41] << 8) | (bytes[42] << 16) | (static_cast<std::uint32_t>(bytes[43]) << 24);
  EXPECT_EQ(data_size, bytes.size() - 44);
  EXPECT_GT(data_size, 44100u * 4);  // more than a second of sound
}

TEST(Record, AMissingFfmpegOrAnUnknownExtensionIsSaidBeforeTheRun) {
  const std::string dir = testing_support::fresh_directory("record_refused");
  auto r = testing_support::run_program(
      RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--record", dir + "/a.mp4"}, {{"PATH", dir}});
  EXPECT_EQ(r.status, 3);  // the output cannot be made here
  EXPECT_EQ(r.out, "");    // the program never started
  EXPECT_NE(r.err.find("ffmpeg"), std::string::npos) << r.err;
  r = testing_support::run_program(RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--record", dir + "/a.avi"});
  EXPECT_EQ(r.status, 2);  // a bad option value
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(".mp4"), std::string::npos) << r.err;
}

}  // namespace
