#include "machine/dos_file.h"

#include <cctype>
#include <filesystem>
#include <string>

namespace {
bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

std::FILE* dos_fopen_read(const char* name) {
  if (std::FILE* f = std::fopen(name, "rb")) return f;
  const std::filesystem::path wanted(name);
  std::error_code ec;
  const std::filesystem::path dir = wanted.has_parent_path() ? wanted.parent_path() : std::filesystem::path(".");
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (same_ignoring_case(entry.path().filename().string(), wanted.filename().string()) &&
        entry.is_regular_file(ec))
      return std::fopen(entry.path().c_str(), "rb");
  }
  return nullptr;
}
