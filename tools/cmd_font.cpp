// retrace-tool font OUT: the text screen's character generator as the native run has it (the
// console font arranged in code page 437 order, 256 glyphs of 16 rows, one byte a row), written
// unpacked for hosts that cannot read the compressed console font themselves (the browser page).
#include <cstdio>
#include <string>
#include <vector>

#include "host/font.h"
#include "tools/tool.h"

namespace {

int run_font(int argc, char** argv) {
  std::vector<std::string> operands;
  bool overwrite = false;
  if (const int status = tool::parse_arguments("font", {tool::overwrite_option(overwrite)}, argc, argv, operands);
      status >= 0)
    return status;
  if (operands.size() != 1) return tool::usage_error("font", "expected OUT");
  if (!tool::output_allowed("font", operands[0], overwrite)) return tool::EXIT_USAGE;
  std::string source, refused;
  const host::Font8x16 font = host::load_default_font(source, refused);
  // The font asked for by name, or none: another font in its place would not be what was asked.
  if (!refused.empty()) {
    std::fprintf(stderr, "retrace-tool font: RETRACE_FONT is no usable font (%s)\n", refused.c_str());
    return tool::EXIT_INPUT;
  }
  if (source.empty()) {
    std::fprintf(stderr, "retrace-tool font: no console font found (Debian's console-setup-linux has them)\n");
    return tool::EXIT_INPUT;
  }
  const std::vector<std::uint8_t> bytes(font.begin(), font.end());
  return tool::write_file("font", operands[0], bytes) ? 0 : tool::EXIT_OUTPUT;
}

tool::RegisterCommand font_command({"font", "OUT [--overwrite]", "write the text screen's 8x16 font, unpacked, to OUT",
                                    run_font});

}  // namespace
