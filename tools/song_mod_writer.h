// A ProTracker module as plain records, and its file bytes: 31 sample headers, the song, a
// channel tag ("M.K." for 4 channels, "6CHN"/"8CHN" otherwise), the patterns and the sample data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool::song {

struct Sample {
  std::string name;
  std::vector<std::int8_t> data;  // even length
  std::uint8_t finetune = 0;
  std::uint8_t volume = 64;
  std::uint32_t loop_start = 0;   // bytes, even
  std::uint32_t loop_length = 0;  // bytes, even; 0 = no loop
};

struct Cell {
  std::uint8_t sample = 0;  // 0 = none
  int note = -1;            // period table column 24-59 (C-1 .. B-3), -1 = none
  std::uint8_t effect = 0;
  std::uint8_t param = 0;
};

struct Pattern {
  explicit Pattern(int channels) : cells(64 * static_cast<std::size_t>(channels)), channels(channels) {}
  Cell& at(int row, int channel) { return cells[static_cast<std::size_t>(row) * channels + channel]; }
  std::vector<Cell> cells;
  int channels;
};

struct Module {
  std::string title;
  int channels = 4;
  std::vector<Sample> samples;  // up to 31, numbered from 1
  std::vector<Pattern> patterns;
  std::vector<std::uint8_t> orders;
  std::uint8_t restart = 0;
};

// ProTracker period (finetune 0) of a note column 24-59; 0 for -1.
std::uint16_t period_of_column(int column);
// Column of a note name like "A-2" or "C#3" (octaves 1-3).
int column_of(const char* name);

std::vector<std::uint8_t> write_module(const Module& module);

}  // namespace tool::song
