// retrace-tool mod: looks into ProTracker modules with the engine's own loader and player.
//   info FILE                          header, samples, song and patterns
//   dump FILE [--ticks N]              the player's state after every tick (music/README.md)
//   render FILE OUT.wav [--seconds S]  the module played by the driver on the emulated card
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/wav_writer.h"
#include "machine/hardware.h"
#include "machine/retrace_timer.h"
#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "tools/tool.h"
#include "video/display.h"

namespace {

constexpr double TICKS_PER_SECOND = 70.0863;

bool read_file(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "retrace-tool mod: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bytes.clear();
  std::uint8_t buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  return true;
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
    if (sample_loop_length[i] > 2)
      std::printf("  loop %u+%u\n", sample_loop_start[i], sample_loop_length[i]);
    else
      std::printf("  no loop\n");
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

// The host side of a render: the card's samples into the WAV file, nothing else kept.
class WavHost : public pc::HostSink {
 public:
  explicit WavHost(host::WavWriter& wav) : wav_(wav) {}
  void audio_output(std::span<const std::int16_t> stereo, int rate_hz) override { wav_.add(stereo, rate_hz); }
  bool wants_pixels() const override { return false; }

 private:
  host::WavWriter& wav_;
};

// Plays the module as the demo does: card found and started, player reset, module loaded, the
// 256-colour mode and the retrace timer with the player's two hooks; then the machine halts until
// the ticks are done.
int run_render(const char* path, const char* out_path, double seconds) {
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes)) return 1;
  host::WavWriter wav;
  std::string error;
  if (!wav.open(out_path, error)) {
    std::fprintf(stderr, "retrace-tool mod: %s\n", error.c_str());
    return 1;
  }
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
  set_video_mode(0x13);
  timer_hooks[1] = player_tick;
  timer_hooks[2] = gus_voice_update;
  set_screen_format(320, 200, 8);
  open_display(0, 8);
  const std::int32_t ticks = static_cast<std::int32_t>(seconds * TICKS_PER_SECOND);
  while (tick_count.load() < ticks) pc::halt();
  close_display();
  gus_reset();
  card.flush();
  machine.set_host(nullptr);
  if (!wav.finish()) {
    std::fprintf(stderr, "retrace-tool mod: cannot write %s\n", out_path);
    return 1;
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: retrace-tool mod info FILE\n"
               "       retrace-tool mod dump FILE [--ticks N]\n"
               "       retrace-tool mod render FILE OUT.wav [--seconds S]\n");
  return 2;
}

int run_mod(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string action = argv[1];
  const char* file = argv[2];
  if (action == "info" && argc == 3) return run_info(file);
  if (action == "dump") {
    long ticks = 3000;
    if (argc == 5 && !std::strcmp(argv[3], "--ticks")) {
      char* end = nullptr;
      ticks = std::strtol(argv[4], &end, 10);
      if (*end || ticks < 0) return usage();
    } else if (argc != 3) {
      return usage();
    }
    return run_dump(file, ticks);
  }
  if (action == "render" && argc >= 4) {
    double seconds = 60;
    if (argc == 6 && !std::strcmp(argv[4], "--seconds")) {
      char* end = nullptr;
      seconds = std::strtod(argv[5], &end);
      if (*end || !(seconds >= 0) || seconds > 36000) return usage();
    } else if (argc != 4) {
      return usage();
    }
    return run_render(file, argv[3], seconds);
  }
  return usage();
}

tool::RegisterCommand mod_command(
    {"mod", "info|dump|render FILE ...  inspect, trace or play a ProTracker module", run_mod});

}  // namespace
