#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>

#include "tools/tool.h"

namespace tool {

namespace {
std::vector<Command>& command_table() {
  static std::vector<Command> table;
  return table;
}
std::vector<DataFile>& data_table() {
  static std::vector<DataFile> table;
  return table;
}

void print_usage(std::FILE* out) {
  std::fprintf(out, "usage: retrace-tool COMMAND [ARGS]\n\ncommands:\n");
  std::vector<Command> sorted = command_table();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command& c : sorted) std::fprintf(out, "  %-8s %s\n", c.name, c.usage);
}

int run_data(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "retrace-tool data: expected one directory (see retrace-tool --help)\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "retrace-tool data: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  for (const DataFile& f : data_table()) {
    if (!write_file((dir / f.name).string(), f.make())) return 1;
  }
  return 0;
}

RegisterCommand data_command({"data", "DIR  write the demo's data set into DIR", run_data});
}  // namespace

RegisterCommand::RegisterCommand(const Command& command) { command_table().push_back(command); }
RegisterDataFile::RegisterDataFile(const DataFile& file) { data_table().push_back(file); }
const std::vector<Command>& commands() { return command_table(); }
const std::vector<DataFile>& data_files() { return data_table(); }

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "retrace-tool: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "retrace-tool: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace tool

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    tool::print_usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const tool::Command& c : tool::commands())
    if (!std::strcmp(c.name, argv[1])) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "retrace-tool: unknown command '%s' (see retrace-tool --help)\n", argv[1]);
  return 2;
}
