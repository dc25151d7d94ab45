// Modules built in code for the music tests: a 31-sample ProTracker file with chosen samples,
// song and cells, as bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_music {

struct TestSample {
  std::uint32_t length_bytes = 0;
  std::uint8_t finetune = 0;
  std::uint8_t volume = 64;
  std::uint32_t loop_start_bytes = 0;
  std::uint32_t loop_length_bytes = 2;
  std::int8_t fill = 0;  // the value of every data byte
};

struct TestModule {
  std::string tag = "M.K.";
  int channels = 4;
  std::vector<TestSample> samples = std::vector<TestSample>(31);
  std::uint8_t song_length = 1;
  std::uint8_t restart = 0;
  std::uint8_t orders[128] = {};
  int patterns = 1;                 // patterns written to the file
  std::vector<std::uint8_t> cells;  // file cells, patterns * 64 * channels * 4 bytes

  TestModule() { resize(); }
  void resize() { cells.assign(static_cast<std::size_t>(patterns) * 64 * channels * 4, 0); }

  // A file cell: period (0 = none), sample, effect, parameter.
  void cell(int pattern, int row, int channel, std::uint16_t period, std::uint8_t sample, std::uint8_t effect,
            std::uint8_t param) {
    std::uint8_t* c = &cells[((static_cast<std::size_t>(pattern) * 64 + row) * channels + channel) * 4];
    c[0] = static_cast<std::uint8_t>((sample & 0xF0) | ((period >> 8) & 0x0F));
    c[1] = static_cast<std::uint8_t>(period);
    c[2] = static_cast<std::uint8_t>(((sample & 0x0F) << 4) | (effect & 0x0F));
    c[3] = param;
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(20, 0);
    std::memcpy(out.data(), "test module", 11);
    auto word = [&](std::uint32_t v) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    };
    for (const TestSample& s : samples) {
      out.insert(out.end(), 22, 0);
      word(s.length_bytes / 2);
      out.push_back(s.finetune);
      out.push_back(s.volume);
      word(s.loop_start_bytes / 2);
      word(s.loop_length_bytes / 2);
    }
    out.push_back(song_length);
    out.push_back(restart);
    out.insert(out.end(), orders, orders + 128);
    out.insert(out.end(), tag.begin(), tag.end());
    out.insert(out.end(), cells.begin(), cells.end());
    for (const TestSample& s : samples) out.insert(out.end(), s.length_bytes, static_cast<std::uint8_t>(s.fill));
    return out;
  }
};

}  // namespace test_music
