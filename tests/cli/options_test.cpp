// The retrace program's option table, parsed in-process: both value forms, abbreviations, every
// kind of usage error, and the README's option list against --help.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/cli.h"
#include "host/options.h"

namespace {

struct Parsed {
  host::ParseResult result;
  host::Options options;
};

// Runs the real parser in-process on an argv built as main would receive it, and gives back both
// the verdict and the options it filled in. An invalid command line therefore shows up as a
// ParseResult the test can compare.
Parsed parse(std::vector<std::string> args) {
  // The program name has to go in before the pointers are taken below: inserting moves the
  // strings, and data() pointers taken earlier would dangle.
  args.insert(args.begin(), "retrace");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends in a null pointer as the C standard promises main; argc is taken from args.size(),
  // so the null is not counted.
  argv.push_back(nullptr);
  Parsed p;
  p.result = host::parse_options(static_cast<int>(args.size()), argv.data(), p.options);
  // The quiet setting belongs to the process, not to this Options object, so it is put back after
  // each parse to keep one case from silencing the next.
  cli::set_quiet(false);
  return p;
}

TEST(RetraceOptions, ValuesComeAfterABlankOrAnEqualsSign) {
  struct Case {
    std::vector<std::string> args;
    std::string frames;
  } cases[] = {
      {{"--frames", "out"}, "out"},
      {{"--frames=out"}, "out"},
      {{"--frames", "--headless"}, "--headless"},  // a value may look like an option
      {{"--frames=a=b"}, "a=b"},
  };
  // "--frames=a=b" must give "a=b": only the first equals sign separates name from value.
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.result, host::ParseResult::run) << c.args[0];
    EXPECT_EQ(p.options.frames_dir, c.frames) << c.args[0];
  }
  EXPECT_TRUE(parse({"--integer"}).options.integer_scale);  // an unambiguous abbreviation
  const Parsed all = parse({"--headless", "-q", "--gus-port=240", "--gus-memory", "512", "--progress-fd=2",
                            "--keys=400:esc", "--no-gus", "--cp437", "--wav=x.wav"});
  // Stops the test here on a refusal, since the fields checked below mean something only after a
  // successful parse.
  ASSERT_EQ(all.result, host::ParseResult::run);
  EXPECT_TRUE(all.options.headless);
  EXPECT_TRUE(all.options.quiet);
  // The port is read as hexadecimal even without a prefix, so "240" is 0x240 (576), while the
  // "512" for the memory is decimal.
  EXPECT_EQ(all.options.gus_port, 0x240);
  EXPECT_EQ(all.options.gus_memory_kb, 512u);
  EXPECT_EQ(all.options.progress_fd, 2);
  // One "400:esc" makes two events, the press and its release.
  EXPECT_EQ(all.options.keys.size(), 2u);
  EXPECT_FALSE(all.options.gus);
  EXPECT_TRUE(all.options.raw_console);
  EXPECT_EQ(all.options.wav_path, "x.wav");
}

// Each case must be refused by itself. "--g" fits both --gus-port and --gus-memory, and "--fram"
// both --frames and --frame-hashes, so neither is a usable abbreviation. Options that exclude each
// other appear in both orders, because the refusal must not depend on which comes first.
TEST(RetraceOptions, UsageErrorsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-x"},
      {"--headless=1"},
      {"--frames"},
      {"--frames="},
      {"--g"},
      {"--fram=x"},
      {"stray"},
      {"--progress-fd", "99999999999"},
      {"--progress-fd=1x"},
      {"--progress-fd", "-1"},
      {"--gus-memory", "100"},
      {"--window", "--headless"},
      {"--keys", "5:nokey"},
      {"--headless", "--realtime"},
      {"--realtime", "--headless"},
  };
  for (const auto& args : cases) EXPECT_EQ(parse(args).result, host::ParseResult::exit_usage) << args[0];
}

