// The command lines of retrace-tool and retrace as a user meets them: help and version for the
// program and each command, usage errors with status 2, the picture's output format by name,
// -q and --progress-fd.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/support/run_program.h"

namespace {

using namespace testing_support;

const std::string TOOL = RETRACE_TOOL_EXE;
const std::string DATA = RETRACE_DATA_DIR;

TEST(ToolCommandLine, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // text the standard output / error must hold
  } cases[] = {
      {{}, 2, "", "usage: retrace-tool"},
      {{"--help"}, 0, "usage: retrace-tool [OPTIONS] COMMAND", ""},
      {{"-h"}, 0, "commands:", ""},
      {{"--version"}, 0, "retrace-tool " RETRACE_VERSION "\n", ""},
      {{"mesh", "--help"}, 0, "usage: retrace-tool mesh FILE [--dump]", ""},
      {{"mesh", "--version"}, 0, "retrace-tool " RETRACE_VERSION "\n", ""},
      {{"mod", "--help"}, 0, "retrace-tool mod render FILE OUT.wav [--seconds S]", ""},
      {{"picture", "-h"}, 0, "usage: retrace-tool picture", ""},
      {{"data", "--help"}, 0, "usage: retrace-tool data DIR", ""},
      {{"bogus"}, 2, "", "retrace-tool: unknown command 'bogus' (see retrace-tool --help)"},
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"mesh"}, 2, "", "retrace-tool mesh: expected one FILE"},
      {{"mesh", "a", "b"}, 2, "", "(see retrace-tool mesh --help)"},
      {{"mesh", "--dump=yes", "a"}, 2, "", "option '--dump' takes no value"},
      {{"mod", "dump", "x.mod", "--ticks"}, 2, "", "option --ticks needs a value"},
      {{"mod", "dump", "x.mod", "--ticks=-1"}, 2, "", "bad value for --ticks"},
      {{"mod", "dump", "x.mod", "--seconds=3"}, 2, "", "--seconds goes with mod render only"},
      {{"mod", "render", "x.mod", "o.wav", "--seconds", "1e9"}, 2, "", "bad value for --seconds"},
      {{"mod", "play", "x.mod"}, 2, "", "unknown action 'play'"},
      {{"picture", DATA + "/env1.lbm", "out.gif"}, 2, "", "must end in .png or .ppm"},
      {{"picture", DATA + "/env1.lbm", "out"}, 2, "", "must end in .png or .ppm"},
      {{"data"}, 2, "", "retrace-tool data: expected one directory"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = run_program(TOOL, c.args);
    const std::string name = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << name << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << name << ": " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << name << ": " << r.err;
    if (c.status == 2 && !c.args.empty()) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

TEST(ToolCommandLine, MeshTakesItsOptionBeforeOrAfterTheFile) {
  const ProgramResult after = run_program(TOOL, {"mesh", DATA + "/duck3.dat", "--dump"});
  const ProgramResult before = run_program(TOOL, {"mesh", "--dump", DATA + "/duck3.dat"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  EXPECT_NE(after.out.find("\n  v 0 "), std::string::npos);
}

TEST(ToolCommandLine, PictureWritesPngOrPpmByTheOutputsName) {
  const std::string dir = fresh_directory("cli-picture");
  for (const std::string& out : {dir + "/title.png", dir + "/title.PPM", dir + "/title.ppm"})
    ASSERT_EQ(run_program(TOOL, {"picture", DATA + "/screen01.lbm", out}).status, 0) << out;
  const auto png = read_png(dir + "/title.png");
  const auto ppm = read_ppm(dir + "/title.ppm");
  ASSERT_TRUE(png);
  ASSERT_TRUE(ppm);
  EXPECT_EQ(*png, *ppm);
  EXPECT_EQ(png->width, 320);
  EXPECT_TRUE(read_ppm(dir + "/title.PPM"));
}

// A bad byte in a value is shown escaped, so that the message is whole and readable.
TEST(RetraceCommandLine, BadBytesInMessagesAreEscaped) {
  const ProgramResult r = run_program(RETRACE_EXE, {"--keys", std::string("4\x01"
                                                                          "0:esc\x1b[2J")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'4\\x010:esc\\x1b[2J'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  const ProgramResult avi = run_program(RETRACE_EXE, {"--headless", "--record", "out.avi"});
  EXPECT_EQ(avi.status, 2) << avi.err;  // an unknown --record extension is a bad value
}

// Without a display the run says so once; -q leaves that out but keeps the program's output.
TEST(RetraceCommandLine, QuietLeavesOutNoticesButNotTheProgram) {
  const std::map<std::string, std::string> no_display = {{"SDL_VIDEODRIVER", "offscreen"}};
  const std::vector<std::string> unset = {"ULTRASND", "DISPLAY", "WAYLAND_DISPLAY"};
  const ProgramResult loud = run_program(RETRACE_EXE, {"--data", DATA, "--no-gus", "--cp437"}, no_display, unset);
  const ProgramResult quiet =
      run_program(RETRACE_EXE, {"-q", "--data", DATA, "--no-gus", "--cp437"}, no_display, unset);
  ASSERT_EQ(loud.status, 0) << loud.err;
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_NE(loud.err.find("running headless"), std::string::npos) << loud.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, loud.out);
  EXPECT_NE(quiet.out.find("ULTRASND not found!"), std::string::npos);
  // Errors are never silenced.
  EXPECT_NE(run_program(RETRACE_EXE, {"-q", "--bogus"}).err.find("unknown option"), std::string::npos);
}

// --start past the program's end: the run says the outputs hold nothing; the status is the
// program's.
TEST(RetraceCommandLine, StartPastTheEndIsSaid) {
  const ProgramResult r = run_program(RETRACE_EXE, {"--headless", "--no-gus", "--data", DATA, "--start", "49"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the program ended at 47.82 s, before the start instant 49.00 s"), std::string::npos) << r.err;
  const ProgramResult fullscreen =
      run_program(RETRACE_EXE, {"--headless", "--fullscreen", "--no-gus", "--data", DATA, "--keys", "10:esc"});
  EXPECT_EQ(fullscreen.status, 0) << fullscreen.err;
  EXPECT_NE(fullscreen.err.find("--fullscreen has no effect with --headless"), std::string::npos) << fullscreen.err;
}

// Without a sound device the run says so in one line of its own: the sound library's lines
// (ALSA's eight when there is no card) are not shown.
TEST(RetraceCommandLine, NoSoundDeviceIsOneLineWithoutTheLibrarysNoise) {
  const ProgramResult r = run_program(
      "/bin/sh", {"-c", "\"$0\" --realtime --data \"$1\" --no-gus & sleep 1; kill -INT $!; wait $!", RETRACE_EXE, DATA},
      {{"SDL_AUDIODRIVER", "alsa"}, {"AUDIODEV", "retrace-test-no-such-device"}});
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("retrace: no sound device (", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
}

// A window that cannot open is one line of retrace's own: the video driver's complaint (Wayland's
// without XDG_RUNTIME_DIR) is not shown.
TEST(RetraceCommandLine, NoWindowIsOneLineWithoutTheLibrarysNoise) {
  const ProgramResult r =
      run_program(RETRACE_EXE, {"--window", "--no-sound", "--data", DATA}, {{"SDL_VIDEODRIVER", "wayland"}},
                  {"ULTRASND", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("retrace: cannot open the window: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// --progress-fd 1: the lines between the console's, frame=N total=M elapsed=S with N rising,
// the last with the real total, then progress=end.
TEST(RetraceCommandLine, ProgressLinesGoToTheDescriptorGiven) {
  const std::string dir = fresh_directory("cli-progress");
  const ProgramResult r = run_program(
      RETRACE_EXE, {"--headless", "-q", "--no-gus", "--data", DATA, "--wav", dir + "/a.wav", "--progress-fd=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::vector<std::string> progress;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("frame=", 0) == 0 || line.rfind("progress=", 0) == 0) progress.push_back(line);
  ASSERT_GE(progress.size(), 2u) << r.out;
  EXPECT_EQ(progress.back(), "progress=end");
  unsigned long long previous = 0, frame = 0, total = 0;
  double elapsed = 0;
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    ASSERT_EQ(std::sscanf(progress[i].c_str(), "frame=%llu total=%llu elapsed=%lf", &frame, &total, &elapsed), 3)
        << progress[i];
    EXPECT_GE(frame, previous);
    EXPECT_GE(total, frame);
    previous = frame;
  }
  EXPECT_EQ(frame, total);
  EXPECT_GT(frame, 3000u);
}

}  // namespace
