#include "host/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace host {

namespace {
int usage_error(const std::string& message) {
  std::fprintf(stderr, "retrace: %s (see retrace --help)\n", message.c_str());
  return 0;
}

bool parse_hex_port(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (!*text || *end || v == 0 || v > 0xFFF) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}
}  // namespace

void print_help() {
  std::printf(
      "usage: retrace [OPTIONS]\n"
      "\n"
      "Runs the demo on the virtual PC. The demo reads no arguments; these options set up the\n"
      "machine it runs on.\n"
      "\n"
      "Without options the demo runs as on a PC: in a window with sound, in real time. Where there\n"
      "is no display it runs headless (as --headless) and says so.\n"
      "\n"
      "  --gallery          run the gallery of the engine's other modules instead of the demo\n"
      "  --headless         run on the virtual clock, without a window or a sound device\n"
      "  --realtime         run on the wall clock without a window, with sound (for tests and\n"
      "                     measurements; the program and its interrupts on threads of their own)\n"
      "  --window           open the window even where SDL offers only an offscreen driver\n"
      "  --fullscreen       start the window in desktop fullscreen (Alt+Enter switches)\n"
      "  --integer-scale    show whole multiples of the picture with square pixels, instead of\n"
      "                     filling the window 4:3\n"
      "  --shots DIR        where Ctrl+F5 in the window saves screenshots as retrace-NNN.png\n"
      "                     (default: the current directory)\n"
      "  --no-sound         no sound device (the card still plays, into --wav or --record)\n"
      "  --record FILE      write the run as a video: every scan-out at 70.0863 frames a second\n"
      "                     with the card's sound, 960x720; FILE.mp4 gives H.264 and AAC,\n"
      "                     FILE.mkv FFV1 and FLAC (lossless); needs the ffmpeg program\n"
      "  --timing-log FILE  write each scan-out's emulated and host instants, the CPU time and\n"
      "                     the sound queue's figures to FILE (for bench/pacing.sh)\n"
      "  --frames DIR       save every scanned-out frame as DIR/000000.png, 000001.png, ...\n"
      "                     (numbered from the machine's first scan-out; the mode's own size)\n"
      "  --keys SCRIPT      type keys at given frame numbers (frames counted as --frames does);\n"
      "                     SCRIPT is the script itself, or @FILE to read it from FILE\n"
      "  --data DIR         the directory the program sees as its current directory\n"
      "                     (default: the current directory)\n"
      "  --cp437            write the program's output bytes untouched (code page 437);\n"
      "                     by default they are transcoded to UTF-8\n"
      "  --no-gus           no sound card in the machine\n"
      "  --gus-port HEX     the sound card's base port (default 220)\n"
      "  --gus-memory KB    the sound card's memory: 256, 512, 768 or 1024 (default 1024)\n"
      "  --wav FILE         write the sound card's output as 16-bit stereo 44100 Hz WAV\n"
      "  --frame-hashes FILE  write one line per scan-out to FILE: its number, WIDTHxHEIGHT and\n"
      "                     the SHA-256 of its pixels as RGBA bytes (rows from the top)\n"
      "  --help             show this help\n"
      "  --version          show the version\n"
      "\n"
      "Key scripts: events separated by commas, blanks or line ends.\n"
      "  FRAME:KEY          tap KEY at FRAME (released 5 frames later)\n"
      "  FIRST-LAST:KEY     hold KEY from FIRST to LAST\n"
      "  FRAME:+KEY         press only; FRAME:-KEY release only\n"
      "  KEY: esc enter space tab backspace up down left right a-z 0-9 f1-f10,\n"
      "       or a scan code in hex (0x1e; e0x4d with the 0xE0 prefix)\n"
      "  Example: --keys '400:esc'   --keys '900-960:right, 1000:a'\n"
      "\n"
      "In the window: Alt+Enter fullscreen, Ctrl+F5 screenshot; closing it ends the run (status 0).\n"
      "Ctrl+C finishes every output file and ends with status 130.\n"
      "\n"
      "The environment variable ULTRASND reaches the program as it is; when it is not set and the\n"
      "machine has a sound card, it is set to match the card (for example 220,7,7,1,5).\n"
      "The exit status is the program's.\n");
}

