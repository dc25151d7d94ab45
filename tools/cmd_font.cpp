// retrace-tool font OUT: the text screen's character generator as the native run has it (the
// console font arranged in code page 437 order, 256 glyphs of 16 rows, one byte a row), written
// unpacked for hosts that cannot read the compressed console font themselves (the browser page).
#include <cstdio>

#include "host/font.h"
#include "tools/tool.h"

namespace tool {

namespace {
int run_font(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "retrace-tool font: expected one output file (see retrace-tool --help)\n");
    return 2;
  }
  std::string source;
  const host::Font8x16 font = host::load_default_font(source);
  if (source.empty()) {
    std::fprintf(stderr, "retrace-tool font: no console font found (Debian's console-setup-linux has them)\n");
    return 1;
  }
  return write_file(argv[1], std::vector<std::uint8_t>(font.begin(), font.end())) ? 0 : 1;
}

RegisterCommand font_command({"font", "OUT  write the text screen's 8x16 font, unpacked, to OUT", run_font});
}  // namespace

}  // namespace tool
