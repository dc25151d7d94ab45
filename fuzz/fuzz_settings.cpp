// libFuzzer target for the settings file's parser: any bytes as the file's text through
// parse_settings; every setting it takes names a known setting on a line of the text, and every
// line it refuses says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<host::SettingLine> lines;
  std::vector<host::SettingProblem> problems;
  host::parse_settings(text, lines, problems);
  std::size_t line_count = 1;
  for (char c : text) line_count += c == '\n';
  for (const host::SettingLine& l : lines)
    if (!l.setting || l.line < 1 || static_cast<std::size_t>(l.line) > line_count) std::abort();
  for (const host::SettingProblem& p : problems)
    if (p.what.empty() || p.line < 1 || static_cast<std::size_t>(p.line) > line_count) std::abort();
  return 0;
}
