// What retrace and retrace-tool do with their output files: an output that cannot be written in
// full ends the run with status 3 and says what was kept (never a partial file under the user's
// name), an existing output is refused without --overwrite, and devices and pipes are written.
// Full disks are /dev/full or a file-size limit; unwritable directories are real for root too
// (the program runs as another user through setpriv).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/run_program.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string RETRACE = RETRACE_EXE;
const std::string TOOL = RETRACE_TOOL_EXE;
const std::string DATA = RETRACE_DATA_DIR;

std::vector<std::string> headless(std::vector<std::string> more) {
  std::vector<std::string> args = {"--headless", "-q", "--data", DATA};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// `args` run under /bin/sh with a file-size limit of `blocks` (the shell's unit: 512 or 1024
// bytes). SIGXFSZ keeps its default action (the end of the process): the programs ignore it
// themselves, so a write past the limit fails as on a full disk.
ProgramResult run_with_size_limit(int blocks, const std::string& program, const std::vector<std::string>& args) {
  std::string command = "ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\"";
  std::vector<std::string> sh_args = {"-c", command, program};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return run_program("/bin/sh", sh_args);
}

// `args` run as a user who cannot write into directories made by the test (nobody, when the test
// runs as root; the test's own user otherwise, with the directory made read-only).
ProgramResult run_as_other_user(const std::string& program, const std::vector<std::string>& args) {
  if (geteuid() != 0) return run_program(program, args);
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", all);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void touch(const std::string& path) { std::ofstream(path) << "the user's own file\n"; }

TEST(FailedOutputs, EndTheRunWithStatusThreeAndSayWhatWasKept) {
  const std::string dir = fresh_directory("outputs-failed");
  const std::string locked = dir + "/locked";
  fs::create_directory(locked);
  chmod(locked.c_str(), 0555);
  // A fake ffmpeg that answers -version but fails every encode.
  const std::string bin = dir + "/bin";
  fs::create_directory(bin);
  std::ofstream(bin + "/ffmpeg") << "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\ncat >/dev/null\nexit 1\n";
  chmod((bin + "/ffmpeg").c_str(), 0755);
  // And one that is broken: it fails even its -version.
  const std::string broken_bin = dir + "/broken-bin";
  fs::create_directory(broken_bin);
  std::ofstream(broken_bin + "/ffmpeg") << "#!/bin/sh\nexit 1\n";
  chmod((broken_bin + "/ffmpeg").c_str(), 0755);

  struct Case {
    const char* what;
    ProgramResult result;
    std::string said;                 // in the message
    std::vector<std::string> absent;  // no file of that name is left
  };
  const Case cases[] = {
      {"wav on a full device",
       run_program(RETRACE, headless({"--wav", "/dev/full"})),
       "could not write all of /dev/full",
       {}},
      {"frame hashes on a full device",
       run_program(RETRACE, headless({"--frame-hashes", "/dev/full"})),
       "could not write all of /dev/full (No space left on device)",
       {}},
      // Counted from the start instant on, in a directory named with a trailing slash.
      {"frames from a start instant in an unwritable directory",
       run_as_other_user(RETRACE, headless({"--no-gus", "--frames", locked + "/", "--start", "47"})),
       "only 0 of the run's 57 frames were saved in " + locked + "\n",
       {}},
      {"wav past the size limit",
       run_with_size_limit(256, RETRACE, headless({"--wav", dir + "/big.wav"})),
       "kept as " + dir + "/big.partial.wav",
       {dir + "/big.wav"}},
      {"frame hashes past the size limit",
       run_with_size_limit(4, RETRACE, headless({"--no-gus", "--frame-hashes", dir + "/h.txt"})),
       "kept as " + dir + "/h.partial.txt",
       {dir + "/h.txt"}},
      {"mod render past the size limit",
       run_with_size_limit(64, TOOL, {"mod", "render", DATA + "/notime.MOD", dir + "/m.wav", "--seconds", "5"}),
       "the partial file was removed",
       {dir + "/m.wav"}},
      {"frames past the size limit",
       run_with_size_limit(24, RETRACE, headless({"--no-gus", "--frames", dir + "/frames"})),
       "frames were saved in " + dir + "/frames",
       {}},
      {"frames in an unwritable directory",
       run_as_other_user(RETRACE, headless({"--no-gus", "--frames", locked})),
       "no further frames are saved",
       {}},
      {"frames directory that cannot be made",
       run_as_other_user(RETRACE, headless({"--no-gus", "--frames", locked + "/new"})),
       "cannot create the frames directory",
       {}},
      {"record with a failing encoder",
       run_program(RETRACE, headless({"--no-gus", "--keys", "100:esc", "--record", dir + "/a.mkv"}), {{"PATH", bin}}),
       "failed",
       {dir + "/a.mkv"}},
      {"record with a broken encoder",
       run_program(RETRACE, headless({"--no-gus", "--record", dir + "/b.mkv"}), {{"PATH", broken_bin}}),
       "the one on PATH failed",
       {dir + "/b.mkv"}},
      // Found before the run, not after it: ffmpeg would open the file only once frames came.
      {"record in an unwritable directory",
       run_as_other_user(RETRACE, headless({"--no-gus", "--record", locked + "/c.mkv"})),
       "cannot write " + locked + "/c.mkv",
       {locked + "/c.mkv"}},
      {"mod render on a full device",
       run_program(TOOL, {"mod", "render", DATA + "/notime.MOD", "/dev/full", "--seconds", "5"}),
       "cannot write /dev/full",
       {}},
      // Each command's messages start with its own name, whichever writer failed.
      {"picture in an unwritable directory",
       run_as_other_user(TOOL, {"picture", DATA + "/env1.lbm", locked + "/env.png"}),
       "retrace-tool picture: cannot write " + locked + "/env.png",
       {locked + "/env.png"}},
      {"ppm picture in an unwritable directory",
       run_as_other_user(TOOL, {"picture", DATA + "/env1.lbm", locked + "/env.ppm"}),
       "retrace-tool picture: cannot write " + locked + "/env.ppm",
       {locked + "/env.ppm"}},
      {"font on a full device",
       run_program(TOOL, {"font", "/dev/full"}),
       "retrace-tool font: cannot write /dev/full",
       {}},
      {"data set in an unwritable directory",
       run_as_other_user(TOOL, {"data", locked}),
       "retrace-tool data: cannot write " + locked + "/",
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.status, 3) << c.what << ": " << c.result.err;
    EXPECT_NE(c.result.err.find(c.said), std::string::npos) << c.what << ": " << c.result.err;
    for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(f)) << c.what << ": " << f;
  }
  // A --shots directory is made as --frames is; one that cannot be made is refused before the
  // window opens (so no display is needed to see it).
  const auto shots = run_as_other_user(RETRACE, {"--window", "--no-sound", "--data", DATA, "--shots", locked + "/new"});
  EXPECT_EQ(shots.status, 2) << shots.err;
  EXPECT_NE(shots.err.find("as the --shots directory: Permission denied"), std::string::npos) << shots.err;
  // The frames that were saved are whole pictures (the one cut short was removed), and fewer
  // than the run's.
  const auto frames = frame_files(dir + "/frames");
  ASSERT_FALSE(frames.empty());
  EXPECT_LT(frames.size(), 3000u);
  for (const std::string& f : frames) EXPECT_TRUE(read_png(f)) << f;
  // The partial WAV holds the sound up to the limit.
  EXPECT_GE(fs::file_size(dir + "/big.partial.wav"), 256u * 512);
  EXPECT_LE(fs::file_size(dir + "/big.partial.wav"), 256u * 1024);
}

// Ctrl+C ends the run with 130 even when an output failed too.
TEST(FailedOutputs, InterruptWinsOverAFailedOutput) {
  const ProgramResult r = run_program(
      "/bin/sh",
      {"-c", "\"$0\" --realtime --no-sound -q --data \"$1\" --wav /dev/full & sleep 1; kill -INT $!; wait $!", RETRACE,
       DATA},
      {{"SDL_AUDIODRIVER", "dummy"}});
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("could not write all of /dev/full"), std::string::npos) << r.err;
}

