/*
 * Turns a table of options into the arrays getopt_long wants, runs its scan, and leads each code
 * it returns back to the table row whose apply() takes the value. The --help rows come from the
 * same table, so the two stay in step. Whatever goes wrong in a scan becomes one line that passes
 * through usage_error() to error(), which runs the hook and writes to stderr. The quiet flag, the
 * hook and getopt's own scan position are global to the process, so parses must run one after
 * another.
 */
#include "host/cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// One-letter options return the letter itself, which is below 256, so the two kinds of code cannot
// collide: row 3 without a letter returns 259.
constexpr int LONG_ONLY_BASE = 256;  // getopt_long's value for row i without a letter: BASE + i
constexpr std::size_t HELP_COLUMN = 24;

bool quiet_flag = false;
// A static inside the function is built on first use, so the hook can be set or run during other
// files' static initialisation.
std::function<void()>& before_message() {
  static std::function<void()> hook;
  return hook;
}

// The long names that start with `prefix`, for an ambiguous abbreviation's message.
std::vector<std::string> names_starting(const std::vector<Option>& options, const std::string& prefix) {
  std::vector<std::string> names;
  for (const Option& o : options)
    if (std::strncmp(o.name, prefix.c_str(), prefix.size()) == 0) names.push_back(std::string("--") + o.name);
  return names;
}

// Four blanks stand in for a missing "-x, ", so the long names line up in --help.
std::string option_label(const Option& o) {
  std::string label = o.letter ? std::string("-") + o.letter + ", " : std::string("    ");
  label += std::string("--") + o.name;
  if (o.value) label += std::string(" ") + o.value;
  return label;
}

// Why getopt_long gave '?' for the argument it stopped at.
std::string unknown_option_message(const Parser& parser, const char* argument) {
  // optopt tells the cases apart: a row's code when a long switch was given a value, an unknown
  // letter, or 0 when a long name is unknown or ambiguous. A letter found in the table therefore
  // means an unwanted value, as in --quiet=1.
  const int letter = optopt;
  if (letter >= LONG_ONLY_BASE && letter - LONG_ONLY_BASE < static_cast<int>(parser.options.size()))
    return std::string("option '--") + parser.options[letter - LONG_ONLY_BASE].name + "' takes no value";
  if (letter > 0 && letter < LONG_ONLY_BASE) {
    for (const Option& o : parser.options)
      if (o.letter == letter) return std::string("option '--") + o.name + "' takes no value";
    return "unknown option " + quoted(std::string("-") + static_cast<char>(letter));
  }
  std::string text = argument ? argument : "";
  if (text.rfind("--", 0) == 0) {
    // Keeps what lies between the dashes and any '=': in "--ver=3" the '=' is at 5, so 3
    // characters remain, "ver".
    const std::string name =
        text.substr(2, text.find('=') == std::string::npos ? std::string::npos : text.find('=') - 2);
    const std::vector<std::string> candidates = names_starting(parser.options, name);
    if (candidates.size() > 1) {
      std::string list;
      for (const std::string& c : candidates) list += (list.empty() ? "" : ", ") + c;
      return "option " + quoted("--" + name) + " is ambiguous (" + list + ")";
    }
    text = "--" + name;
  }
  return "unknown option " + quoted(text);
}

}  // namespace

