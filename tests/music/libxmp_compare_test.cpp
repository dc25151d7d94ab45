// The player against libxmp (ProTracker mode, nearest interpolation) on the real modules of the
// Debian packages tecnoballz-data and freedroid-data: for the first 3000 ticks the row being
// played must be the same on every tick, and each channel's note and volume must be the same
// wherever none of the rules below is at work. Each rule is one where this player is built to
// differ from ProTracker (or where libxmp reports something other than the channel's state):
//
//   silent       libxmp reports volume 0 for a voice that is not sounding: its non-looping
//                sample has played to its end, or no note has started it yet (a sample number
//                alone). The player keeps the channel's volume; it does not follow the voice.
//   porta-note   a note with 3xx/5xy becomes channel_note at once; ProTracker's note stays the
//                old one while the pitch slides. Lasts until the channel's next plain note.
//   note-delay   EDx: the player takes the cell's note and sample volume on the row's tick;
//                ProTracker takes them when the delay runs out (or never, past the row).
//   slide-both   Axy/5xy/6xy with both nibbles set slide by x - y; ProTracker slides up by x
//                alone. Lasts until the channel's volume is set again (sample or Cxx).
//   no-period    a channel that never had a period skips its between-row ticks, volume slides
//                included. Lasts until the volume is set again.
//   tremolo      7xy marks the row but does not move the volume; libxmp reports the tremolo.
//
// Set RETRACE_XMP_REPORT=1 to print, per module, how often each rule was at work.
#include <gtest/gtest.h>

#include <xmp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"