ParseResult parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        usage_error(std::string("option ") + name + " needs a value");
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      print_help();
      return ParseResult::exit_ok;
    } else if (arg == "--version") {
      std::printf("retrace %s\n", RETRACE_VERSION);
      return ParseResult::exit_ok;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--gallery") {
      options.gallery = true;
    } else if (arg == "--cp437") {
      options.raw_console = true;
    } else if (arg == "--no-gus") {
      options.gus = false;
    } else if (arg == "--realtime") {
      options.realtime = true;
    } else if (arg == "--window") {
      options.window = true;
    } else if (arg == "--fullscreen") {
      options.fullscreen = true;
    } else if (arg == "--integer-scale") {
      options.integer_scale = true;
    } else if (arg == "--no-sound") {
      options.sound = false;
    } else if (arg == "--shots" || arg == "--record" || arg == "--timing-log") {
      const char* v = value(arg.c_str());
      if (!v) return ParseResult::exit_usage;
      if (!*v) {
        usage_error("option " + arg + " needs a non-empty value");
        return ParseResult::exit_usage;
      }
      (arg == "--shots" ? options.shots_dir : arg == "--record" ? options.record_path : options.timing_log) = v;
    } else if (arg == "--frame-hashes") {
      const char* v = value("--frame-hashes");
      if (!v) return ParseResult::exit_usage;
      if (!*v) {
        usage_error("option --frame-hashes needs a non-empty value");
        return ParseResult::exit_usage;
      }
      options.frame_hashes_path = v;
    } else if (arg == "--frames" || arg == "--data" || arg == "--wav") {
      const char* v = value(arg.c_str());
      if (!v) return ParseResult::exit_usage;
      if (!*v) {
        usage_error("option " + arg + " needs a non-empty value");
        return ParseResult::exit_usage;
      }
      (arg == "--frames" ? options.frames_dir : arg == "--data" ? options.data_dir : options.wav_path) = v;
    } else if (arg == "--keys") {
      const char* v = value("--keys");
      if (!v) return ParseResult::exit_usage;
      std::string text = v;
      if (!text.empty() && text[0] == '@') {
        std::ifstream in(text.substr(1));
        if (!in) {
          usage_error("cannot read the key script '" + text.substr(1) + "'");
          return ParseResult::exit_usage;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
      }
      std::string error;
      if (!parse_key_script(text, options.keys, error)) {
        usage_error("bad value for --keys: " + error);
        return ParseResult::exit_usage;
      }
    } else if (arg == "--gus-port") {
      const char* v = value("--gus-port");
      if (!v) return ParseResult::exit_usage;
      if (!parse_hex_port(v, options.gus_port)) {
        usage_error(std::string("bad value for --gus-port: '") + v + "' (a port in hex, such as 220 or 240)");
        return ParseResult::exit_usage;
      }
    } else if (arg == "--gus-memory") {
      const char* v = value("--gus-memory");
      if (!v) return ParseResult::exit_usage;
      const std::string s = v;
      if (s != "256" && s != "512" && s != "768" && s != "1024") {
        usage_error("bad value for --gus-memory: '" + s + "' (256, 512, 768 or 1024)");
        return ParseResult::exit_usage;
      }
      options.gus_memory_kb = static_cast<std::uint32_t>(std::stoul(s));
    } else {
      usage_error("unknown option '" + arg + "'");
      return ParseResult::exit_usage;
    }
  }
  if (options.window && (options.headless || options.realtime)) {
    usage_error(std::string("--window cannot go with ") + (options.headless ? "--headless" : "--realtime"));
    return ParseResult::exit_usage;
  }
  return ParseResult::run;
}

}  // namespace host
