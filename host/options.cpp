/*
 * Builds the run's Options from the defaults, the settings file and the command line, each
 * overriding the one before. option_table() ties an option's name and help text to a function that
 * checks a value and writes it into one Options; the command line, the settings file and the help
 * text all work from that table. parse_options() is the way in: it reads the command line twice,
 * once to find mistakes and --no-config, and again over the settings file's values.
 * Options::sources notes where a setting came from, for --print-config and the notice about
 * --fullscreen.
 */
#include "host/options.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/settings.h"

namespace host {

namespace {

using cli::Option;

// A switch: sets `target` to `value`.
std::function<bool(const char*, std::string&)> set(bool& target, bool value = true) {
  // The function keeps a reference, so the Options holding `target` has to outlive the table it is
  // put in.
  return [&target, value](const char*, std::string&) {
    target = value;
    return true;
  };
}

// A file or directory name: any text but the empty one.
std::function<bool(const char*, std::string&)> name_into(std::string& target) {
  return [&target](const char* v, std::string& error) {
    // An empty name is refused because an empty string in Options stands for an option not given,
    // as with the frames directory.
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
  // strtoul stops at the first character it cannot use, so an empty text and one with a tail are
  // refused separately. 225 fails for its last digit, 270 for the range.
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
  // Checked before the file is opened, since opening a named pipe would wait for a writer.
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
  // The file may have grown since stat(), so the read is bounded too: one byte over the limit is
  // asked for, and getting it means the file is too large.
  text.assign(MAX_KEY_SCRIPT_BYTES + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cut to what was read, or the zero bytes the buffer was filled with would count as NUL bytes of
  // the file below.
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
  // substr() makes a copy, so the path survives while `text` is overwritten with the file's
  // content. Reading and parsing both finish before options.keys is touched, so a bad script adds
  // nothing.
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
  // INT_MAX as the limit keeps the conversion to int exact.
  if (!cli::parse_unsigned(value, INT_MAX, fd)) {
    error = cli::quoted(value) + " (a file descriptor's number, such as 3)";
    return false;
  }
  // F_GETFD reads the descriptor's flags and changes nothing; it fails when the number names no
  // open descriptor, so a mistyped one is reported before the run.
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

// An instant from the machine's start: seconds ("83.5") or minutes and seconds ("1:23.5"), to the
// picosecond, at most an hour.
bool take_start(const char* v, Options& o, std::string& error) {
  const std::string text = v;
  std::uint64_t minutes = 0, seconds = 0;
  std::string rest = text;
  // Traced for 1:23.5: minutes is 1 and rest 23.5, which splits into whole 23 and fraction 5; the
  // fraction becomes 500,000,000,000 ps and start_ps 83,500,000,000,000.
  if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
    // At least two digits must follow the colon, so 1:5 is refused rather than read as 1:05 or
    // 1:50.
    if (!cli::parse_unsigned(text.substr(0, colon), 60, minutes) || text.size() - colon < 3 ||
        !std::isdigit(static_cast<unsigned char>(text[colon + 1])) ||
        !std::isdigit(static_cast<unsigned char>(text[colon + 2]))) {
      error = cli::quoted(text) + " (seconds, such as 83.5, or MM:SS.s, such as 1:23.5)";
      return false;
    }
    rest = text.substr(colon + 1);
  }
  const std::size_t dot = rest.find('.');
  const std::string whole = rest.substr(0, dot), fraction = dot == std::string::npos ? "" : rest.substr(dot + 1);
  std::uint64_t fraction_ps = 0;
  // Twelve digits after the point are whole picoseconds; a thirteenth could not be kept and is
  // refused, as is a point with nothing after it.
  bool ok = cli::parse_unsigned(whole, 3600, seconds) && fraction.size() <= 12 &&
            (dot == std::string::npos || !fraction.empty());
  // Missing digits count as zeros, so the loop makes twelve places whatever was written: .5 and
  // .500 give the same value. At a character that is no digit the loop stops, and the sum is not
  // used.
  for (std::size_t i = 0; ok && i < 12; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    ok = std::isdigit(static_cast<unsigned char>(c)) != 0;
    fraction_ps = fraction_ps * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Seconds may pass 59 only when the minutes are zero or left out: 90 is taken, 1:90 is not.
  if (!ok || (minutes > 0 && seconds >= 60) || minutes * 60 + seconds > 3600) {
    error = cli::quoted(text) + " (seconds, such as 83.5, or MM:SS.s, such as 1:23.5; at most an hour)";
    return false;
  }
  // The largest value is near 3.6 * 10^15, so the sum fits in 64 bits with ease.
  o.start_ps = static_cast<std::int64_t>((minutes * 60 + seconds) * 1'000'000'000'000ull + fraction_ps);
  return true;
}

bool take_window_size(const char* v, Options& o, std::string& error) {
  const std::string text = v;
  const std::size_t x = text.find('x');
  std::uint64_t w = 0, h = 0;
  // The upper limit keeps both numbers well inside an int; w and h are stored only once both are
  // good, so a bad size changes neither.
  if (x == std::string::npos || !cli::parse_unsigned(text.substr(0, x), 16384, w) ||
      !cli::parse_unsigned(text.substr(x + 1), 16384, h) || w < 320 || h < 240) {
    error = cli::quoted(text) + " (WIDTHxHEIGHT, at least 320x240, such as 1280x960)";
    return false;
  }
  o.window_width = static_cast<int>(w);
  o.window_height = static_cast<int>(h);
  return true;
}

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
    "Pause (or F9) stops the machine and its sound and goes on; while paused F10 steps one\n"
    "scan-out. None of these keys reaches the program.\n"
    "Ctrl+C finishes every output file and ends with status 130.\n"
    "\n"
    "An output written to the standard output (--wav /dev/stdout, --frame-hashes /dev/fd/1)\n"
    "keeps it to itself: the program's console text then goes to standard error.\n"
    "\n"
    "The settings file, $XDG_CONFIG_HOME/retrace/retrace.conf (~/.config/retrace/retrace.conf\n"
    "without XDG_CONFIG_HOME), sets in [window] size, integer-scale, fullscreen; in [sound]\n"
    "device, latency; in [card] port, memory; in [capture] shots, as their options do (which\n"
    "override it). A line it cannot take is reported with its number and left out.\n"
    "\n"
    "The environment variable ULTRASND reaches the program as it is; when it is not set and the\n"
    "machine has a sound card, it is set to match the card (for example 220,7,7,1,5).\n"
    "\n"
    "Exit status: the program's (0 after a normal run, 1 when the module cannot be loaded),\n"
    "2 for a bad option, 3 when an output file could not be written in full (what was kept is\n"
    "said), 130 after Ctrl+C.\n";

}  // namespace

// Each row gives a name, a short letter (0 for none), the name of its value (null for a switch),
// the help text and the function that applies it. The functions refer to `o`, so the table must
// not be used after it is gone. A row here is what makes an option both parsed and listed in the
// help.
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
      {"no-fullscreen", 0, nullptr, "start the window in a window (overrides the settings file)",
       set(o.fullscreen, false)},
      {"no-integer-scale", 0, nullptr, "fill the window 4:3 (overrides the settings file)",
       set(o.integer_scale, false)},
      {"window-size", 0, "WxH", "the window's size at the start (default 960x720)",
       [&o](const char* v, std::string& error) { return take_window_size(v, o, error); }},
      {"shots", 0, "DIR",
       "where the window's screenshots and recordings go, as retrace-NNN.png,\n"
       ".mp4 and .wav (default: the current directory)",
       name_into(o.shots_dir)},
      {"no-sound", 0, nullptr, "no sound device (the card still plays, into --wav or --record)", set(o.sound, false)},
      {"audio-device", 0, "NAME", "the sound device by SDL's name for it (default: the system's default)",
       [&o](const char* v, std::string& error) {
         if (!*v) {
           error = "an empty name";
           return false;
         }
         // The word default is kept as an empty name, the same as no choice, so the option can
         // also undo a device chosen in the settings file.
         o.audio_device = std::string(v) == "default" ? "" : v;
         return true;
       }},
      {"audio-latency", 0, "MS",
       "the sound device's period in milliseconds, 2 to 200 (default 11):\n"
       "longer is safer on a busy machine, shorter is heard sooner",
       [&o](const char* v, std::string& error) {
         std::uint64_t ms = 0;
         // The limit of the parse covers the upper end; the lower one needs its own test.
         if (!cli::parse_unsigned(v, 200, ms) || ms < 2) {
           error = cli::quoted(v) + " (milliseconds from 2 to 200)";
           return false;
         }
         o.audio_latency_ms = static_cast<int>(ms);
         return true;
       }},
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
         // The text itself is compared, so stoul() below sees one of four known numbers and cannot
         // throw, and forms such as 0256 are refused.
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
      {"start", 0, "TIME",
       "start at TIME from the machine's start (seconds, or MM:SS.s): the\n"
       "machine runs ahead to it on the virtual clock, then the window and\n"
       "sound go on in real time; --frames, --wav, --record and\n"
       "--frame-hashes hold what comes from then on (frames keep the\n"
       "machine's numbers)",
       [&o](const char* v, std::string& error) { return take_start(v, o, error); }},
      {"no-config", 0, nullptr, "do not read the settings file (see below)", set(o.no_config)},
      {"print-config", 0, nullptr, "show the settings in force and where each came from, and exit",
       set(o.print_config)},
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
  // The table needs an Options to refer to; this one is thrown away. The rows come from the same
  // table that is parsed with, so the help shows what is accepted.
  Options scratch;
  return HELP_HEAD + cli::option_rows(option_table(scratch)) + HELP_TAIL;
}

namespace {

// Parses argv into `options`. With `track`, the options that stand for settings note themselves
// as the source of their setting.
ParseResult parse_command_line(int argc, char** argv, Options& options, bool track) {
  std::vector<Option> table = option_table(options);
  // Only the second parse tracks: the first works on an Options whose sources are not read.
  if (track)
    for (Option& row : table)
      for (const Setting& setting : SETTINGS)
        if (row.name == std::string(setting.option) ||
            (setting.off_option && row.name == std::string(setting.off_option))) {
          // The old function is copied into the new one before row.apply is replaced. The source
          // is noted only after the value was accepted, and an off option is noted under the same
          // key as its opposite, so the last of the two given is the one shown.
          row.apply = [inner = row.apply, key = std::string(setting.key), name = std::string(row.name), &options](
                          const char* v, std::string& error) {
            if (!inner(v, error)) return false;
            options.sources[key] = "option --" + name;
            return true;
          };
        }
  // The table is moved from here, so it must not be used below.
  const cli::Parser parser{"retrace", std::move(table), false};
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
  // The three clocks exclude each other: a run with two of them is refused, never one of them
  // picked silently.
  if (options.window && (options.headless || options.realtime)) {
    cli::usage_error("retrace",
                     std::string("--window cannot go with ") + (options.headless ? "--headless" : "--realtime"));
    return ParseResult::exit_usage;
  }
  if (options.headless && options.realtime) {
    cli::usage_error("retrace", "--headless cannot go with --realtime (the virtual clock or the wall clock, not both)");
    return ParseResult::exit_usage;
  }
  return ParseResult::run;
}

// At most this much of a settings file is read: a user's settings are a few lines.
constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 16;

// The settings file's values into `options`; what it says about the file for --print-config.
std::string apply_settings_file(Options& options) {
  // A file that is missing or too large leaves the options at their defaults, and a bad line is
  // reported and skipped; none of it ends the run.
  const std::string path = settings_path();
  if (path.empty()) return "no settings file (neither XDG_CONFIG_HOME nor HOME is set)";
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + " (none)";
  // Room for one byte over the limit, so a file of exactly 65,536 bytes is read and a longer one
  // is noticed; a file cut off there would apply only some of its settings.
  std::string text(MAX_SETTINGS_BYTES + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > MAX_SETTINGS_BYTES) {
    cli::error("retrace: " + path + ": larger than 64 KB, not read");
    return path + " (not read: too large)";
  }
  std::vector<SettingLine> lines;
  std::vector<SettingProblem> problems;
  parse_settings(text, lines, problems);
  // The settings go through the functions of the command line's options, so that both take the
  // same values and give the same errors.
  std::vector<Option> table = option_table(options);
  for (const SettingLine& line : lines) {
    // A switch has no value to pass on, so false or no picks the row of its off option instead:
    // fullscreen set to no applies --no-fullscreen.
    const bool off = line.setting->off_option && (line.value == "false" || line.value == "no");
    const std::string name = off ? line.setting->off_option : line.setting->option;
    for (Option& row : table) {
      if (name != row.name) continue;
      // A path may start at the home directory, as the shell would give it.
      std::string value = line.value;
      // substr(1) keeps the slash: ~/shots with HOME=/home/u becomes /home/u/shots. Without HOME
      // the text stays as it is.
      if (value.rfind("~/", 0) == 0 && std::getenv("HOME")) value = std::getenv("HOME") + value.substr(1);
      std::string error;
      // A switch gets null here, since its value has already chosen the row. The source is the
      // file and line, until an option on the command line replaces it.
      if (row.apply(row.value ? value.c_str() : nullptr, error))
        options.sources[line.setting->key] = path + ":" + std::to_string(line.line);
      else problems.push_back({line.line, "bad value for " + std::string(line.setting->key) + ": " + error});
    }
  }
  // The problems come from two passes, the parse and the values tried above, so they are sorted to
  // be told in the file's order.
  std::sort(problems.begin(), problems.end(),
            [](const SettingProblem& a, const SettingProblem& b) { return a.line < b.line; });
  for (const SettingProblem& p : problems)
    cli::error("retrace: " + path + ":" + std::to_string(p.line) + ": " + p.what + " (line ignored)");
  return path;
}

}  // namespace

std::string config_text(const Options& o, const std::string& file_note) {
  auto yes_no = [](bool b) { return std::string(b ? "true" : "false"); };
  char port[8];
  // Hex without a prefix, the form --gus-port takes; 16 bits give at most four digits, which the
  // buffer holds.
  std::snprintf(port, sizeof port, "%X", o.gus_port);
  // Every key in SETTINGS needs an entry here: at() below throws for one that is missing.
  const std::map<std::string, std::string> values = {
      {"window.size", std::to_string(o.window_width) + "x" + std::to_string(o.window_height)},
      {"window.integer-scale", yes_no(o.integer_scale)},
      {"window.fullscreen", yes_no(o.fullscreen)},
      {"sound.device", o.audio_device.empty() ? "default" : o.audio_device},
      {"sound.latency", std::to_string(o.audio_latency_ms)},
      {"card.port", port},
      {"card.memory", std::to_string(o.gus_memory_kb)},
      {"capture.shots", o.shots_dir.empty() ? "." : o.shots_dir},
  };
  std::string out = "# settings file: " + file_note + "\n";
  // A key without a source has kept its default, giving a line such as card.port = 220  # default.
  for (const Setting& s : SETTINGS) {
    const auto source = o.sources.find(s.key);
    out += std::string(s.key) + " = " + values.at(s.key) + "  # " +
           (source == o.sources.end() ? "default" : source->second) + "\n";
  }
  return out;
}

// The order matters: the settings file goes into `options` first and the command line over it, so
// an option given there wins. With 240 as card.port in the file and --gus-port 220, the port is
// 220 and its source becomes option --gus-port.
ParseResult parse_options(int argc, char** argv, Options& options) {
  // A first look at the command line: its mistakes, --help, and whether to read the file.
  Options first;
  // This look has an Options of its own because --keys appends: two parses into one would put each
  // event in twice.
  if (const ParseResult r = parse_command_line(argc, argv, first, false); r != ParseResult::run) return r;
  const std::string file_note = first.no_config ? "not read (--no-config)" : apply_settings_file(options);
  if (const ParseResult r = parse_command_line(argc, argv, options, true); r != ParseResult::run) return r;
  // Asked only now, when both the file and the command line are in, so the text shows what a run
  // would use.
  if (options.print_config) {
    std::fputs(config_text(options, file_note).c_str(), stdout);
    return ParseResult::exit_ok;
  }
  // Has to come before the notice below for --quiet to silence it.
  cli::set_quiet(options.quiet);
  // --fullscreen without a window is only said, not refused: it is a window setting that the
  // settings file may hold for every run, and a run without a window has nothing to make full.
  const auto fullscreen = options.sources.find("window.fullscreen");
  // The text compared here is the one parse_command_line() builds for the source, so the two have
  // to be changed together.
  if ((options.headless || options.realtime) && options.fullscreen && fullscreen != options.sources.end() &&
      fullscreen->second == "option --fullscreen")
    cli::notice(std::string("retrace: --fullscreen has no effect with ") +
                (options.headless ? "--headless" : "--realtime") + " (there is no window)");
  return ParseResult::run;
}

}  // namespace host