// The README lists the options as --help does: the same rows, character for character.
TEST(RetraceOptions, ReadmeListsTheOptionsAsHelpDoes) {
  std::ifstream in(std::string(RETRACE_SOURCE_DIR) + "/README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string readme = ss.str();
  // The marker runs through the opening fence and its line end, so start + marker.size() is the
  // first byte of the first row.
  const std::string marker = "<!-- the option rows of retrace --help -->\n```text\n";
  const auto start = readme.find(marker);
  ASSERT_NE(start, std::string::npos) << "README.md has no option list";
  // Searching from behind the marker passes over fences of earlier code blocks; one of those would
  // put end before start, and the length below would wrap around.
  const auto end = readme.find("```\n", start + marker.size());
  ASSERT_NE(end, std::string::npos);
  host::Options scratch;
  EXPECT_EQ(readme.substr(start + marker.size(), end - start - marker.size()),
            cli::option_rows(host::option_table(scratch)))
      << "README.md's option list differs from --help: paste the rows of `build/retrace --help` there";
}

// Binary mode keeps the bytes as given, and the process id keeps test programs running at the same
// time apart. The stream is a temporary, closed at the end of its statement, so the file is
// complete before its path is returned.
std::string scratch_file(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + "/" + name + "-" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Values that could hang the machine or flood memory are refused, as is every bad value.
TEST(RetraceOptions, ValuesThatCouldHangOrFloodAreRefused) {
  for (const char* port : {"210", "220", "260", "0x240"})
    EXPECT_EQ(parse({"--gus-port", port}).result, host::ParseResult::run) << port;
  // The last value has more hex digits than 64 bits can hold and must be refused, not wrapped to
  // some port.
  for (const char* port : {"20", "40", "200", "270", "2a8", "221", "1220", "", "ffffffffffffffffff"})
    EXPECT_EQ(parse({"--gus-port", port}).result, host::ParseResult::exit_usage) << port;

  // 1,048,577 blanks, one byte more than 1 MiB.
  const std::string big = scratch_file("big-script", std::string((1 << 20) + 1, ' '));
  // The length 12 (2 bytes of mark, then 5 characters of 2 bytes) is needed because the text
  // contains zero bytes, where a plain C string would end. The literal is cut into pieces because
  // "\0" followed by the digit 0 would be read as one octal escape.
  const std::string utf16 = scratch_file("utf16-script", std::string("\xff\xfe"
                                                                     "4\0"
                                                                     "0\0"
                                                                     "0\0"
                                                                     ":\0"
                                                                     "a\0",
                                                                     12));
  const std::string with_bom = scratch_file("bom-script",
                                            "\xEF\xBB\xBF"
                                            "400:esc\n");
  const std::string commented = scratch_file("commented-script", "# the title\n  # indented\n400:esc\n");
  const std::string hash_inside = scratch_file("hash-script", "400:esc # too late for a comment\n");
  // In the 64-bit cases, a plain press at the last frame number is refused for its release, while
  // "+esc" has no release and the range form names its own end, so both of those fit.
  struct Case {
    std::string keys;
    bool accepted;
  } cases[] = {
      {"@/dev/zero", false},  // not a regular file: never read
      {"@" + ::testing::TempDir(), false},
      {"@" + big, false},
      {"@" + utf16, false},
      {"@" + hash_inside, false},
      {"@" + with_bom, true},
      {"@" + commented, true},
      {"18446744073709551616:esc", false},  // does not fit in 64 bits
      {"18446744073709551615:esc", false},  // its release would
      {"18446744073709551615:+esc", true},
      {"1-18446744073709551615:esc", true},
      {"400:esc#", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse({"--keys", c.keys}).result, c.accepted ? host::ParseResult::run : host::ParseResult::exit_usage)
        << c.keys;
  // The two comment lines add no events; only the press and release of esc remain.
  EXPECT_EQ(parse({"--keys", "@" + commented}).options.keys.size(), 2u);
}

TEST(RetraceOptions, RepeatedKeyScriptsCombineInOrder) {
  // The second option holds the earliest frame, so the events must be merged by frame, not just
  // appended. At frame 10 both options have an event, and the one given first (a, 0x1E) stays
  // ahead of c (0x2E).
  const Parsed p = parse({"--keys", "10:+a, 20:-a", "--keys=5:+b,10:+c"});
  ASSERT_EQ(p.result, host::ParseResult::run);
  std::vector<std::pair<std::uint64_t, std::uint8_t>> got;
  for (const host::KeyEvent& k : p.options.keys) got.push_back({k.frame, k.code});
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> want = {{5, 0x30}, {10, 0x1E}, {10, 0x2E}, {20, 0x1E}};
  EXPECT_EQ(got, want);
}

TEST(CliText, NumbersMustFitAndMessagesShowBadBytesEscaped) {
  std::uint64_t v = 0;
  EXPECT_TRUE(cli::parse_unsigned("18446744073709551615", UINT64_MAX, v));
  EXPECT_EQ(v, UINT64_MAX);
  for (const char* bad : {"18446744073709551616", "", "+1", " 1", "1 ", "0x10", "-0"})
    EXPECT_FALSE(cli::parse_unsigned(bad, UINT64_MAX, v)) << bad;
  // The limit itself is allowed: 255 passes with a maximum of 255, 256 does not.
  EXPECT_FALSE(cli::parse_unsigned("256", 255, v));
  EXPECT_TRUE(cli::parse_unsigned("255", 255, v));

  // Bytes that are not printable text appear as a backslash, x and two hex digits. The byte order
  // mark is escaped although it is valid UTF-8. In the UTF-16 case the zero byte becomes \x00 and
  // the digit 0 after it stays, giving \x000. E0 80 80 would decode to character 0, which UTF-8
  // allows only as a single byte.
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain", "'plain'"},
      {std::string("a\0b", 3), "'a\\x00b'"},
      {"\xEF\xBB\xBF"
       "400:esc",
       "'\\xef\\xbb\\xbf400:esc'"},
      {"K\xC3\xB6yh\xC3\xA4", "'K\xC3\xB6yh\xC3\xA4'"},  // UTF-8 passes
      {std::string("\xFF\xFE"
                   "4\0"
                   "0",
                   5),
       "'\\xff\\xfe4\\x000'"},  // UTF-16 does not
      {"tab\there\x1b[0m", "'tab\\x09here\\x1b[0m'"},
      {"\xC3", "'\\xc3'"},                    // a sequence cut short
      {"\xE0\x80\x80", "'\\xe0\\x80\\x80'"},  // an overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(cli::quoted(c.text), c.shown);
}

}  // namespace