namespace {

namespace fs = std::filesystem;
constexpr int TICKS = 3000;
constexpr int XMP_NOTE_OFFSET = 24;  // libxmp's note of period 856 is 48; ours is 24
constexpr std::uint8_t XMP_NO_NOTE = 255;

std::vector<fs::path> modules_of(const char* package) {
  std::vector<fs::path> out;
  const fs::path root = fs::path(RETRACE_BINARY_DIR) / "debian-data" / package;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (e.is_regular_file() && ext == ".mod") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// What each channel carries from earlier rows: rules whose effect lasts beyond their row.
struct ChannelRules {
  bool porta_note = false;
  bool slide_both = false;
  bool no_period = false;
  bool delay_past_row = false;
};

struct Outcome {
  int ticks = 0;
  int position_mismatches = 0;
  int unexplained = 0;
  std::string first_problem;
  std::map<std::string, int> rules;  // rule -> (channel, tick) differences it explains
};

// Updates the lasting rules from the cell a row tick has just read on channel c.
void note_row(ChannelRules& r, const std::uint8_t* cell, int c) {
  const std::uint8_t sample = cell[0], note = cell[1], effect = cell[2], param = cell[3];
  const int x = param >> 4, y = param & 15;
  const bool is_delay = effect == 0xE && x == 0xD && y != 0 && note != NOTE_NONE;
  if (note != NOTE_NONE && !is_delay) r.porta_note = effect == 0x3 || effect == 0x5;
  if (note != NOTE_NONE) r.delay_past_row = is_delay && y >= song_speed;
  if (sample != 0 || effect == 0xC) {
    r.slide_both = false;
    r.no_period = false;
  }
  if ((effect == 0xA || effect == 0x5 || effect == 0x6) && x != 0 && y != 0) r.slide_both = true;
  if ((effect == 0xA || effect == 0x5 || effect == 0x6 || (effect == 0xE && (x == 0xA || x == 0xB))) &&
      channel_period[c] <= 0)
    r.no_period = true;
}

void compare_module(const fs::path& path, Outcome& out) {
  std::vector<std::uint8_t> bytes = read_bytes(path);
  music_on = 0;
  player_reset();
  ASSERT_EQ(pt_takemod(bytes.data(), bytes.size()), 1) << path << ": " << module_error;

  xmp_context ctx = xmp_create_context();
  ASSERT_EQ(xmp_load_module(ctx, const_cast<char*>(path.c_str())), 0) << path;
  ASSERT_EQ(xmp_start_player(ctx, 44100, 0), 0);
  xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
  xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
  std::vector<ChannelRules> rules(channel_count);
  xmp_frame_info fi{};
  const auto problem = [&](const std::string& what) {
    if (out.first_problem.empty()) out.first_problem = what;
  };
  for (int t = 1; t <= TICKS && player_stopped == 0; ++t) {
    player_tick();
    if (xmp_play_frame(ctx) != 0) break;
    xmp_get_frame_info(ctx, &fi);
    ++out.ticks;
    if (fi.pos != played_order || fi.row != played_row) {
      ++out.position_mismatches;
      problem("tick " + std::to_string(t) + ": row " + std::to_string(played_order) + "/" + std::to_string(played_row) +
              ", libxmp " + std::to_string(fi.pos) + "/" + std::to_string(fi.row));
      continue;
    }
    const std::uint8_t* row = pattern_table[order_table[played_order]] + played_row * channel_count * 4;
    for (int c = 0; c < channel_count; ++c) {
      const std::uint8_t* cell = row + c * 4;
      if (song_tick == 0) note_row(rules[c], cell, c);
      const xmp_channel_info& ci = fi.channel_info[c];
      const int x = cell[3] >> 4, y = cell[3] & 15;
      const bool delay_running = cell[2] == 0xE && x == 0xD && y != 0 && cell[1] != NOTE_NONE && song_tick < y;
      const bool note_differs = ci.note != XMP_NO_NOTE && channel_note[c] + XMP_NOTE_OFFSET != ci.note;
      const bool volume_differs = channel_volume[c] != ci.volume;
      const ChannelRules& r = rules[c];
      if (note_differs) {
        const char* rule = r.porta_note ? "porta-note" : (delay_running || r.delay_past_row) ? "note-delay" : nullptr;
        if (rule) {
          ++out.rules[rule];
        } else {
          ++out.unexplained;
          problem("tick " + std::to_string(t) + " channel " + std::to_string(c) + ": note " +
                  std::to_string(channel_note[c] + XMP_NOTE_OFFSET) + ", libxmp " + std::to_string(ci.note));
        }
      }
      if (volume_differs) {
        const int s = channel_sample[c];
        const bool ended = sample_loop_length[s] <= 2 && ci.position >= sample_length[s];
        const bool silent = ci.volume == 0 && (ended || ci.note == XMP_NO_NOTE);
        const char* rule = silent                                ? "silent"
                           : (delay_running || r.delay_past_row) ? "note-delay"
                           : r.slide_both                        ? "slide-both"
                           : r.no_period                         ? "no-period"
                           : cell[2] == 0x7                      ? "tremolo"
                                                                 : nullptr;
        if (rule) {
          ++out.rules[rule];
        } else {
          ++out.unexplained;
          problem("tick " + std::to_string(t) + " channel " + std::to_string(c) + ": volume " +
                  std::to_string(channel_volume[c]) + ", libxmp " + std::to_string(ci.volume));
        }
      }
    }
  }
  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
}

// True when the file carries a 31-sample module tag at offset 1080 (one module of the set is an
// XM file named .mod).
bool has_mod_tag(const fs::path& p) {
  const std::vector<std::uint8_t> bytes = read_bytes(p);
  if (bytes.size() < MOD_HEADER_BYTES) return false;
  for (const module_tag* t = module_tag_table; t->channels != 0; ++t)
    if (std::equal(t->tag, t->tag + 4, bytes.begin() + 1080)) return true;
  return false;
}

TEST(LibxmpCompare, RealModulesPlayTheSameRowsNotesAndVolumes) {
  std::vector<fs::path> all = modules_of("tecnoballz-data");
  const auto more = modules_of("freedroid-data");
  all.insert(all.end(), more.begin(), more.end());
  if (all.empty())
    GTEST_SKIP() << "no modules: scripts/fetch-debian-data.sh " RETRACE_BINARY_DIR
                    "/debian-data tecnoballz-data freedroid-data";
  const bool report = std::getenv("RETRACE_XMP_REPORT") != nullptr;
  int compared = 0;
  for (const fs::path& p : all) {
    if (!has_mod_tag(p)) {
      if (report) std::printf("%-34s not a 31-sample module: skipped\n", p.filename().c_str());
      continue;
    }
    Outcome o;
    compare_module(p, o);
    ++compared;
    EXPECT_EQ(o.position_mismatches, 0) << p.filename() << ": " << o.first_problem;
    EXPECT_EQ(o.unexplained, 0) << p.filename() << ": " << o.first_problem;
    EXPECT_GT(o.ticks, 500) << p.filename();
    if (report) {
      std::printf("%-34s %4d ticks", p.filename().c_str(), o.ticks);
      for (const auto& [rule, count] : o.rules) std::printf("  %s %d", rule.c_str(), count);
      std::printf("\n");
    }
  }
  EXPECT_GE(compared, 20);
}

}  // namespace
