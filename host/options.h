// The retrace program's options: the virtual PC's and the host's settings. The demo itself reads
// no arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/key_script.h"

namespace host {

struct Options {
  bool headless = false;
  bool gallery = false;        // --gallery: the engine gallery instead of the demo
  std::string frames_dir;      // --frames: every scan-out as DIR/NNNNNN.png
  std::vector<KeyEvent> keys;  // --keys
  std::string data_dir;        // --data: the program's current directory
  bool raw_console = false;    // --cp437
  // The sound card.
  bool gus = true;
  std::uint16_t gus_port = 0x220;
  std::uint32_t gus_memory_kb = 1024;
  std::string wav_path;           // --wav
  std::string frame_hashes_path;  // --frame-hashes: one "INDEX WxH SHA256" line per scan-out
  // The clock and the window.
  bool realtime = false;       // --realtime: the wall clock without a window
  bool window = false;         // --window: a window even where SDL offers no display
  bool fullscreen = false;     // --fullscreen
  bool integer_scale = false;  // --integer-scale
  int window_width = 960;      // --window-size
  int window_height = 720;
  std::string shots_dir;      // --shots: where the window's captures go
  bool sound = true;          // --no-sound: no sound device
  std::string audio_device;   // --audio-device: SDL's name of the sound device ("" the default)
  int audio_latency_ms = 11;  // --audio-latency: the sound device's period
  std::string record_path;    // --record: a video file of the run (.mp4 or .mkv)
  std::string timing_log;     // --timing-log: scan-out instants and CPU time, for measuring
  std::int64_t start_ps = 0;  // --start: the outputs (headless) begin at this instant
  bool overwrite = false;     // --overwrite: existing output files (and old frames) are replaced
  // Messages.
  bool quiet = false;    // -q: no progress line, no notices
  int progress_fd = -1;  // --progress-fd: progress as key=value lines on this descriptor
  // The settings file.
  bool no_config = false;                      // --no-config: the settings file is not read
  bool print_config = false;                   // --print-config: show the settings in force and where from
  std::map<std::string, std::string> sources;  // setting key -> "FILE:LINE" or "option --NAME"
};

enum class ParseResult { run, exit_ok, exit_usage };

// The settings file (settings.h, unless --no-config), then argv over it. On a bad option prints a
// one-line error naming it and a pointer to --help to stderr and gives exit_usage; --help,
// --version and --print-config print and give exit_ok. A bad line of the settings file is
// reported on stderr and left out.
ParseResult parse_options(int argc, char** argv, Options& options);

// The options, one row each, writing into `options`: what parse_options reads and --help shows.
// A new option is a new row here (and its line in the README's option list, which a test keeps
// equal to --help).
std::vector<cli::Option> option_table(Options& options);

// The settings in force, one "KEY = VALUE  # SOURCE" line each (--print-config).
std::string config_text(const Options& options, const std::string& file_note);

// The help text (--help).
std::string help_text();

}  // namespace host
