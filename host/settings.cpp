#include "host/settings.h"

#include <cstdlib>

#include "host/cli.h"

namespace host {

const std::vector<Setting> SETTINGS = {
    {"window.size", "window-size", nullptr},
    {"window.integer-scale", "integer-scale", "no-integer-scale"},
    {"window.fullscreen", "fullscreen", "no-fullscreen"},
    {"sound.device", "audio-device", nullptr},
    {"sound.latency", "audio-latency", nullptr},
    {"card.port", "gus-port", nullptr},
    {"card.memory", "gus-memory", nullptr},
    {"capture.shots", "shots", nullptr},
};

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A '#' or ';' after a blank starts a comment that runs to the line's end, as INI files are
// commonly written ("size = 1280x960   # --window-size"); one inside a word ("a#b") is the
// value's own.
std::string_view without_trailing_comment(std::string_view s) {
  for (std::size_t i = 1; i < s.size(); ++i)
    if ((s[i] == '#' || s[i] == ';') && (s[i - 1] == ' ' || s[i - 1] == '\t')) return s.substr(0, i);
  return s;
}

const Setting* find_setting(const std::string& key) {
  for (const Setting& s : SETTINGS)
    if (key == s.key) return &s;
  return nullptr;
}

}  // namespace

void parse_settings(std::string_view text, std::vector<SettingLine>& lines, std::vector<SettingProblem>& problems) {
  std::string section;
  bool section_known = true;
  int broken_heading = 0;  // the line of a heading that could not be read, until the next good one
  int number = 0;
  while (!text.empty() || number == 0) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    const std::string_view line = trim(without_trailing_comment(trim(raw)));
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      if (text.empty()) break;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) {
        problems.push_back({number, "not a section heading: " + cli::quoted(line)});
        // Its settings belong to no section the file names: each is reported rather than
        // taken as the previous section's or dropped unsaid.
        broken_heading = number;
      } else {
        broken_heading = 0;
        section = std::string(trim(line.substr(1, line.size() - 2)));
        section_known = false;
        for (const Setting& s : SETTINGS)
          section_known =
              section_known || std::string_view(s.key).substr(0, std::string_view(s.key).find('.')) == section;
        if (!section_known) problems.push_back({number, "unknown section " + cli::quoted(section)});
      }
    } else if (const std::size_t eq = line.find('='); eq == std::string_view::npos) {
      problems.push_back({number, "not NAME = VALUE: " + cli::quoted(line)});
    } else if (broken_heading) {
      problems.push_back({number, "a setting under the broken heading of line " + std::to_string(broken_heading) +
                                      ": " + cli::quoted(line)});
    } else if (section.empty()) {
      problems.push_back({number, "a setting before any [section]: " + cli::quoted(line)});
    } else if (section_known) {
      const std::string name(trim(line.substr(0, eq)));
      const std::string value(trim(line.substr(eq + 1)));
      const Setting* s = find_setting(section + "." + name);
      if (!s) {
        problems.push_back({number, "unknown setting " + cli::quoted(name) + " in [" + section + "]"});
      } else if (s->off_option && value != "true" && value != "false" && value != "yes" && value != "no") {
        problems.push_back({number, cli::quoted(value) + " for " + s->key + " (true or false)"});
      } else {
        lines.push_back({s, value, number});
      }
    }  // settings of an unknown section: its heading was reported once
    if (text.empty()) break;
  }
}

std::string settings_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/retrace/retrace.conf";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/retrace/retrace.conf";
  return "";
}

}  // namespace host
