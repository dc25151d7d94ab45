// Code page 437, the character set of the PC's text screen and of the DOS console.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace host {

// The Unicode code point that code page 437 byte `byte` shows on the screen (the graphic forms of
// the control codes included).
char32_t cp437_glyph_code_point(std::uint8_t byte);

// Console bytes to UTF-8 for a terminal: control codes stay as they are (line ends, tabs),
// everything else becomes the character the text screen would show.
std::string cp437_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace host
