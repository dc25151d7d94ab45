// The demo over damaged data, a table of cases: each of the six data files missing, empty, cut to
// half its length, with bytes flipped, unreadable, replaced by a directory and grown (sparse) to
// 4 GB, the demo run
// headless (Esc in the tunnel, once every file has been opened). Under the sanitizer build this
// is also the proof that nothing crashes. What must come out: the program's own message where it
// has one, the machine's line on standard error where the open failed (and only there: it is
// the only word the user gets for a picture), and the documented status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string STARTUP = " ULTRASND found!\nGUS init Ok.\n";
const std::string FAREWELL_CP437 = "K\x94yh\x84\x84 on.\n";

enum class Damage { missing, empty, truncated, flipped, unreadable, directory, huge };
const char* name_of(Damage d) {
  static const char* const NAMES[] = {"missing", "empty", "truncated", "flipped", "unreadable", "directory", "huge"};
  return NAMES[static_cast<int>(d)];
}
bool open_fails(Damage d) { return d == Damage::missing || d == Damage::unreadable || d == Damage::directory; }
const char* reason_of(Damage d) {
  return d == Damage::missing ? "not found" : d == Damage::unreadable ? "permission denied" : "a directory";
}

std::vector<char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_all(const fs::path& p, const std::vector<char>& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void damage(const fs::path& file, Damage d) {
  std::vector<char> bytes = read_all(file);
  switch (d) {
    case Damage::missing: fs::remove(file); break;
    case Damage::empty: write_all(file, {}); break;
    case Damage::truncated:
      bytes.resize(bytes.size() / 2);
      write_all(file, bytes);
      break;
    case Damage::flipped:
      // Every 97th byte from the 13th on: headers, counts and data alike.
      for (std::size_t i = 13; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
      write_all(file, bytes);
      break;
    case Damage::unreadable: fs::permissions(file, fs::perms::none); break;
    case Damage::directory:
      fs::remove(file);
      fs::create_directory(file);
      break;
    case Damage::huge: fs::resize_file(file, std::uintmax_t{4} << 30); break;  // no reader's buffer
  }
}

// What the program prints (code page 437 bytes) and its status for one file and damage.
struct Outcome {
  std::string out;
  int status;
};

Outcome expected(const std::string& file, Damage d) {
  const std::string normal = STARTUP + FAREWELL_CP437;
  if (file == "notime.MOD") {
    if (open_fails(d) || d == Damage::huge) return {" Can't load notime.MOD!", 1};
    if (d == Damage::empty) return {STARTUP + "pt_takemod error: module file is truncated!\n", 1};
    if (d == Damage::flipped) return {STARTUP + "pt_takemod error: unknown module type!\n", 1};
    return {normal, 0};  // half the sample data: the samples are cut short, the song plays
  }
  if (file == "vehje.3ds" || file == "duck3.dat") {
    std::string cant;
    for (int i = 0; i < 3; ++i) cant += "Can't load " + file + "!\n";
    return {STARTUP + cant + FAREWELL_CP437, 0};
  }
  return {normal, 0};  // the pictures: the program says nothing of them
}

struct Case {
  std::string file;
  Damage damage;
};

class DamagedData : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedData, NoCrashTheMessageTheMachinesLineAndTheStatus) {
  const Case& c = GetParam();
  const std::string label = c.file + "-" + name_of(c.damage);
  const std::string dir = copy_data_set("damaged-" + label);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  damage(fs::path(dir) / c.file, c.damage);

  std::vector<std::string> args = {"--headless", "--cp437", "--data", dir, "--keys", "330:esc,360:esc,390:esc"};
  std::string program = RETRACE_EXE;
  // Root reads every file: "unreadable" is made real by running as another user.
  if (c.damage == Damage::unreadable && geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", RETRACE_EXE});
    program = "/usr/bin/setpriv";
  }
  const ProgramResult r = run_program(program, args);
  const Outcome want = expected(c.file, c.damage);
  EXPECT_EQ(r.status, want.status) << r.err;
  EXPECT_EQ(r.out, want.out);
  const std::string line = "retrace: the program could not open \"" + c.file + "\" in " + dir;
  if (open_fails(c.damage)) {
    EXPECT_EQ(r.err, line + " (" + reason_of(c.damage) + ")\n");
  } else {
    EXPECT_EQ(r.err, "");
  }
  fs::permissions(dir, fs::perms::owner_all);
  if (c.damage == Damage::unreadable) fs::permissions(fs::path(dir) / c.file, fs::perms::owner_all);
  fs::remove_all(dir);
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const char* file : {"screen01.lbm", "kupadi.lbm", "env1.lbm", "vehje.3ds", "duck3.dat", "notime.MOD"})
    for (Damage d : {Damage::missing, Damage::empty, Damage::truncated, Damage::flipped, Damage::unreadable,
                     Damage::directory, Damage::huge})
      cases.push_back({file, d});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SixFiles, DamagedData, ::testing::ValuesIn(all_cases()), [](const auto& info) {
  std::string n = info.param.file + "_" + name_of(info.param.damage);
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace

namespace {

// Started where there is no data set and without --data, the line says where the build put it.
TEST(MissingDataLine, WithoutDataTheLineNamesTheBuildsDataSet) {
  const std::string empty = testing_support::fresh_directory("no-data-here");
  const std::string command = "cd '" + empty + "' && '" + RETRACE_EXE + "' --headless --cp437 2>&1 >/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string err;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) err.append(buffer, n);
  EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 1);
  const std::string data = fs::canonical(RETRACE_DATA_DIR).string();
  EXPECT_EQ(err, "retrace: the program could not open \"notime.MOD\" in " + fs::canonical(empty).string() +
                     " (not found); the build puts the data set in " + data + ": run with --data " + data + "\n");
}

}  // namespace
