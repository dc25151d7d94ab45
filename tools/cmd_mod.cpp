// retrace-tool mod: looks into ProTracker modules with the engine's own loader and player.
//   info FILE                          header, samples, song and patterns
//   dump FILE [--ticks N]              the player's state after every tick (music/README.md)
//   render FILE OUT.wav [--seconds S]  the module played by the driver on the emulated card
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/output_files.h"
#include "machine/hardware.h"
#include "machine/retrace_timer.h"
#include "media/wav_writer.h"
#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "tools/tool.h"
#include "video/display.h"

namespace tool {
namespace {

bool read_file(const char* path, std::vector<std::uint8_t>& bytes) {
  std::string error;
  if (tool::read_input_file(path, bytes, error)) return true;
  std::fprintf(stderr, "retrace-tool mod: %s\n", error.c_str());
  return false;
}

// Loads the module without a card (music_on 0): the patterns are converted, nothing is uploaded.
bool load_without_card(const char* path, std::vector<std::uint8_t>& bytes) {
  if (!read_file(path, bytes)) return false;
  music_on = 0;
  player_reset();
  if (!pt_takemod(bytes.data(), bytes.size())) {
    std::fprintf(stderr, "retrace-tool mod: %s: %s\n", path, module_error);
    return false;
  }
  return true;
}

// Note index as a name: twelve notes an octave from C of octave 0.
std::string note_name(int note) {
  static const char* const NAMES[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  if (note >= NOTE_NONE) return "...";
  return std::string(NAMES[note % 12]) + static_cast<char>('0' + note / 12);
}

std::string text_field(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && p[i]; ++i) s += (p[i] >= 32 && p[i] < 127) ? static_cast<char>(p[i]) : '?';
  return s;
}

int run_info(const char* path) {
  std::vector<std::uint8_t> raw;
  if (!read_file(path, raw)) return 1;
  std::vector<std::uint8_t> bytes;
  if (!load_without_card(path, bytes)) return 1;
  std::printf("title     \"%s\"\n", text_field(raw.data(), 20).c_str());
  std::printf("tag       \"%s\"\n", text_field(raw.data() + 1080, 4).c_str());
  std::printf("channels  %u\n", channel_count);
  std::printf("samples   (bytes; loop start and length in bytes)\n");
  for (int i = 1; i <= MOD_SAMPLES; ++i) {
    if (sample_length[i] == 0 && raw[20 + 30 * (i - 1)] == 0) continue;
    std::printf("  %2d  %-22s length %6u  finetune %2u  volume %2u", i,
                text_field(raw.data() + 20 + 30 * (i - 1), 22).c_str(), sample_length[i], sample_finetune[i],
                sample_volume[i]);
    if (sample_loop_length[i] > 2) std::printf("  loop %u+%u\n", sample_loop_start[i], sample_loop_length[i]);
    else std::printf("  no loop\n");
  }
  std::printf("song      length %u  restart %u\n", song_length, restart_position);
  std::printf("orders   ");
  for (int i = 0; i < song_length; ++i) std::printf(" %u", order_table[i]);
  std::printf("\n");
  int patterns = 0;
  while (patterns < MAX_PATTERNS && pattern_table[patterns]) ++patterns;
  std::printf("patterns  %d\n", patterns);
  for (int p = 0; p < patterns; ++p) {
    std::printf("pattern %d\n", p);
    for (int row = 0; row < 64; ++row) {
      std::printf("  %02d", row);
      for (int c = 0; c < channel_count; ++c) {
        const std::uint8_t* cell = pattern_table[p] + (static_cast<std::size_t>(row) * channel_count + c) * 4;
        std::printf(" | %s %02u %X%02X", note_name(cell[1]).c_str(), cell[0], cell[2], cell[3]);
      }
      std::printf("\n");
    }
  }
  return 0;
}

int run_dump(const char* path, long ticks) {
  std::vector<std::uint8_t> bytes;
  if (!load_without_card(path, bytes)) return 1;
  for (long t = 1; t <= ticks; ++t) {
    player_tick();
    std::printf("%ld %d %d %d %d", t, song_order, song_row, song_tick, song_speed);
    for (int c = 0; c < channel_count; ++c)
      std::printf(" | %d %d %d %d %d", channel_note[c], channel_period[c], channel_volume[c], channel_sample[c],
                  channel_pan[c]);
    std::printf("\n");
  }
  return 0;
}

// The host side of a render: the card's samples into the WAV file from the player's first tick
// on (what the card played while the samples were uploaded is no part of the song).
class WavHost : public pc::HostSink {
 public:
  explicit WavHost(media::WavWriter& wav) : wav_(wav) {}
  void audio_output(std::span<const std::int16_t> stereo, int rate_hz) override {
    if (keeping_) wav_.add(stereo, rate_hz);
  }
  bool wants_pixels() const override { return false; }
  void start_keeping() { keeping_ = true; }
  bool keeping() const { return keeping_; }

