/*
 * Words the line for a data file the program could not open, and finds the data directory beside
 * the running program that the line can suggest.
 */
#include "host/missing_data.h"

#include <filesystem>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace {

// The directory the note names: the one given, else the working directory ("." when even that
// cannot be told).
std::string shown_directory(const std::string& data_dir) {
  if (!data_dir.empty()) return data_dir;
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  return cwd.empty() ? std::string(".") : cwd;
}

}  // namespace

// shown_directory() reads data_dir_, the member, so data_dir_ has to stay declared before
// shown_dir_.
MissingDataNote::MissingDataNote(std::string data_dir, std::string build_data_dir)
    : data_dir_(std::move(data_dir)),
      shown_dir_(shown_directory(data_dir_)),
      build_data_dir_(std::move(build_data_dir)) {}

std::string MissingDataNote::line(const std::string& name, const std::string& reason) const {
  std::string text = "retrace: the program could not open \"" + name + "\" in " + shown_dir_ + " (" + reason + ")";
  if (data_dir_.empty()) {
    if (!build_data_dir_.empty())
      text += "; the build puts the data set in " + build_data_dir_ + ": run with --data " + build_data_dir_;
    else text += "; `retrace-tool data DIR` makes the data set: run with --data DIR";
  }
  return text;
}

std::string find_build_data_dir() {
  std::error_code ec;
  // Linux keeps a link to the running program here; where it cannot be read, no directory is
  // suggested.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path data = program.parent_path() / "data";
  if (!fs::is_directory(data, ec)) return {};
  const fs::path here = fs::current_path(ec);
  if (!ec) {
    const fs::path relative = data.lexically_relative(here);
    // A path starting with .. lies outside the current directory and is given in full; from
    // /home/u, /home/u/build/data becomes build/data.
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
  }
  return data.string();
}

}  // namespace host
