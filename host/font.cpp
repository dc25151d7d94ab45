/*
 * Turns a console font file into a 256-glyph table indexed by code page 437 byte. The file is read
 * whole into memory, its first bytes choose one of two parsers, and the parser yields pointers to
 * the glyphs plus a map from code point to glyph index. The loader then looks up each screen
 * byte's code point in that map and copies 16 rows. Because the output is written only after
 * parsing succeeds, the default loader can try one path after another on the same table.
 */
#include "host/font.h"

#include <sys/stat.h>

#include <zlib.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "host/cp437.h"

namespace host {

namespace {

// A console font is a few kilobytes: a regular file of which more than 1 MB would unpack is no
// font (RETRACE_FONT=/dev/zero or a compressed bomb would otherwise fill the memory).
constexpr std::size_t MAX_FONT_BYTES = 1u << 20;

// Refuses anything but a regular file before opening it, so a device or pipe is never read. The
// loop ends at the end of the data, on an error, or once the size limit is passed.
bool read_gzip_or_plain(const std::string& path, std::vector<std::uint8_t>& out) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  gzFile f = gzopen(path.c_str(), "rb");  // reads plain files unchanged too
  if (!f) return false;
  std::uint8_t buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0 && out.size() <= MAX_FONT_BYTES)
    out.insert(out.end(), buffer, buffer + n);
  gzclose(f);
  // A negative count is a read error; a positive one means the loop stopped at the size limit with
  // data still to come.
  return n == 0 && out.size() <= MAX_FONT_BYTES;
}

// Rows 3 to 12 of 16 form the box: 0x7E sets the six middle pixels for the top and bottom edges,
// 0x42 only the two sides.
std::array<std::uint8_t, 16> hollow_box() {
  std::array<std::uint8_t, 16> g{};
  for (int y = 3; y <= 12; ++y) g[y] = (y == 3 || y == 12) ? 0x7E : 0x42;
  return g;
}

// Glyph index for each Unicode code point, from the font's table.
using UnicodeMap = std::map<char32_t, int>;

// Needs at least four bytes, which the caller has checked. The glyph pointers point into `d`, so
// it must stay alive and unchanged while they are used.
bool parse_psf1(const std::vector<std::uint8_t>& d, std::vector<const std::uint8_t*>& glyphs, UnicodeMap& map,
                std::string& error) {
  const int mode = d[2], height = d[3];
  if (height != 16) {
    error = "the font's glyphs are not 16 rows high";
    return false;
  }
  const int count = (mode & 1) ? 512 : 256;
  // With 512 glyphs the table starts at 4 + 512 * 16 = 8196, right after the last glyph.
  const std::size_t table = 4 + static_cast<std::size_t>(count) * 16;
  if (d.size() < table) {
    error = "the font file is truncated";
    return false;
  }
  for (int i = 0; i < count; ++i) glyphs.push_back(&d[4 + static_cast<std::size_t>(i) * 16]);
  if (mode & 2) {
    std::size_t p = table;
    // One list of 16-bit code points per glyph, low byte first, ended by 0xFFFF. A table that
    // stops early leaves the remaining glyphs unmapped and is no error.
    for (int i = 0; i < count && p + 1 < d.size(); ++i) {
      bool in_sequence = false;
      while (p + 1 < d.size()) {
        const char32_t c = static_cast<char32_t>(d[p] | (d[p + 1] << 8));
        p += 2;
        if (c == 0xFFFF) break;
        // What follows 0xFFFE up to the end of the list describes combinations of several
        // characters, which a single screen cell cannot look up, so it is skipped.
        if (c == 0xFFFE) in_sequence = true;
        else if (!in_sequence) map.emplace(c, i);
      }
    }
  }
  return true;
}

