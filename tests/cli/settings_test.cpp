// The settings file: what its parser takes and refuses (line by line), and as a user meets it
// through retrace --print-config: the file's values, the options over them, --no-config, and bad
// lines reported with the file's name and line number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/settings.h"
#include "tests/support/run_program.h"

namespace {

TEST(SettingsParser, TakesSettingsUnderTheirSectionsAndReportsEveryOtherLine) {
  const std::string text =
      "# comment\n"
      "; comment\n"
      "\n"
      "[window]\n"
      "  size = 1280x960  \n"   // 5: blanks around are not the value's
      "integer-scale=true\r\n"  // 6: no blanks, a CR before the line end
      "fullscreen = maybe\n"    // 7: not yes or no
      "colour = red\n"          // 8: no such setting
      "[sound]\n"
      "latency = 20\n"  // 10
      "just words\n"    // 11: no '='
      "[elsewhere]\n"   // 12: no such section; its lines are not the program's
      "x = 1\n"
      "[card\n"  // 14: a broken heading
      "[capture]\n"
      "shots = a = b";  // 16: the value is all after the first '=', no line end
  std::vector<host::SettingLine> lines;
  std::vector<host::SettingProblem> problems;
  host::parse_settings(text, lines, problems);
  struct Want {
    std::string key, value;
    int line;
  };
  const std::vector<Want> want = {{"window.size", "1280x960", 5},
                                  {"window.integer-scale", "true", 6},
                                  {"sound.latency", "20", 10},
                                  {"capture.shots", "a = b", 16}};
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i].setting->key, want[i].key);
    EXPECT_EQ(lines[i].value, want[i].value);
    EXPECT_EQ(lines[i].line, want[i].line);
  }
  std::vector<int> problem_lines;
  for (const auto& p : problems) problem_lines.push_back(p.line);
  EXPECT_EQ(problem_lines, (std::vector<int>{7, 8, 11, 12, 14}));
  // Trailing comments after a blank, as the README's example writes them, and the lines under a
  // broken heading (reported one by one, whatever section came before).
  lines.clear();
  problems.clear();
  host::parse_settings(
      "[window]  ; the window\n"
      "size = 1280x960        # --window-size\n"  // 2
      "fullscreen = false\t; off\n"               // 3
      "[capture]\n"
      "shots = ~/a#b;c   # where\n"  // 5: '#' and ';' inside a word are the value's
      "[elsewhere]\n"                // 6: unknown
      "[card\n"                      // 7: broken
      "port = 230\n"                 // 8: reported, not dropped
      "[card]\n"
      "memory = 512 #\n"     // 10
      "port = # nothing\n",  // 11: an empty value, left to the option's check
      lines, problems);
  const std::vector<Want> commented = {{"window.size", "1280x960", 2},
                                       {"window.fullscreen", "false", 3},
                                       {"capture.shots", "~/a#b;c", 5},
                                       {"card.memory", "512", 10},
                                       {"card.port", "", 11}};
  ASSERT_EQ(lines.size(), commented.size());
  for (std::size_t i = 0; i < commented.size(); ++i) {
    EXPECT_EQ(lines[i].setting->key, commented[i].key);
    EXPECT_EQ(lines[i].value, commented[i].value);
    EXPECT_EQ(lines[i].line, commented[i].line);
  }
  problem_lines.clear();
  for (const auto& p : problems) problem_lines.push_back(p.line);
  EXPECT_EQ(problem_lines, (std::vector<int>{6, 7, 8}));
  // A setting before any section.
  lines.clear();
  problems.clear();
  host::parse_settings("size = 1x1\n", lines, problems);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 1);
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::fresh_directory("settings"); }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir_ + "/retrace");
    std::ofstream(dir_ + "/retrace/retrace.conf") << text;
  }
  testing_support::ProgramResult print_config(std::vector<std::string> args) {
    args.insert(args.begin(), "--print-config");
    return testing_support::run_program(RETRACE_EXE, args, {{"XDG_CONFIG_HOME", dir_}});
  }
  std::string file() const { return dir_ + "/retrace/retrace.conf"; }
  std::string dir_;
};

TEST_F(SettingsFile, OptionsOverrideTheFileAndEachValueSaysWhereItCameFrom) {
  write("[window]\nsize = 1280x960\nfullscreen = yes\n[card]\nport = 240\nmemory = 512\n[capture]\nshots = /tmp/x\n");
  const auto r = print_config({"--gus-port=250", "--no-fullscreen"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("window.size = 1280x960  # " + file() + ":2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("window.fullscreen = false  # option --no-fullscreen\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("card.port = 250  # option --gus-port\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("card.memory = 512  # " + file() + ":6\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("capture.shots = /tmp/x  # " + file() + ":8\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sound.latency = 11  # default\n"), std::string::npos) << r.out;
  // --no-config: the defaults and the options only.
  const auto none = print_config({"--no-config", "--audio-latency", "20"});
  EXPECT_NE(none.out.find("# settings file: not read (--no-config)"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("window.size = 960x720  # default\n"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("sound.latency = 20  # option --audio-latency\n"), std::string::npos) << none.out;
}

TEST_F(SettingsFile, BadLinesAreReportedWithFileAndLineAndTheRestApplies) {
  write("[window]\nsize = huge\ninteger-scale = true\n[card]\nmemory = 300\nport = 240\nnonsense\n");
  const auto r = print_config({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("retrace: " + file() + ":2: bad value for window.size"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("retrace: " + file() + ":5: bad value for card.memory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("retrace: " + file() + ":7: not NAME = VALUE"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("window.size = 960x720  # default\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("window.integer-scale = true  # " + file() + ":3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("card.port = 240  # " + file() + ":6\n"), std::string::npos) << r.out;
  // A bad option is still a usage error, whatever the file says.
  EXPECT_EQ(print_config({"--audio-latency=1"}).status, 2);
}

}  // namespace