Outcome parse(const Parser& parser, int argc, char** argv, std::vector<std::string>& operands) {
  std::vector<struct option> longs;
  // The ':' makes getopt return ':' for a missing value instead of '?', which keeps the two
  // messages apart. The '+' stops the scan at the first operand, so a command's own options are
  // left for its own parser.
  std::string letters = parser.options_first ? "+:" : ":";
  for (std::size_t i = 0; i < parser.options.size(); ++i) {
    const Option& o = parser.options[i];
    const int val = o.letter ? o.letter : LONG_ONLY_BASE + static_cast<int>(i);
    longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, val});
    if (o.letter) {
      letters += o.letter;
      if (o.value) letters += ':';
    }
  }
  // getopt_long finds the end of the table by this row of zeros.
  longs.push_back({nullptr, 0, nullptr, 0});

  // getopt's own messages are turned off; the ones made here replace them.
  opterr = 0;
  optind = 0;  // a full restart of getopt's scan (a command's parser runs after the program's)
  for (;;) {
    const int c = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == '?') {
      // A long option that is unknown or ambiguous has been stepped over: it is argv[optind - 1].
      const char* argument = optopt == 0 && optind > 0 && optind <= argc ? argv[optind - 1] : nullptr;
      // The comma drops usage_error()'s status and returns the Outcome; the returns below do the
      // same.
      return usage_error(parser.program, unknown_option_message(parser, argument)), Outcome::usage;
    }
    // For a missing value c is only ':', and the option's code is in optopt.
    const int wanted = c == ':' ? optopt : c;
    const Option* row = nullptr;
    if (wanted >= LONG_ONLY_BASE) {
      row = &parser.options[static_cast<std::size_t>(wanted - LONG_ONLY_BASE)];
    } else {
      for (const Option& o : parser.options)
        if (o.letter == wanted) row = &o;
    }
    if (!row) return usage_error(parser.program, "unknown option"), Outcome::usage;
    if (c == ':')
      return usage_error(parser.program, std::string("option --") + row->name + " needs a value"), Outcome::usage;
    std::string error;
    // Options are applied as they are met, so those before a bad one have already taken effect
    // when parsing fails.
    if (!row->apply(row->value ? optarg : nullptr, error)) {
      const std::string what =
          row->value ? "bad value for --" + std::string(row->name) + ": " : "--" + std::string(row->name) + ": ";
      return usage_error(parser.program, what + error), Outcome::usage;
    }
    // Nothing after such an option is looked at: a bad option following --help goes unreported.
    if (row->ends_parsing) return Outcome::exit_ok;
  }
  // Operands are appended; `operands` is not cleared first.
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
  return Outcome::run;
}

std::string option_rows(const std::vector<Option>& options) {
  std::string rows;
  for (const Option& o : options) {
    std::string label = "  " + option_label(o);
    // At least two blanks must separate label and text: a label of up to 22 characters, indent
    // included, shares the line, and a longer one puts its text on the next.
    if (label.size() + 2 > HELP_COLUMN) label += "\n" + std::string(HELP_COLUMN, ' ');
    else label += std::string(HELP_COLUMN - label.size(), ' ');
    rows += label;
    for (const char* p = o.help; *p; ++p) {
      rows += *p;
      if (*p == '\n') rows += std::string(HELP_COLUMN, ' ');
    }
    rows += '\n';
  }
  return rows;
}

int usage_error(const std::string& program, const std::string& message) {
  error(program + ": " + message + " (see " + program + " --help)");
  return 2;
}

bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  // The largest 64-bit value has 20 digits. Leading zeros count towards the length, so 21 zeros
  // are refused.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  auto escape = [&out](unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", b);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      escape(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A UTF-8 sequence passes when it is complete and shortest; the byte order mark is escaped
    // (it shows as nothing).
    const std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // The length is checked first, so a sequence cut off by the end of the text is not read past
    // it.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      // After E0, a second byte below A0 would encode something that fits in two bytes; after ED,
      // one from A0 up would be a surrogate (U+D800 to U+DFFF).
      valid = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
    }
    if (valid && length == 4) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      // The same for four bytes: F0 with less than 90 would fit in three, and F4 with 90 or more
      // lies above U+10FFFF.
      valid = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
    }
    if (valid && text.substr(i, length) != "\xEF\xBB\xBF") {
      out += text.substr(i, length);
      i += length;
    } else if (valid) {
      for (std::size_t k = 0; k < length; ++k) escape(static_cast<unsigned char>(text[i + k]));
      i += length;
    } else {
      // Only this byte is escaped and the scan resumes at the next, so a good character after a
      // stray byte survives: C3 followed by 'A' gives \xc3A.
      escape(b);
      ++i;
    }
  }
  return out + "'";
}

void set_quiet(bool quiet) { quiet_flag = quiet; }
bool quiet() { return quiet_flag; }

void set_before_message(std::function<void()> hook) { before_message() = std::move(hook); }

void error(const std::string& line) {
  // Calling an empty std::function throws, hence the test. A hook that itself called error() would
  // be entered again.
  if (before_message()) before_message()();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void notice(const std::string& line) {
  // Returns before the hook, so a silenced notice does not disturb the progress line.
  if (quiet_flag) return;
  error(line);
}

}  // namespace cli
