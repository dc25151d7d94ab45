// The settings file: what a user sets every time, kept in $XDG_CONFIG_HOME/retrace/retrace.conf
// (~/.config/retrace/retrace.conf when XDG_CONFIG_HOME is unset or empty), INI style:
//
//   # the window
//   [window]
//   size = 1280x960
//   integer-scale = true
//   fullscreen = false
//   [sound]
//   device = default          (or an SDL device name)
//   latency = 20              (ms, the device's period)
//   [card]
//   port = 240
//   memory = 512
//   [capture]
//   shots = ~/Pictures/retrace
//
// Each setting is also an option (the SETTINGS table names it) and goes through that option's
// own checks; an option on the command line overrides the file. A comment starts with # or ; at
// the line's start or after a blank. A line that is not a section, a known setting or a comment
// (and a setting under a heading that could not be read) is reported with the file's name and the
// line's number and ignored; the rest of the file still applies.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct Setting {
  const char* key;         // "section.name"
  const char* option;      // the option it stands for ("window-size")
  const char* off_option;  // for a yes/no setting: the option for "false"; else nullptr
};
extern const std::vector<Setting> SETTINGS;

struct SettingLine {
  const Setting* setting;
  std::string value;
  int line;
};
struct SettingProblem {
  int line;
  std::string what;
};

// Reads the file's text: the settings it gives, in order, and the lines it could not take.
void parse_settings(std::string_view text, std::vector<SettingLine>& lines, std::vector<SettingProblem>& problems);

// The settings file's path ("" when neither XDG_CONFIG_HOME nor HOME is set).
std::string settings_path();

}  // namespace host
