/*
 * Turns the text of a key script into a list of press and release events ordered by frame.
 * parse_key_script() drops comment lines, makes every separator a blank and takes the items one by
 * one, with key_by_name() supplying the scan code. Taps and holds become two events each, so
 * whoever plays the list needs to know only presses and releases. The first bad item ends the
 * parse.
 */
#include "host/key_script.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "host/cli.h"

namespace host {

namespace {
constexpr int TAP_FRAMES = 5;

struct NamedKey {
  const char* name;
  std::uint8_t code;
  bool extended;
};
constexpr NamedKey NAMED_KEYS[] = {
    {"esc", 0x01, false},    {"escape", 0x01, false}, {"enter", 0x1C, false},     {"return", 0x1C, false},
    {"space", 0x39, false},  {"tab", 0x0F, false},    {"backspace", 0x0E, false}, {"up", 0x48, true},
    {"down", 0x50, true},    {"left", 0x4B, true},    {"right", 0x4D, true},      {"lshift", 0x2A, false},
    {"rshift", 0x36, false}, {"ctrl", 0x1D, false},   {"alt", 0x38, false},       {"f1", 0x3B, false},
    {"f2", 0x3C, false},     {"f3", 0x3D, false},     {"f4", 0x3E, false},        {"f5", 0x3F, false},
    {"f6", 0x40, false},     {"f7", 0x41, false},     {"f8", 0x42, false},        {"f9", 0x43, false},
    {"f10", 0x44, false}};
constexpr const char* LETTER_ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
// Set-1 codes run on along a row of letters, so a code is the row's start plus the place in it:
// 'd' is third in its row, 0x1E + 2 = 0x20.
constexpr std::uint8_t LETTER_ROW_START[] = {0x10, 0x1E, 0x2C};

// A frame number; false when it is not one or does not fit in 64 bits.
bool parse_number(const std::string& s, std::uint64_t& out) { return cli::parse_unsigned(s, UINT64_MAX, out); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
}  // namespace

// Tries the names, then single letters and digits, then hex, ignoring case throughout. On false
// `code` is left as it was, but `extended` may have changed.
bool key_by_name(const std::string& raw, std::uint8_t& code, bool& extended) {
  std::string name = raw;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const NamedKey& k : NAMED_KEYS)
    if (name == k.name) {
      code = k.code;
      extended = k.extended;
      return true;
    }
  extended = false;
  if (name.size() == 1) {
    const char c = name[0];
    for (int row = 0; row < 3; ++row)
      for (int i = 0; LETTER_ROWS[row][i]; ++i)
        if (LETTER_ROWS[row][i] == c) {
          code = static_cast<std::uint8_t>(LETTER_ROW_START[row] + i);
          return true;
        }
    // The digits run from 0x02 for '1' to 0x0A for '9', with '0' after them rather than before.
    if (c >= '1' && c <= '9') {
      code = static_cast<std::uint8_t>(0x02 + (c - '1'));
      return true;
    }
    if (c == '0') {
      code = 0x0B;
      return true;
    }
  }
  std::string hex = name;
  if (hex.rfind("e0x", 0) == 0) {
    extended = true;
    hex = hex.substr(3);
  } else if (hex.rfind("0x", 0) == 0) {
    hex = hex.substr(2);
  } else {
    return false;
  }
  // strtoul would also take a sign or leading blanks, so the digits are checked first.
  if (hex.empty() || hex.size() > 2 ||
      !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return false;
  const unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
  // Set 1 marks a release by the top bit, so a press code ends at 0x7F.
  if (v < 1 || v > 0x7F) return false;
  code = static_cast<std::uint8_t>(v);
  return true;
}

bool parse_key_script(const std::string& text, std::vector<KeyEvent>& events, std::string& error) {
  // A line whose first character other than blanks is '#' is a comment; a '#' anywhere else is
  // part of an item (and so an error that says where comments go).
  std::string cleaned;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto first = std::find_if_not(line.begin(), line.end(), is_blank);
    if (first != line.end() && *first == '#') continue;
    // The blank stands for the line end, or the last item of one line would join the first of the
    // next.
    cleaned += line + ' ';
  }
  for (char& c : cleaned)
    if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
  std::istringstream items(cleaned);
  std::vector<KeyEvent> parsed;
  for (std::string item; items >> item;) {
    const std::string shown = cli::quoted(item);
    if (item.find('#') != std::string::npos) {
      error = shown + " holds a '#': a comment is a line of its own, starting with '#'";
      return false;
    }
    const auto colon = item.find(':');
    if (colon == std::string::npos) {
      error = shown + " has no ':' between the frame and the key";
      return false;
    }
    std::string when = item.substr(0, colon), key = item.substr(colon + 1);
    char kind = 't';
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
      kind = key[0];
      key.erase(0, 1);
    }
    std::uint64_t first = 0, last = 0;
    bool hold = false;
    const auto dash = when.find('-');
    if (dash != std::string::npos) {
      hold = true;
      if (!parse_number(when.substr(0, dash), first) || !parse_number(when.substr(dash + 1), last) || last <= first) {
        error = shown + " needs FIRST-LAST with LAST after FIRST (frame numbers of at most 20 digits)";
        return false;
      }
    } else if (!parse_number(when, first)) {
      // Digits alone that still failed to parse can only be too large a number.
      const bool digits = !when.empty() && when.find_first_not_of("0123456789") == std::string::npos;
      error = digits ? shown + " has a frame number too large (the largest is " + std::to_string(UINT64_MAX) + ")"
                     : shown + " does not start with a frame number (of at most 20 digits)";
      return false;
    }
    if (hold && kind != 't') {
      error = shown + " mixes a frame range with + or -";
      return false;
    }
    // first + TAP_FRAMES would wrap round to a small frame, and the release would sort before its
    // press.
    if (kind == 't' && !hold && first > UINT64_MAX - TAP_FRAMES) {
      error = shown + " is a tap too late to be released (its frame is past the last)";
      return false;
    }
    std::uint8_t code;
    bool extended;
    if (!key_by_name(key, code, extended)) {
      error = shown + " names an unknown key " + cli::quoted(key);
      return false;
    }
    if (kind == '+' || kind == '-') {
      parsed.push_back({first, code, extended, kind == '+'});
    } else {
      parsed.push_back({first, code, extended, true});
      parsed.push_back({hold ? last : first + TAP_FRAMES, code, extended, false});
    }
  }
  // A stable sort keeps 400:a, 405:a working: the first tap's release and the second's press both
  // fall on 405 and stay in that order.
  std::stable_sort(parsed.begin(), parsed.end(),
                   [](const KeyEvent& a, const KeyEvent& b) { return a.frame < b.frame; });
  // The caller's list is replaced only here, so a failed parse leaves it alone.
  events = std::move(parsed);
  return true;
}

}  // namespace host
