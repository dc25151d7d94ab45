// The module loader: takes a 31-sample ProTracker module read whole into memory, reads its sample
// headers and song, tells the channel count from the format tag, rewrites every pattern cell in
// place into the player's form (sample, note index, effect, parameter), copies the samples into
// the card's memory and sets the number of active voices.
//
// The module buffer stays in use: the player reads the converted patterns from it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t NOTE_NONE = 84;
inline constexpr int MAX_PATTERNS = 128;
inline constexpr int MOD_SAMPLES = 31;
inline constexpr std::size_t MOD_HEADER_BYTES = 1084;  // title, 31 sample headers, song, tag

// Sample headers, indices 1-31. Byte counts. Widened to 32 bits: a header's length of up to
// 65535 words is 131070 bytes, which a 16-bit count would cut short.
extern std::uint32_t sample_length[32];
extern std::uint8_t sample_finetune[32];  // period_table row, 0-15
extern std::uint8_t sample_volume[32];    // 0-64
extern std::uint32_t sample_loop_start[32];
extern std::uint32_t sample_loop_length[32];

extern std::uint8_t song_length;
extern std::uint16_t restart_position;
extern std::uint8_t order_table[128];
extern std::uint16_t channel_count;
// Address of each pattern's first converted cell inside the module buffer.
extern std::uint8_t* pattern_table[MAX_PATTERNS];

// 16 finetune rows of 85 periods; column 84 repeats column 83.
extern const std::uint16_t (&period_table)[16][85];

// The text of the last failure.
extern const char* module_error;

struct module_tag {
  char tag[5];
  std::uint16_t channels;
};
extern const module_tag module_tag_table[];

// Loads the module of `length` bytes at `module` (converted in place). 1 on success, 0 on failure
// with module_error set. With music_on 0 it reads and converts but puts nothing into the card.
int pt_takemod(std::uint8_t* module, std::size_t length);

// Converts channel_count x 64 cells from the file's form to the player's, in place.
void convert_pattern(std::uint8_t* cells);

// The note index of a file period, matched against row 0 of period_table.
std::uint8_t note_for_period(std::uint32_t period);
