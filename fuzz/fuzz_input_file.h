// The readers that take a file name get the fuzzer's bytes as a file of their own in the current
// directory, named after the process (so that several fuzzing processes can share a directory).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

inline const std::string& input_name(const char* extension) {
  static const std::string name = "fuzz-" + std::to_string(getpid()) + extension;
  return name;
}

inline bool write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace fuzz
