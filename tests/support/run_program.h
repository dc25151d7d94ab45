// Test support: running the built programs and reading what they leave behind.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
};

// Runs `program` with `args`. The environment is the test's own, less the variables named in
// `unset`, plus `set`.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& set = {},
                          const std::vector<std::string>& unset = {"ULTRASND"});

// A fresh empty directory under the build tree for this test process (removed with its contents
// first if it exists).
std::string fresh_directory(const std::string& name);

// Copies the data set into a fresh directory, leaving out the files named in `without`.
std::string copy_data_set(const std::string& name, const std::vector<std::string>& without = {});

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB
  bool operator==(const Image&) const = default;
};
std::optional<Image> read_png(const std::string& path);
// A binary PPM (P6, maxval 255), as netpbm writes it.
std::optional<Image> read_ppm(const std::string& path);

// The PNG frames in a --frames directory, in order.
std::vector<std::string> frame_files(const std::string& dir);

}  // namespace testing_support