// The caller must make sure that four bytes exist at `at`. The top byte is widened first, as
// shifting it by 24 could overflow an int.
std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// As in parse_psf1, the pointers refer into `d`. Glyphs start where the header says it ends, not
// at a fixed offset.
bool parse_psf2(const std::vector<std::uint8_t>& d, std::vector<const std::uint8_t*>& glyphs, UnicodeMap& map,
                std::string& error) {
  if (d.size() < 32) {
    error = "the font file is truncated";
    return false;
  }
  const std::uint32_t header = le32(d, 8), flags = le32(d, 12), count = le32(d, 16), size = le32(d, 20),
                      height = le32(d, 24), width = le32(d, 28);
  // Later code steps through glyphs 16 bytes at a time and copies one byte per row, so no other
  // shape can pass.
  if (height != 16 || width != 8 || size != 16) {
    error = "the font's glyphs are not 8x16";
    return false;
  }
  const std::size_t table = header + static_cast<std::size_t>(count) * size;
  if (d.size() < table || count > 65536) {
    error = "the font file is truncated";
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) glyphs.push_back(&d[header + static_cast<std::size_t>(i) * 16]);
  if (flags & 1) {
    std::size_t p = table;
    for (std::uint32_t i = 0; i < count && p < d.size(); ++i) {
      bool in_sequence = false;
      while (p < d.size() && d[p] != 0xFF) {
        if (d[p] == 0xFE) {
          in_sequence = true;
          ++p;
          continue;
        }
        // One UTF-8 character.
        char32_t c = d[p];
        // The lead byte gives the number of continuation bytes, each adding six bits. For E2 96
        // 88, two follow: 0x02, then 0x96, then 0x2588.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
        ++p;
        for (; extra > 0 && p < d.size(); --extra) c = (c << 6) | (d[p++] & 0x3F);
        // emplace keeps the first entry, so when two glyphs claim a code point the lower index
        // wins.
        if (!in_sequence) map.emplace(c, static_cast<int>(i));
      }
      // Steps over the 0xFF that ended this glyph's list.
      ++p;
    }
  }
  return true;
}

}  // namespace

bool load_psf_font(const std::string& path, Font8x16& font, std::string& error) {
  std::vector<std::uint8_t> data;
  if (!read_gzip_or_plain(path, data)) {
    error = "cannot read " + path;
    return false;
  }
  // These point into `data`, which therefore has to outlive the copying loop below.
  std::vector<const std::uint8_t*> glyphs;
  UnicodeMap map;
  bool ok;
  if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) ok = parse_psf1(data, glyphs, map, error);
  else if (data.size() >= 4 && data[0] == 0x72 && data[1] == 0xB5 && data[2] == 0x4A && data[3] == 0x86)
    ok = parse_psf2(data, glyphs, map, error);
  else {
    error = path + " is not a PSF font";
    ok = false;
  }
  if (!ok) return false;
  const auto box = hollow_box();
  for (int ch = 0; ch < 256; ++ch) {
    const std::uint8_t* glyph = nullptr;
    const char32_t cp = cp437_glyph_code_point(static_cast<std::uint8_t>(ch));
    // Decided before the lookup, so that these three stay empty instead of becoming boxes when the
    // font's table does not list them.
    if (ch == 0 || ch == 0x20 || ch == 0xFF) {
      glyph = nullptr;  // blanks
    } else if (!map.empty()) {
      const auto it = map.find(cp);
      glyph = it != map.end() ? glyphs[it->second] : box.data();
    } else if (ch < static_cast<int>(glyphs.size())) {
      glyph = glyphs[ch];  // a font without a table is taken to be in code page 437 order
    }
    // A null glyph clears its rows, which also covers bytes beyond the end of a short font without
    // a table.
    for (int y = 0; y < 16; ++y) font[ch * 16 + y] = glyph ? glyph[y] : 0;
  }
  return true;
}

Font8x16 load_default_font(std::string& source, std::string& refused) {
  Font8x16 font{};
  std::string error;
  refused.clear();
  // A refused RETRACE_FONT is not fatal: its reason is kept apart in `refused`, because `error` is
  // overwritten by later attempts.
  if (const char* custom = std::getenv("RETRACE_FONT")) {
    if (load_psf_font(custom, font, error)) {
      source = custom;
      return font;
    }
    refused = error;
  }
  for (const char* path : {"/usr/share/consolefonts/Uni2-VGA16.psf.gz", "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
                           "/usr/share/kbd/consolefonts/default8x16.psfu.gz"})
    if (load_psf_font(path, font, error)) {
      source = path;
      return font;
    }
  const auto box = hollow_box();
  // Failed loads left `font` all zero, so the codes outside this range stay blank.
  for (int ch = 0x21; ch < 0xFF; ++ch)
    for (int y = 0; y < 16; ++y) font[ch * 16 + y] = box[y];
  source = "";
  return font;
}

}  // namespace host
