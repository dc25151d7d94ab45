// retrace-tool: the data set maker and the file inspector.
//
// Each subcommand lives in its own file and registers itself with a RegisterCommand object at
// namespace scope. Each file of the data set registers its maker with RegisterDataFile; `data DIR`
// writes every registered file into DIR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/cli.h"

namespace tool {

// Exit statuses: 0 done, 1 an input that cannot be read or is refused, 2 a usage error, 3 an
// output that could not be written.
constexpr int EXIT_INPUT = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_OUTPUT = 3;

struct Command {
  const char* name;
  const char* synopsis;               // the arguments after the name; '\n' separates forms ("info FILE\ndump FILE")
  const char* summary;                // what it does, one line
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name; returns the exit status
};

struct DataFile {
  const char* name;  // file name in the data directory, as the program opens it
  // Makes the file's bytes. Deterministic: the same bytes on every run and machine.
  std::vector<std::uint8_t> (*make)();
};

struct RegisterCommand {
  explicit RegisterCommand(const Command& command);
};
struct RegisterDataFile {
  explicit RegisterDataFile(const DataFile& file);
};

const std::vector<Command>& commands();
const std::vector<DataFile>& data_files();

// Parses a command's arguments with its options (`--help`, `--version` and `-q` are added).
// Returns -1 to go on with `operands` filled, or the status to exit with: 0 after --help or
// --version, 2 after a usage error (said on stderr).
int parse_arguments(const char* command, std::vector<cli::Option> options, int argc, char** argv,
                    std::vector<std::string>& operands);

// A usage error of `command`: one line on stderr; gives 2.
int usage_error(const char* command, const std::string& message);

// Whether OUT may be written: a file that exists is refused without --overwrite (said on stderr;
// give EXIT_USAGE then). Devices and pipes are always written.
bool output_allowed(const char* command, const std::string& path, bool overwrite);

// The --overwrite row of a command that writes OUT.
cli::Option overwrite_option(bool& overwrite);

// Writes bytes to a file; on failure prints why to stderr ("retrace-tool COMMAND: cannot write
// ..."), removes what was written and returns false (the command then exits with EXIT_OUTPUT).
bool write_file(const char* command, const std::string& path, const std::vector<std::uint8_t>& bytes);

// Reads an input file whole. Only a regular file of at most MAX_INPUT_BYTES is read (a
// directory, a device or a pipe is refused); false with `error` saying why in plain words.
inline constexpr std::uint64_t MAX_INPUT_BYTES = 256u << 20;
bool read_input_file(const char* path, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace tool
