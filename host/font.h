// The text screen's character generator: an 8x16 code page 437 font taken from a console font in
// PSF form (PSF1 or PSF2 with a Unicode table, gzip-compressed or not), as Debian packages them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace host {

using Font8x16 = std::array<std::uint8_t, 256 * 16>;

// Loads `path` and arranges its glyphs in code page 437 order. Characters the font lacks are
// drawn as a hollow box. False (and `error` set) when the file is not a usable 8x16 PSF font.
bool load_psf_font(const std::string& path, Font8x16& font, std::string& error);

// Tries the font RETRACE_FONT names, then the usual places of a VGA-style console font; when none
// loads, gives hollow boxes for every printable character so that text is still visible.
// `source` is the file used ("" for the boxes); `refused` says why RETRACE_FONT's was not ("" when
// it was used or is not set), for the caller to tell the user.
Font8x16 load_default_font(std::string& source, std::string& refused);

}  // namespace host
