// Command lines for retrace and retrace-tool: a table of options parsed with getopt_long, the
// --help text made from the same table, and the small helpers both programs use for values and
// messages.
//
// Each option is one row: its long name, an optional one-letter form, the name of its value (none
// for a switch), its help text and what it does with the value. Both `--opt value` and
// `--opt=value` work, as do unambiguous abbreviations of long names (getopt_long's rules).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct Option {
  const char* name;             // long name without the dashes
  char letter = 0;              // the one-letter form, 0 for none
  const char* value = nullptr;  // the value's name in --help ("DIR"); nullptr for a switch
  const char* help = "";        // what it does; '\n' starts a continuation line
  // Takes the option (value is nullptr for a switch). False with `error` set when the value is
  // bad: `error` then says why, without the program's name.
  std::function<bool(const char* value, std::string& error)> apply;
  bool ends_parsing = false;  // --help, --version: once applied, the program exits with status 0
};

enum class Outcome { run, exit_ok, usage };

struct Parser {
  std::string program;  // as messages name it: "retrace", "retrace-tool mesh"
  std::vector<Option> options;
  bool options_first = false;  // options only before the first operand (a command's name)
};

// Parses argv[1..argc-1]. Operands (arguments that are not options) go to `operands` in order.
// A bad option, a missing or unwanted value, or a value an option refuses prints one line on
// stderr ("PROGRAM: what is wrong (see PROGRAM --help)") and gives Outcome::usage.
Outcome parse(const Parser& parser, int argc, char** argv, std::vector<std::string>& operands);

// The option rows of --help, one option a row (continuation lines indented to the text).
std::string option_rows(const std::vector<Option>& options);

// Prints "PROGRAM: MESSAGE (see PROGRAM --help)" on stderr and gives 2, the status of a usage error.
int usage_error(const std::string& program, const std::string& message);

// A whole decimal number from 0 to `max` (no sign, no blanks, no suffix). False when the text is
// not one or the number does not fit.
bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out);

// Text for a message, in single quotes: control bytes, DEL, a byte order mark and bytes that are
// not UTF-8 are written as \xNN, so that a message never ends early or shows garbage.
std::string quoted(std::string_view text);

// -q: the programs' own progress and notices are left out (errors never are).
void set_quiet(bool quiet);
bool quiet();
// A notice on stderr ("retrace: ..." with its own line end) unless quiet. Before it, the hook set
// by set_before_message runs (the progress line takes itself off the screen there).
void notice(const std::string& line);
// An error on stderr, always; the same hook runs first.
void error(const std::string& line);
void set_before_message(std::function<void()> hook);

}  // namespace cli
