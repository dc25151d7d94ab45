#include "music/module.h"

#include <cstring>

#include "music/gus.h"
#include "pc/pc.h"

std::uint32_t sample_length[32];
std::uint8_t sample_finetune[32];
std::uint8_t sample_volume[32];
std::uint32_t sample_loop_start[32];
std::uint32_t sample_loop_length[32];

std::uint8_t song_length = 0;
std::uint16_t restart_position = 0;
std::uint8_t order_table[128];
std::uint16_t channel_count = 0;
std::uint8_t* pattern_table[MAX_PATTERNS];

const char* module_error = "";

const module_tag module_tag_table[] = {{"2CHN", 2},  {"4CHN", 4},  {"M.K.", 4},  {"FLT4", 4},  {"FLT8", 8},
                                       {"6CHN", 6},  {"8CHN", 8},  {"10CH", 10}, {"12CH", 12}, {"14CH", 14},
                                       {"16CH", 16}, {"18CH", 18}, {"20CH", 20}, {"22CH", 22}, {"24CH", 24},
                                       {"26CH", 26}, {"28CH", 28}, {"30CH", 30}, {"32CH", 32}, {"STOP", 0}};

namespace {

const char* const ERROR_UNKNOWN_TYPE = "pt_takemod error: unknown module type!";
const char* const ERROR_NO_MEMORY = "pt_takemod error: not enough GUS memory!";
// Our own texts for files that do not hold what their header promises.
const char* const ERROR_TRUNCATED = "pt_takemod error: module file is truncated!";
const char* const ERROR_BAD_PATTERN = "pt_takemod error: order table names a pattern above 127!";

constexpr std::uint8_t MAX_SAMPLE_VOLUME = 64;
constexpr std::uint16_t MAX_RESTART = 126;
constexpr std::size_t ROWS = 64;
constexpr std::size_t CELL_BYTES = 4;

// Reading over the module buffer with a running position. The caller has checked the length.
struct module_reader {
  const std::uint8_t* data;
  std::size_t pos;
  std::uint8_t byte() { return data[pos++]; }
  std::uint16_t word() {
    const std::uint16_t v = static_cast<std::uint16_t>((data[pos] << 8) | data[pos + 1]);
    pos += 2;
    return v;
  }
  void skip(std::size_t n) { pos += n; }
};

void read_sample_headers(module_reader& in) {
  for (int i = 1; i <= MOD_SAMPLES; ++i) {
    in.skip(22);
    sample_length[i] = 2u * in.word();
    sample_finetune[i] = in.byte() & 0x0F;
    const std::uint8_t volume = in.byte();
    sample_volume[i] = volume > MAX_SAMPLE_VOLUME ? MAX_SAMPLE_VOLUME : volume;
    sample_loop_start[i] = 2u * in.word();
    sample_loop_length[i] = 2u * in.word();
  }
}

// The channel count of the tag at `tag`, 0 when the tag is unknown (or is the table's end).
std::uint16_t channels_for_tag(const std::uint8_t* tag) {
  const module_tag* entry = module_tag_table;
  while (std::memcmp(entry->tag, "STOP", 4) != 0 && std::memcmp(entry->tag, tag, 4) != 0) ++entry;
  return entry->channels;
}

// Cuts every sample to the data the file holds and every loop to its sample. A loop that starts
// at or past the end of its sample is dropped.
void clip_samples(std::size_t data_start, std::size_t length) {
  std::size_t pos = data_start;
  for (int i = 1; i <= MOD_SAMPLES; ++i) {
    const std::size_t available = pos < length ? length - pos : 0;
    if (sample_length[i] > available) sample_length[i] = static_cast<std::uint32_t>(available);
    pos += sample_length[i];
    if (sample_loop_start[i] >= sample_length[i]) sample_loop_length[i] = 0;
    else if (sample_loop_start[i] + sample_loop_length[i] > sample_length[i])
      sample_loop_length[i] = sample_length[i] - sample_loop_start[i];
  }
}

// Copies one sample's bytes into card memory at gus_memory_next, with interrupts off so that the
// card's address registers are not disturbed.
void upload_sample(const std::uint8_t* bytes, std::uint32_t count) {
  const std::uint32_t flags = pc::save_flags();
  pc::cli();
  for (std::uint32_t k = 0; k < count; ++k) gus_poke(gus_memory_next + k, bytes[k]);
  pc::restore_flags(flags);
}

// Places sample i in card memory and records its addresses. False when the card is full.
bool place_sample(int i, const std::uint8_t* bytes) {
  const std::uint32_t length = sample_length[i];
  if (length == 0) {
    sample_card_start[i] = sample_card_end[i] = sample_card_loop_start[i] = sample_card_loop_end[i] = 0;
    return true;
  }
  if (length > gus_memory_free) return false;
  upload_sample(bytes, length);
  const std::uint32_t start = gus_memory_next;
  sample_card_start[i] = start;
  sample_card_end[i] = start + length - 1;
  if (sample_loop_length[i] > 2) {
    sample_card_loop_start[i] = start + sample_loop_start[i] - 1;
    sample_card_loop_end[i] = start + sample_loop_start[i] + sample_loop_length[i] - 1;
  } else {
    sample_card_loop_start[i] = sample_card_loop_end[i] = 0;
  }
  gus_memory_next += length;
  gus_memory_free = gus_memory_size - gus_memory_next;
  return true;
}

void set_active_voices() {
  gus_voices = channel_count > 14 ? channel_count : 14;
  gus_rate = gus_rate_table[gus_voices];
  pc::outb(static_cast<std::uint16_t>(gus_base + GUS_REGISTER_SELECT), 0x0E);
  pc::outb(static_cast<std::uint16_t>(gus_base + GUS_DATA_8), static_cast<std::uint8_t>(gus_voices - 1 + 0xC0));
}

}  // namespace

