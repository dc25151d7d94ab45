#include "host/missing_data.h"

#include <filesystem>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

MissingDataNote::MissingDataNote(std::string data_dir, std::string build_data_dir)
    : data_dir_(std::move(data_dir)), build_data_dir_(std::move(build_data_dir)) {
  std::error_code ec;
  shown_dir_ = data_dir_.empty() ? fs::current_path(ec).string() : data_dir_;
  if (shown_dir_.empty()) shown_dir_ = ".";
}

std::string MissingDataNote::line(const std::string& name, const std::string& reason) const {
  std::string text = "retrace: the program could not open \"" + name + "\" in " + shown_dir_ + " (" + reason + ")";
  if (data_dir_.empty()) {
    if (!build_data_dir_.empty())
      text += "; the build puts the data set in " + build_data_dir_ + ": run with --data " + build_data_dir_;
    else
      text += "; `retrace-tool data DIR` makes the data set: run with --data DIR";
  }
  return text;
}

std::string find_build_data_dir() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path data = program.parent_path() / "data";
  if (!fs::is_directory(data, ec)) return {};
  const fs::path here = fs::current_path(ec);
  if (!ec) {
    const fs::path relative = data.lexically_relative(here);
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
  }
  return data.string();
}

}  // namespace host
