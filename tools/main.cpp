/*
 * Dispatches a command line to self-registering commands and holds the helpers they share. Static
 * registration objects fill the command and data-file tables; main then parses the program's own
 * options, looks up the first operand in the command table and hands that command the arguments
 * from its name on. A command parses these through parse_arguments, where -1 means carry on and
 * any other result is the exit status. The data command runs each registered generator and passes
 * its bytes to write_file.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "host/output_files.h"
#include "tools/tool.h"

namespace tool {

namespace {
// The table is a function-local static, so it is built on first use. Registration objects in
// different source files are constructed in no fixed order, and a plain global could still be
// unbuilt when the first of them runs.
std::vector<Command>& command_table() {
  static std::vector<Command> table;
  return table;
}
// Kept in registration order, which is also the order run_data writes the files in.
std::vector<DataFile>& data_table() {
  static std::vector<DataFile> table;
  return table;
}

// The rows every program and command takes: -q, --help (printing `help`) and --version.
std::vector<cli::Option> common_options(const std::string& help) {
  return {
      {"quiet", 'q', nullptr, "print no notices (errors still appear)",
       [](const char*, std::string&) {
         cli::set_quiet(true);
         return true;
       }},
      {"help", 'h', nullptr, "show this help",
       [help](const char*, std::string&) {
         std::fputs(help.c_str(), stdout);
         return true;
       },
       true},
      {"version", 0, nullptr, "show the version",
       [](const char*, std::string&) {
         std::printf("retrace-tool %s\n", RETRACE_VERSION);
         return true;
       },
       true},
  };
}

// Registration order can change with the link, so the help lists a sorted copy; the table itself
// stays as it is.
std::vector<Command> sorted_commands() {
  std::vector<Command> sorted = command_table();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  return sorted;
}

// "usage: retrace-tool NAME FORM" for each form of the command's synopsis.
std::string usage_lines(const Command& c) {
  std::string lines;
  std::string synopsis = c.synopsis;
  // A missing newline gives npos, which min turns into the end of the string. With "A\nB" the
  // starts are 0 and 2, and then 4, past the size of 3, ends the loop. An empty synopsis still
  // gives one line.
  for (std::size_t start = 0; start <= synopsis.size();) {
    const std::size_t end = std::min(synopsis.find('\n', start), synopsis.size());
    lines += std::string(lines.empty() ? "usage: " : "       ") + "retrace-tool " + c.name + " " +
             synopsis.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return lines;
}

std::string program_help(const std::vector<cli::Option>& options) {
  std::string text =
      "usage: retrace-tool [OPTIONS] COMMAND [ARGS]\n"
      "       retrace-tool COMMAND --help\n"
      "\n"
      "Makes the demo's data set and looks into the engine's file formats with the engine's own\n"
      "readers. Options take their value as --opt VALUE or --opt=VALUE.\n"
      "\n"
      "commands:\n";
  for (const Command& c : sorted_commands()) {
    // A row holds at most 159 characters with its newline, so summaries must stay short.
    char line[160];
    std::snprintf(line, sizeof line, "  %-8s %s\n", c.name, c.summary);
    text += line;
  }
  text += "\noptions:\n" + cli::option_rows(options);
  text +=
      "\nExit status: 0 done, 1 an input that cannot be read or is refused, 2 a usage error (an\n"
      "OUT that exists is refused without --overwrite), 3 an output that could not be written\n"
      "(what was written of it is removed).\n";
  return text;
}

// The result points into the table, so it holds only until another command is registered. Of two
// commands with the same name, the first registered is found.
const Command* find_command(const std::string& name) {
  for (const Command& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

int run_data(int argc, char** argv) {
  std::vector<std::string> operands;
  // Status 0, as after --help, also ends the command here, before any directory is made.
  if (const int status = parse_arguments("data", {}, argc, argv, operands); status >= 0) return status;
  if (operands.size() != 1) return usage_error("data", "expected one directory");
  const std::filesystem::path dir = operands[0];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "retrace-tool data: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return EXIT_OUTPUT;
  }
  // The data set's own files are replaced: the directory is the tool's to fill.
  for (const DataFile& f : data_table()) {
    // The first failure ends the run; files already written stay in the directory.
    if (!write_file("data", (dir / f.name).string(), f.make())) return EXIT_OUTPUT;
  }
  return 0;
}

RegisterCommand data_command({"data", "DIR", "write the demo's data set (and the gallery's files) into DIR", run_data});
}  // namespace

int parse_arguments(const char* command, std::vector<cli::Option> options, int argc, char** argv,
                    std::vector<std::string>& operands) {
  // An unregistered name gives null, and the help then has only the option rows.
  const Command* c = find_command(command);
  std::vector<cli::Option> all = std::move(options);
  std::string help;
  if (c) {
    std::string summary = c->summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    help = usage_lines(*c) + "\n" + summary + ".\n";
  }
  // The rows' help, with the common rows themselves: made from a first copy of the table.
  std::vector<cli::Option> shown = all;
  // The help text is still being built, so these copies get an empty one; they serve only to print
  // the rows. The options really parsed are added below with the finished text.
  for (cli::Option& o : common_options("")) shown.push_back(o);
  help += "\noptions:\n" + cli::option_rows(shown);
  for (cli::Option& o : common_options(help)) all.push_back(o);
  const cli::Parser parser{std::string("retrace-tool ") + command, std::move(all), false};
  switch (cli::parse(parser, argc, argv, operands)) {
    case cli::Outcome::exit_ok: return 0;
    case cli::Outcome::usage: return EXIT_USAGE;
    case cli::Outcome::run: break;
  }
  return -1;
}

int usage_error(const char* command, const std::string& message) {
  return cli::usage_error(std::string("retrace-tool ") + command, message);
}

RegisterCommand::RegisterCommand(const Command& command) { command_table().push_back(command); }
RegisterDataFile::RegisterDataFile(const DataFile& file) { data_table().push_back(file); }
const std::vector<Command>& commands() { return command_table(); }
const std::vector<DataFile>& data_files() { return data_table(); }

// Only reports the refusal; the caller has to stop and choose the exit status.
bool output_allowed(const char* command, const std::string& path, bool overwrite) {
  std::string error;
  if (host::check_output_file(path, overwrite, "OUT", error) == host::OutputCheck::ok) return true;
  usage_error(command, error);
  return false;
}

// The option keeps a reference to the caller's flag, which must outlive the parsing and start out
// false, since nothing here clears it.
cli::Option overwrite_option(bool& overwrite) {
  return {"overwrite", 0, nullptr, "replace OUT if it exists (without it, an existing OUT is refused)",
          [&overwrite](const char*, std::string&) {
            overwrite = true;
            return true;
          }};
}

// Opening with "wb" empties an existing file at once, so a command that must not replace its
// output asks output_allowed first.
bool write_file(const char* command, const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "retrace-tool %s: cannot write %s: %s\n", command, path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved at once, because fclose may change errno.
  const int write_errno = errno;
  // fclose comes first in the test so that the stream is closed even after a short write. Buffered
  // bytes may reach the disk only here, so a full disk can show up as a failed close.
  if (std::fclose(f) != 0 || !ok) {
    const std::string removed = host::remove_partial(path);
    std::fprintf(stderr, "retrace-tool %s: cannot write %s: %s%s\n", command, path.c_str(),
                 std::strerror(ok ? errno : write_errno), removed.empty() ? "" : ("; " + removed).c_str());
    return false;
  }
  return true;
}

}  // namespace tool

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) shows as a failed write, reported by the command that writes,
  // instead of the process dying with a cut file under the output's name.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<cli::Option> shown = tool::common_options("");
  const cli::Parser parser{"retrace-tool", tool::common_options(tool::program_help(shown)), true};
  std::vector<std::string> operands;
  switch (cli::parse(parser, argc, argv, operands)) {
    case cli::Outcome::exit_ok: return 0;
    case cli::Outcome::usage: return tool::EXIT_USAGE;
    case cli::Outcome::run: break;
  }
  if (operands.empty()) {
    // No command at all is a usage error, so the help goes to stderr, unlike that of --help.
    std::fputs(tool::program_help(shown).c_str(), stderr);
    return tool::EXIT_USAGE;
  }
  const tool::Command* command = tool::find_command(operands[0]);
  if (!command) return cli::usage_error("retrace-tool", "unknown command " + cli::quoted(operands[0]));
  // The command's own arguments start at its name.
  const int first = argc - static_cast<int>(operands.size());
  // Memory that runs out anywhere in a command ends it with a plain message, not an abort.
  try {
    // For "retrace-tool -q data out", argc is 4 and the operands are "data" and "out", so first is
    // 2 and the command gets argc 2 with its own name as argv[0].
    return command->run(argc - first, argv + first);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "retrace-tool %s: out of memory\n", command->name);
    return 1;
  }
}