TEST(ExistingOutputs, AreRefusedWithoutOverwriteAndStreamsAreWritten) {
  const std::string dir = fresh_directory("outputs-existing");
  const std::string picture = DATA + "/env1.lbm";
  struct Case {
    const char* what;
    std::string program, path;
    std::vector<std::string> args;  // --overwrite is added for the second run
  } cases[] = {
      {"--wav", RETRACE, dir + "/a.wav", headless({"--no-gus", "--keys", "50:esc", "--wav", dir + "/a.wav"})},
      {"--frame-hashes", RETRACE, dir + "/h.txt", headless({"--no-gus", "--frame-hashes", dir + "/h.txt"})},
      {"--timing-log", RETRACE, dir + "/t.log", headless({"--no-gus", "--timing-log", dir + "/t.log"})},
      {"picture", TOOL, dir + "/p.png", {"picture", picture, dir + "/p.png"}},
      {"mod render", TOOL, dir + "/m.wav", {"mod", "render", DATA + "/notime.MOD", dir + "/m.wav", "--seconds", "1"}},
  };
  for (const Case& c : cases) {
    touch(c.path);
    const ProgramResult refused = run_program(c.program, c.args);
    EXPECT_EQ(refused.status, 2) << c.what << ": " << refused.err;
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << c.what << ": " << refused.err;
    EXPECT_EQ(read_file(c.path), "the user's own file\n") << c.what;
    std::vector<std::string> again = c.args;
    again.push_back("--overwrite");
    const ProgramResult replaced = run_program(c.program, again);
    EXPECT_EQ(replaced.status, 0) << c.what << ": " << replaced.err;
    EXPECT_NE(read_file(c.path), "the user's own file\n") << c.what;
  }
  // --record is refused before ffmpeg is looked for.
  touch(dir + "/v.mp4");
  EXPECT_EQ(run_program(RETRACE, headless({"--record", dir + "/v.mp4"}), {{"PATH", dir}}).status, 2);
  // A directory is never an output file, nor a file a frames directory.
  EXPECT_EQ(run_program(RETRACE, headless({"--wav", dir, "--overwrite"})).status, 2);
  EXPECT_EQ(run_program(RETRACE, headless({"--frames", dir + "/a.wav", "--overwrite"})).status, 2);

  // Devices and pipes need no --overwrite; a WAV on a pipe says "length unknown" in its header.
  EXPECT_EQ(run_program(RETRACE, headless({"--no-gus", "--keys", "50:esc", "--wav", "/dev/null"})).status, 0);
  const ProgramResult piped =
      run_program(TOOL, {"mod", "render", DATA + "/notime.MOD", "/dev/stdout", "--seconds", "1"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_GT(piped.out.size(), 44u + 44100 * 4 - 4);
  EXPECT_EQ(piped.out.substr(0, 8), std::string("RIFF\xff\xff\xff\xff", 8));
  // retrace's outputs on its standard output have it to themselves: the console text goes to
  // standard error.
  for (const char* option : {"--wav", "--frame-hashes"}) {
    const ProgramResult own = run_program(RETRACE, headless({"--keys", "50:esc", option, "/dev/stdout"}));
    ASSERT_EQ(own.status, 0) << option << ": " << own.err;
    EXPECT_EQ(own.out.find("ULTRASND found!"), std::string::npos) << option;
    EXPECT_NE(own.err.find("ULTRASND found!"), std::string::npos) << option << ": " << own.err;
  }
  const ProgramResult wav_out = run_program(RETRACE, headless({"--keys", "50:esc", "--wav", "/dev/stdout"}));
  EXPECT_EQ(wav_out.out.substr(0, 4), "RIFF");

  // The data set's own files are replaced.
  EXPECT_EQ(run_program(TOOL, {"data", dir + "/data"}).status, 0);
  EXPECT_EQ(run_program(TOOL, {"data", dir + "/data"}).status, 0);
}

TEST(ExistingOutputs, FramesDirectoryMustBeEmptyOrOverwrittenFramesOnly) {
  const std::string dir = fresh_directory("outputs-frames");
  const std::string frames = dir + "/frames";
  fs::create_directories(frames + "/sub");
  for (const char* name : {"000001.png", "009999.png", "notes.txt", "1.png"}) touch(frames + "/" + name);
  const std::vector<std::string> run = headless({"--no-gus", "--keys", "50:esc", "--frames", frames});
  const ProgramResult refused = run_program(RETRACE, run);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("already holds 5 files"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(frames + "/000001.png"), "the user's own file\n");

  std::vector<std::string> again = run;
  again.push_back("--overwrite");
  const ProgramResult replaced = run_program(RETRACE, again);
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_FALSE(fs::exists(frames + "/009999.png"));  // an old frame past the new run's last
  EXPECT_TRUE(read_png(frames + "/000001.png"));
  for (const char* kept : {"notes.txt", "1.png", "sub"}) EXPECT_TRUE(fs::exists(frames + "/" + kept)) << kept;
}

}  // namespace

// A font named by RETRACE_FONT that cannot be used is said: the demo goes on with the usual
// font, the font tool (asked for that font) writes nothing.
TEST(RefusedFont, IsSaidAndTheToolWritesNoOtherFont) {
  const std::string dir = testing_support::fresh_directory("refused_font");
  const std::map<std::string, std::string> env{{"RETRACE_FONT", dir}};  // a directory: no font
  const auto run = run_program(RETRACE, {"--headless", "--data", DATA, "--keys", "1:ESC"}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("retrace: RETRACE_FONT not used (cannot read " + dir + ")"), std::string::npos) << run.err;
  const auto tool = run_program(TOOL, {"font", dir + "/font.bin"}, env);
  EXPECT_EQ(tool.status, 1) << tool.err;
  EXPECT_NE(tool.err.find("retrace-tool font: RETRACE_FONT is no usable font"), std::string::npos) << tool.err;
  EXPECT_FALSE(fs::exists(dir + "/font.bin"));
}
