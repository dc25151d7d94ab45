// The mesh tool and the demo program run as processes: the tool's output format, and the demo's
// 3D scene with the data set and with a mesh file missing.
#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <regex>
#include <sstream>

#include "fixtures.h"

using namespace scene_test;

namespace {

struct run_result {
  int status;
  std::string out;
};

// Runs a shell command, giving its exit status and standard output.
run_result run(const std::string& command) {
  run_result r{-1, {}};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::string DATA = RETRACE_DATA_DIR;
const std::string TOOL = RETRACE_TOOL_EXE;

}  // namespace

TEST(MeshTool, OneLinePerObjectAndTheDump) {
  const run_result gadget = run(TOOL + " mesh " + DATA + "/vehje.3ds");
  ASSERT_EQ(gadget.status, 0);
  const std::regex line(
      "object 0 name \"vehje\" vertices (\\d+) faces (\\d+) triangles (\\d+) quads 0 radius (\\d+) position 0 0 0 "
      "box (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(gadget.out, m, line)) << gadget.out;
  EXPECT_EQ(m[2], m[3]);  // all triangles
  const int vertices = std::stoi(m[1]), faces = std::stoi(m[2]);
  const run_result dump = run(TOOL + " mesh --dump " + DATA + "/vehje.3ds");
  ASSERT_EQ(dump.status, 0);
  EXPECT_EQ(count_of(dump.out, "\n  v "), vertices);
  EXPECT_EQ(count_of(dump.out, "\n  f "), faces);
  EXPECT_NE(dump.out.find("\n  v 0 "), std::string::npos);
  EXPECT_NE(dump.out.find(" uv "), std::string::npos);
  EXPECT_NE(dump.out.find(" -1\n"), std::string::npos);  // triangles end in -1
  const run_result duck = run(TOOL + " mesh " + DATA + "/duck3.dat");
  EXPECT_EQ(duck.status, 0);
  EXPECT_EQ(duck.out.rfind("object 0 name \"\" vertices ", 0), 0u) << duck.out;
}

// A file the tool cannot load gives status 1, nothing on the standard output and one line that
// says why: what stood in the way of reading it, or that no reader took its bytes.
TEST(MeshTool, UnloadableFileExitsWithStatus1AndSaysWhy) {
  TempDir dir;
  const std::string junk = dir.write_text("junk.bin", "not a mesh at all");
  std::ifstream gadget(DATA + "/vehje.3ds", std::ios::binary);
  std::vector<std::uint8_t> cut((std::istreambuf_iterator<char>(gadget)), std::istreambuf_iterator<char>());
  ASSERT_GT(cut.size(), 200u);
  cut.resize(cut.size() / 2);
  const std::string truncated = dir.write("cut.3ds", cut);
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string not_a_mesh =
      ": not a mesh file the readers know (DAT, 3D Studio or object list), or a damaged or cut one\n";
  struct Case {
    std::string file, message;
  } cases[] = {
      {dir.file("missing.3ds"), "cannot open " + dir.file("missing.3ds") + ": No such file or directory\n"},
      {dir.path().string(), dir.path().string() + " is a directory\n"},
      {fifo, fifo + " is not a regular file\n"},
      {junk, junk + not_a_mesh},
      {truncated, truncated + not_a_mesh},
  };
  for (const Case& c : cases) {
    const run_result r = run(TOOL + " mesh " + c.file + " 2>" + dir.file("err.txt"));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    std::ifstream err(dir.file("err.txt"));
    std::stringstream text;
    text << err.rdbuf();
    EXPECT_EQ(text.str(), "retrace-tool mesh: " + c.message);
  }
  EXPECT_EQ(run(TOOL + " mesh 2>/dev/null").status, 2);
}

TEST(DemoRun, ThreeDSceneRunsToItsEndAndWithoutTheDuck) {
  TempDir dir;
  const std::string frames = dir.file("frames");
  std::filesystem::create_directories(frames);
  const run_result full =
      run(std::string(RETRACE_EXE) + " --headless --no-gus --data " + DATA + " --frames " + frames + " 2>&1");
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out.find("Can't load"), std::string::npos) << full.out;
  EXPECT_EQ(full.out.find("No luck"), std::string::npos);
  EXPECT_NE(full.out.find("on."), std::string::npos) << full.out;  // the farewell
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(frames)) ++count;
  EXPECT_GT(count, 200u + 2800u);  // title, tunnel, and the ring scene up to tick 2800

  // Without the duck: three loads fail, three gadgets stand on the ring (fewer than six objects).
  const std::string partial = dir.file("partial");
  std::filesystem::create_directories(partial);
  for (const auto& f : std::filesystem::directory_iterator(DATA))
    if (f.path().filename() != "duck3.dat") std::filesystem::copy(f.path(), partial / f.path().filename());
  const run_result without = run(std::string(RETRACE_EXE) + " --headless --no-gus --data " + partial + " 2>&1");
  EXPECT_EQ(without.status, 0);
  EXPECT_EQ(count_of(without.out, "Can't load duck3.dat!\n"), 3) << without.out;
  EXPECT_EQ(count_of(without.out, "Can't load vehje.3ds!"), 0);
  EXPECT_NE(without.out.find("on."), std::string::npos);
}
