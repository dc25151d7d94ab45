// retrace-tool: the data set maker and the file inspector.
//
// Each subcommand lives in its own file and registers itself with a RegisterCommand object at
// namespace scope. Each file of the data set registers its maker with RegisterDataFile; `data DIR`
// writes every registered file into DIR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct Command {
  const char* name;
  const char* usage;    // one line: arguments and what it does
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name; returns the exit status
};

struct DataFile {
  const char* name;     // file name in the data directory, as the program opens it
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

// Writes bytes to a file; on failure prints why to stderr and returns false.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace tool
