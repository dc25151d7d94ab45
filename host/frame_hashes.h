// Frame hashes: one line per scan-out, "INDEX WIDTHxHEIGHT SHA256", the SHA-256 of the picture as
// RGBA bytes (rows from the top, alpha 255). Two hosts whose runs give the same lines showed the
// same pictures (the browser's page is checked against `retrace --frame-hashes` this way).
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "pc/host_sink.h"

namespace host {

std::string frame_hash_line(const pc::Frame& frame);
// The same line for a picture already turned into RGBA bytes (a host that shows it so).
std::string frame_hash_line(std::uint64_t number, int width, int height, std::span<const std::uint8_t> rgba);
// A scan-out's pixels as RGBA bytes, rows from the top, alpha 255.
void frame_to_rgba(const pc::Frame& frame, std::vector<std::uint8_t>& rgba);

// --frame-hashes FILE: the lines of a run, written as its scan-outs come.
class FrameHashFile {
 public:
  FrameHashFile() = default;
  ~FrameHashFile();
  FrameHashFile(const FrameHashFile&) = delete;
  FrameHashFile& operator=(const FrameHashFile&) = delete;

  bool open(const std::string& path, std::string& error);
  bool is_open() const { return file_ != nullptr; }
  void add(const pc::Frame& frame);
  // Closes the file; false when any line could not be written.
  bool finish();

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace host
