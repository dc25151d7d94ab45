#include "host/options.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

namespace {

using cli::Option;

// A switch: sets `target` to `value`.
std::function<bool(const char*, std::string&)> set(bool& target, bool value = true) {
  return [&target, value](const char*, std::string&) {
    target = value;
    return true;
  };
}

// A file or directory name: any text but the empty one.
std::function<bool(const char*, std::string&)> name_into(std::string& target) {
  return [&target](const char* v, std::string& error) {
    if (!*v) {
      error = "an empty name";
      return false;
    }
    target = v;
    return true;
  };
}

// The card's port as the program can be told it through ULTRASND: 2X0 with X from 1 to 6 (the
// ports of other bases would overlap the machine's own chips).
bool parse_gus_port(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (!*text || *end || errno != 0 || v < 0x210 || v > 0x260 || (v & 0xF) != 0) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// A key script file: a regular file of at most this size (a script of a whole run is a few lines).
constexpr std::uintmax_t MAX_KEY_SCRIPT_BYTES = 1 << 20;

bool read_key_script_file(const std::string& path, std::string& text, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "cannot read the key script " + cli::quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "the key script " + cli::quoted(path) + " is not a regular file";
    return false;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_KEY_SCRIPT_BYTES) {
    error = "the key script " + cli::quoted(path) + " is larger than 1 MB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the key script " + cli::quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  text.assign(MAX_KEY_SCRIPT_BYTES + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > MAX_KEY_SCRIPT_BYTES) {
    error = "the key script " + cli::quoted(path) + " is larger than 1 MB";
    return false;
  }
  if (const auto nul = text.find('\0'); nul != std::string::npos) {
    error = "the key script " + cli::quoted(path) + " holds a NUL byte at offset " + std::to_string(nul) +
            " (a key script is plain text: ASCII or UTF-8, not UTF-16)";
    return false;
  }
  // A byte order mark at the start, as some editors write one, is not part of the script.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return true;
}

// A --keys script (or @FILE); the events of several --keys options combine, in order: at one
// frame, those of an earlier script come first.
bool take_keys(const char* value, Options& options, std::string& error) {
  std::string text = value;
  if (!text.empty() && text[0] == '@' && !read_key_script_file(text.substr(1), text, error)) return false;
  std::vector<KeyEvent> events;
  if (!parse_key_script(text, events, error)) return false;
  options.keys.insert(options.keys.end(), events.begin(), events.end());
  std::stable_sort(options.keys.begin(), options.keys.end(),
                   [](const KeyEvent& a, const KeyEvent& b) { return a.frame < b.frame; });
  return true;
}

bool take_progress_fd(const char* value, Options& options, std::string& error) {
  std::uint64_t fd = 0;
  if (!cli::parse_unsigned(value, INT_MAX, fd)) {
    error = cli::quoted(value) + " (a file descriptor's number, such as 3)";
    return false;
  }
  if (fcntl(static_cast<int>(fd), F_GETFD) == -1) {
    error = "descriptor " + std::to_string(fd) + " is not open";
    return false;
  }
  options.progress_fd = static_cast<int>(fd);
  return true;
}

const char* const HELP_HEAD =
    "usage: retrace [OPTIONS]\n"
    "\n"
    "Runs the demo on the virtual PC. The demo reads no arguments; these options set up the\n"
    "machine it runs on. Options take their value as --opt VALUE or --opt=VALUE.\n"
    "\n"
    "Without options the demo runs as on a PC: in a window with sound, in real time. Where there\n"
    "is no display it runs headless (as --headless) and says so.\n"
    "\n";

const char* const HELP_TAIL =
    "\n"
    "Key scripts: events separated by commas, blanks or line ends.\n"
    "  FRAME:KEY          tap KEY at FRAME (released 5 frames later)\n"
    "  FIRST-LAST:KEY     hold KEY from FIRST to LAST\n"
    "  FRAME:+KEY         press only; FRAME:-KEY release only\n"
    "  # ...              a comment: a line that starts with '#'\n"
    "  KEY: esc enter space tab backspace up down left right a-z 0-9 f1-f10,\n"
    "       or a scan code in hex (0x1e; e0x4d with the 0xE0 prefix)\n"
    "  Example: --keys '400:esc'   --keys '900-960:right, 1000:a'\n"
    "\n"
    "In the window: Alt+Enter fullscreen; Ctrl+F5 screenshot (the mode's size, and a 4:3 copy);\n"
    "Ctrl+F7 (or Ctrl+Alt+F5) starts and stops a video, Ctrl+F6 a WAV recording, saved in the\n"
    "--shots directory as retrace-NNN.png, .mp4, .wav; closing it ends the run (status 0).\n"
    "None of these keys reaches the program.\n"
    "Ctrl+C finishes every output file and ends with status 130.\n"
    "\n"
    "The environment variable ULTRASND reaches the program as it is; when it is not set and the\n"
    "machine has a sound card, it is set to match the card (for example 220,7,7,1,5).\n"
    "\n"
    "Exit status: the program's (0 after a normal run, 1 when the module cannot be loaded),\n"
    "2 for a bad option, 3 when an output file could not be written in full (what was kept is\n"
    "said), 130 after Ctrl+C.\n";

}  // namespace

std::vector<Option> option_table(Options& o) {
  return {
      {"gallery", 0, nullptr, "run the gallery of the engine's other modules instead of the demo", set(o.gallery)},
      {"headless", 0, nullptr, "run on the virtual clock, without a window or a sound device", set(o.headless)},
      {"realtime", 0, nullptr,
       "run on the wall clock without a window, with sound (for tests and\n"
       "measurements; the program and its interrupts on threads of their own)",
       set(o.realtime)},
      {"window", 0, nullptr, "open the window even where SDL offers only an offscreen driver", set(o.window)},
      {"fullscreen", 0, nullptr, "start the window in desktop fullscreen (Alt+Enter switches)", set(o.fullscreen)},
      {"integer-scale", 0, nullptr,
       "show the picture at whole multiples per axis that keep it 4:3\n"
       "(5x6 for 320x200), or the nearest to 4:3 that fit, instead of\n"
       "filling the window 4:3",
       set(o.integer_scale)},
      {"shots", 0, "DIR",
       "where the window's screenshots and recordings go, as retrace-NNN.png,\n"
       ".mp4 and .wav (default: the current directory)",
       name_into(o.shots_dir)},
      {"no-sound", 0, nullptr, "no sound device (the card still plays, into --wav or --record)", set(o.sound, false)},
      {"record", 0, "FILE",
       "write the run as a video: every scan-out at 70.0863 frames a second\n"
       "with the card's sound, 960x720; FILE.mp4 gives H.264 and AAC,\n"
       "FILE.mkv FFV1 and FLAC (lossless); needs the ffmpeg program",
       name_into(o.record_path)},
      {"timing-log", 0, "FILE",
       "write each scan-out's emulated and host instants, the CPU time and\n"
       "the sound queue's figures to FILE (for bench/pacing.sh)",
       name_into(o.timing_log)},
      {"frames", 0, "DIR",
       "save every scanned-out frame as DIR/000000.png, 000001.png, ...\n"
       "(numbered from the machine's first scan-out; the mode's own size)",
       name_into(o.frames_dir)},
      {"keys", 0, "SCRIPT",
       "type keys at given frame numbers (frames counted as --frames does);\n"
       "SCRIPT is the script itself, or @FILE to read it from FILE (a text\n"
       "file of at most 1 MB); several --keys combine",
       [&o](const char* v, std::string& error) { return take_keys(v, o, error); }},
      {"data", 0, "DIR",
       "the directory the program sees as its current directory\n"
       "(default: the current directory)",
       name_into(o.data_dir)},
      {"cp437", 0, nullptr,
       "write the program's output bytes untouched (code page 437);\n"
       "by default they are transcoded to UTF-8",
       set(o.raw_console)},
      {"no-gus", 0, nullptr, "no sound card in the machine", set(o.gus, false)},
      {"gus-port", 0, "HEX", "the sound card's base port: 210 to 260 in steps of 10 (default 220)",
       [&o](const char* v, std::string& error) {
         if (parse_gus_port(v, o.gus_port)) return true;
         error = cli::quoted(v) + " (the card's port in hex: 210, 220, 230, 240, 250 or 260)";
         return false;
       }},
      {"gus-memory", 0, "KB", "the sound card's memory: 256, 512, 768 or 1024 (default 1024)",
       [&o](const char* v, std::string& error) {
         const std::string s = v;
         if (s != "256" && s != "512" && s != "768" && s != "1024") {
           error = cli::quoted(s) + " (256, 512, 768 or 1024)";
           return false;
         }
         o.gus_memory_kb = static_cast<std::uint32_t>(std::stoul(s));
         return true;
       }},
      {"wav", 0, "FILE", "write the sound card's output as 16-bit stereo 44100 Hz WAV", name_into(o.wav_path)},
      {"frame-hashes", 0, "FILE",
       "write one line per scan-out to FILE: its number, WIDTHxHEIGHT and\n"
       "the SHA-256 of its pixels as RGBA bytes (rows from the top)",
       name_into(o.frame_hashes_path)},
      {"overwrite", 0, nullptr,
       "replace output files that exist (--wav, --record, --frame-hashes,\n"
       "--timing-log) and the old frames of a --frames directory; without it\n"
       "they are refused (devices and pipes such as /dev/stdout are written)",
       set(o.overwrite)},
      {"quiet", 'q', nullptr,
       "print no progress and no notices (errors and the program's own\n"
       "output still appear)",
       set(o.quiet)},
      {"progress-fd", 0, "N",
       "write the progress of the run to descriptor N, one line per update:\n"
       "frame=N total=M elapsed=S (seconds), and progress=end at the end",
       [&o](const char* v, std::string& error) { return take_progress_fd(v, o, error); }},
      {"help", 'h', nullptr, "show this help",
       [](const char*, std::string&) {
         std::fputs(help_text().c_str(), stdout);
         return true;
       },
       true},
      {"version", 0, nullptr, "show the version",
       [](const char*, std::string&) {
         std::printf("retrace %s\n", RETRACE_VERSION);
         return true;
       },
       true},
  };
}

std::string help_text() {
  Options scratch;
  return HELP_HEAD + cli::option_rows(option_table(scratch)) + HELP_TAIL;
}

ParseResult parse_options(int argc, char** argv, Options& options) {
  const cli::Parser parser{"retrace", option_table(options), false};
  std::vector<std::string> operands;
  switch (cli::parse(parser, argc, argv, operands)) {
    case cli::Outcome::exit_ok: return ParseResult::exit_ok;
    case cli::Outcome::usage: return ParseResult::exit_usage;
    case cli::Outcome::run: break;
  }
  if (!operands.empty()) {
    cli::usage_error("retrace", "unexpected argument " + cli::quoted(operands[0]) + " (retrace takes options only)");
    return ParseResult::exit_usage;
  }
  if (options.window && (options.headless || options.realtime)) {
    cli::usage_error("retrace", std::string("--window cannot go with ") + (options.headless ? "--headless" : "--realtime"));
    return ParseResult::exit_usage;
  }
  cli::set_quiet(options.quiet);
  return ParseResult::run;
}

}  // namespace host