// Row 0 as the format's base table; the other rows from the ProTracker table of each finetune.
// Columns 24-59 are that table; 0-11 and 12-23 are four and two times columns 24-35; 60-71 and
// 72-83 are half and a quarter of columns 48-59, truncated; column 84 repeats 83.
namespace {
constexpr std::uint16_t PROTRACKER_PERIODS[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114}};

struct period_rows {
  std::uint16_t rows[16][85];
};

constexpr period_rows build_period_table() {
  period_rows t{};
  for (int f = 0; f < 16; ++f) {
    const std::uint16_t* pt = PROTRACKER_PERIODS[f];
    for (int j = 0; j < 12; ++j) {
      t.rows[f][j] = static_cast<std::uint16_t>(pt[j] * 4);
      t.rows[f][12 + j] = static_cast<std::uint16_t>(pt[j] * 2);
      t.rows[f][60 + j] = static_cast<std::uint16_t>(pt[24 + j] / 2);
      t.rows[f][72 + j] = static_cast<std::uint16_t>(pt[24 + j] / 4);
    }
    for (int j = 0; j < 36; ++j) t.rows[f][24 + j] = pt[j];
    t.rows[f][84] = t.rows[f][83];
  }
  return t;
}
constexpr period_rows PERIODS = build_period_table();

// The first note of row 0 whose period is at or below `period`.
constexpr std::uint8_t search_note(std::uint32_t period) {
  for (std::uint8_t j = 0; j < 84; ++j)
    if (PERIODS.rows[0][j] <= period) return j;
  return NOTE_NONE;
}

// The same search done at compile time for every period a file can hold (12 bits): a module's
// patterns have a few thousand cells, most of them empty (period 0, which searched all 84).
constexpr std::uint32_t FILE_PERIODS = 4096;
struct note_lookup {
  std::uint8_t note[FILE_PERIODS];
};
constexpr note_lookup build_note_lookup() {
  note_lookup t{};
  for (std::uint32_t p = 0; p < FILE_PERIODS; ++p) t.note[p] = search_note(p);
  return t;
}
constexpr note_lookup NOTE_OF_PERIOD = build_note_lookup();
}  // namespace

const std::uint16_t (&period_table)[16][85] = PERIODS.rows;

std::uint8_t note_for_period(std::uint32_t period) {
  return period < FILE_PERIODS ? NOTE_OF_PERIOD.note[period] : search_note(period);
}

// Sample numbers above 31 name no sample header; they are read as "no sample" so that no table
// is indexed past its end.
void convert_pattern(std::uint8_t* cells) {
  const std::size_t count = std::size_t{channel_count} * ROWS;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t* cell = cells + k * CELL_BYTES;
    const std::uint32_t period = (std::uint32_t{cell[0]} & 0x0F) << 8 | cell[1];
    std::uint8_t sample = static_cast<std::uint8_t>((cell[0] & 0xF0) | (cell[2] >> 4));
    if (sample > MOD_SAMPLES) sample = 0;
    const std::uint8_t effect = cell[2] & 0x0F;
    cell[0] = sample;
    cell[1] = note_for_period(period);
    cell[2] = effect;
  }
}

// The file is checked against its layout before anything is converted: a file shorter than its
// header and patterns, or an order table naming a pattern above 127, is refused. Sample data that
// runs past the end of the file is cut to what is there (many modules in circulation lose a few
// bytes of their last sample), and loops are cut to their samples.
int pt_takemod(std::uint8_t* module, std::size_t length) {
  if (module == nullptr || length < MOD_HEADER_BYTES) {
    module_error = ERROR_TRUNCATED;
    return 0;
  }
  module_reader in{module, 0};
  in.skip(20);
  read_sample_headers(in);
  song_length = in.byte();
  // Songs are at most 128 entries long: the order table has no more.
  if (song_length > 128) song_length = 128;
  restart_position = in.byte();
  if (restart_position > MAX_RESTART) restart_position = 0;
  for (std::uint8_t& entry : order_table) entry = in.byte();

  const std::uint16_t channels = channels_for_tag(module + in.pos);
  in.skip(4);
  channel_count = channels;
  if (channels == 0) {
    module_error = ERROR_UNKNOWN_TYPE;
    return 0;
  }
  int highest = 0;
  for (std::uint8_t entry : order_table)
    if (entry > highest) highest = entry;
  if (highest >= MAX_PATTERNS) {
    channel_count = 0;
    module_error = ERROR_BAD_PATTERN;
    return 0;
  }
  const std::size_t pattern_bytes = std::size_t{channels} * ROWS * CELL_BYTES;
  const std::size_t patterns = static_cast<std::size_t>(highest) + 1;
  if (length - in.pos < patterns * pattern_bytes) {
    channel_count = 0;
    module_error = ERROR_TRUNCATED;
    return 0;
  }
  for (std::size_t k = 0; k < patterns; ++k) {
    pattern_table[k] = module + in.pos;
    convert_pattern(pattern_table[k]);
    in.skip(pattern_bytes);
  }
  for (std::size_t k = patterns; k < MAX_PATTERNS; ++k) pattern_table[k] = nullptr;
  clip_samples(in.pos, length);

  if (music_on == 1) {
    for (int i = 1; i <= MOD_SAMPLES; ++i) {
      if (!place_sample(i, module + in.pos)) {
        module_error = ERROR_NO_MEMORY;
        return 0;
      }
      in.skip(sample_length[i]);
    }
    set_active_voices();
  }
  return 1;
}
