/*
 * Turns a Module into the bytes of a tracker file and converts between note names, table columns
 * and periods. Cells hold columns, and write_module looks up their periods only on output. The
 * header is always 1084 bytes, whatever the number of samples, followed by patterns and then
 * sample data. Words go out high byte first.
 */
#include "tools/song_mod_writer.h"

#include <cstring>

namespace tool::song {

namespace {

constexpr std::uint16_t PERIODS[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                       428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                       214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  // Writes exactly size bytes: longer text is cut, shorter text is filled with zeros, and text
  // that fills the field has no terminator.
  for (std::size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}
void put_word(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

std::uint16_t period_of_column(int column) {
  if (column < 24 || column > 59) return 0;
  return PERIODS[column - 24];
}

int column_of(const char* name) {
  static const char* const NAMES[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  for (int s = 0; s < 12; ++s)
    if (std::strncmp(name, NAMES[s], 2) == 0) return 24 + 12 * (name[2] - '1') + s;
  return -1;
}

std::vector<std::uint8_t> write_module(const Module& m) {
  std::vector<std::uint8_t> out;
  put_text(out, m.title, 20);
  for (int i = 0; i < 31; ++i) {
    const Sample empty;
    const Sample& s = i < static_cast<int>(m.samples.size()) ? m.samples[i] : empty;
    put_text(out, s.name, 22);
    // Lengths and loop points are stored in 16-bit words, so a sample can hold at most 131070
    // bytes.
    put_word(out, static_cast<std::uint32_t>(s.data.size() / 2));
    out.push_back(s.finetune & 0x0F);
    out.push_back(s.volume);
    if (s.loop_length > 2) {
      put_word(out, s.loop_start / 2);
      put_word(out, s.loop_length / 2);
    } else {
      put_word(out, 0);
      put_word(out, 1);  // one word: no loop, as trackers write it
    }
  }
  out.push_back(static_cast<std::uint8_t>(m.orders.size()));
  out.push_back(m.restart);
  for (int i = 0; i < 128; ++i) out.push_back(i < static_cast<int>(m.orders.size()) ? m.orders[i] : 0);
  // Any count other than 4 or 6 is tagged as 8 channels. The tag must agree with the channels of
  // each Pattern, because the cells carry no count of their own.
  const char* tag = m.channels == 4 ? "M.K." : m.channels == 6 ? "6CHN" : "8CHN";
  out.insert(out.end(), tag, tag + 4);
  for (const Pattern& p : m.patterns) {
    for (const Cell& c : p.cells) {
      const std::uint16_t period = period_of_column(c.note);
      // The sample number is split across two bytes around the 12-bit period. Sample 18 on A-2
      // with effect 12 and param 32 becomes 10 FE 2C 20.
      out.push_back(static_cast<std::uint8_t>((c.sample & 0xF0) | (period >> 8)));
      out.push_back(static_cast<std::uint8_t>(period));
      out.push_back(static_cast<std::uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
      out.push_back(c.param);
    }
  }
  // Data follows in header order with no separators, so a reader finds each sample by adding up
  // the lengths before it.
  for (const Sample& s : m.samples)
    for (std::int8_t v : s.data) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

}  // namespace tool::song
