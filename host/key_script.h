// Scripted keys: key presses and releases at given scan-out numbers.
//
// A script is a list of events separated by commas, semicolons, blanks or line ends:
//   FRAME:KEY         tap: KEY pressed at scan-out FRAME and released 5 frames later
//   FRAME-LAST:KEY    hold: pressed at FRAME, released at LAST
//   FRAME:+KEY        press only          FRAME:-KEY   release only
// KEY is a name (esc, enter, space, tab, backspace, up, down, left, right, a-z, 0-9, f1-f10) or a
// set-1 scan code in hex (0x1e; e0x4d for a grey key with its 0xE0 prefix). A line whose first
// character other than blanks is '#' is a comment (a '#' elsewhere is an error). Examples: "400:esc" presses Esc at frame 400; "900-960:right" holds cursor
// right from frame 900 to 960.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct KeyEvent {
  std::uint64_t frame;
  std::uint8_t code;  // set-1 press code, 1-127
  bool extended;      // sent with the 0xE0 prefix
  bool pressed;
};

// Parses a script; false with `error` naming the bad part (bytes that are not text shown as
// \xNN). Events come out ordered by frame (events of one frame keep the order written).
bool parse_key_script(const std::string& text, std::vector<KeyEvent>& events, std::string& error);

// The set-1 code of a key name ("esc", "right", "a", ...); false if unknown.
bool key_by_name(const std::string& name, std::uint8_t& code, bool& extended);

}  // namespace host