 private:
  media::WavWriter& wav_;
  bool keeping_ = false;
};

// The render's first tick: the card hands over what it has played up to this instant, which is
// dropped, and the WAV file starts here. Then the player's tick as always.
pc::Gf1* render_card = nullptr;
WavHost* render_host = nullptr;
pc::picoseconds render_start = 0;
void first_tick_starts_the_wav() {
  if (!render_host->keeping()) {
    render_card->flush();
    render_host->start_keeping();
    render_start = pc::Machine::current()->now();
  }
  player_tick();
}

// Plays the module as the demo does: card found and started, player reset, module loaded, the
// 256-colour mode and the retrace timer with the player's two hooks; then the machine halts until
// the card has played `seconds` from the first tick. The WAV file is made only for a module the
// loader takes, and holds exactly seconds x 44100 frames.
int run_render(const char* path, const char* out_path, double seconds) {
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes)) return 1;
  media::WavWriter wav;
  WavHost sink(wav);
  pc::Machine machine;
  machine.make_current();
  machine.set_host(&sink);
  pc::Gf1& card = machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});

  music_on = gus_init(0x220);
  if (music_on == 1) {
    gus_write8(0x4C, 7);
  } else {
    std::fprintf(stderr, "retrace-tool mod: the card did not answer\n");
    return 1;
  }
  player_reset();
  if (!pt_takemod(bytes.data(), bytes.size())) {
    std::fprintf(stderr, "retrace-tool mod: %s: %s\n", path, module_error);
    return 1;
  }
  std::string error;
  if (!wav.open(out_path, error)) {
    std::fprintf(stderr, "retrace-tool mod: %s\n", error.c_str());
    return EXIT_OUTPUT;
  }
  const auto frames = static_cast<std::uint64_t>(seconds * media::WavWriter::RATE_HZ + 0.5);
  wav.set_frame_limit(frames);
  render_card = &card;
  render_host = &sink;
  set_video_mode(0x13);
  timer_hooks[1] = first_tick_starts_the_wav;
  timer_hooks[2] = gus_voice_update;
  set_screen_format(320, 200, 8);
  open_display(0, 8);
  // The resampler needs the card's next frame behind each output frame: a few milliseconds more
  // than asked are played, then cut at the limit.
  const auto length = static_cast<pc::picoseconds>(seconds * static_cast<double>(pc::PS_PER_SECOND));
  while (!sink.keeping() || machine.now() < render_start + length + 5 * pc::PS_PER_MS) pc::halt();
  card.flush();
  while (wav.frames_written() < frames) {
    pc::halt();
    card.flush();
  }
  close_display();
  gus_reset();
  machine.set_host(nullptr);
  if (!wav.finish()) {
    const std::string removed = host::remove_partial(out_path);
    std::fprintf(stderr, "retrace-tool mod: cannot write %s%s%s\n", out_path,
                 wav.write_error().empty() ? "" : (": " + wav.write_error()).c_str(),
                 removed.empty() ? "" : ("; " + removed).c_str());
    return EXIT_OUTPUT;
  }
  return 0;
}

int run_mod(int argc, char** argv) {
  long ticks = 3000;
  double seconds = 60;
  bool ticks_given = false, seconds_given = false;
  std::vector<cli::Option> options = {
      {"ticks", 0, "N", "dump: the number of ticks to trace (default 3000)",
       [&](const char* v, std::string& error) {
         std::uint64_t n = 0;
         if (!cli::parse_unsigned(v, 100000000, n)) {
           error = cli::quoted(v) + " (a whole number of ticks, at most 100000000)";
           return false;
         }
         ticks = static_cast<long>(n);
         ticks_given = true;
         return true;
       }},
      {"seconds", 0, "S", "render: the seconds to play (default 60, at most 36000)",
       [&](const char* v, std::string& error) {
         char* end = nullptr;
         const double s = std::strtod(v, &end);
         if (!*v || *end || !(s >= 0) || s > 36000) {
           error = cli::quoted(v) + " (seconds from 0 to 36000)";
           return false;
         }
         seconds = s;
         seconds_given = true;
         return true;
       }},
  };
  bool overwrite = false;
  options.push_back(overwrite_option(overwrite));
  std::vector<std::string> operands;
  if (const int status = parse_arguments("mod", options, argc, argv, operands); status >= 0) return status;
  if (operands.empty()) return usage_error("mod", "expected info, dump or render");
  const std::string& action = operands[0];
  if (action != "info" && action != "dump" && action != "render")
    return usage_error("mod", "unknown action " + cli::quoted(action) + " (info, dump or render)");
  const std::size_t wanted = action == "render" ? 3 : 2;
  if (operands.size() != wanted)
    return usage_error("mod", "mod " + action + " expects " + (action == "render" ? "FILE and OUT.wav" : "one FILE"));
  if (ticks_given && action != "dump") return usage_error("mod", "--ticks goes with mod dump only");
  if (seconds_given && action != "render") return usage_error("mod", "--seconds goes with mod render only");
  if (overwrite && action != "render") return usage_error("mod", "--overwrite goes with mod render only");
  if (action == "render" && !output_allowed("mod", operands[2], overwrite)) return EXIT_USAGE;
  const char* file = operands[1].c_str();
  if (action == "info") return run_info(file);
  if (action == "dump") return run_dump(file, ticks);
  return run_render(file, operands[2].c_str(), seconds);
}

RegisterCommand mod_command({"mod", "info FILE\ndump FILE [--ticks N]\nrender FILE OUT.wav [--seconds S] [--overwrite]",
                             "describe, trace or play a 31-sample ProTracker module", run_mod});

}  // namespace
}  // namespace tool
