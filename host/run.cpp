#include "host/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "demo/sequence.h"
#include "host/font.h"
#include "host/headless_host.h"
#include "pc/machine.h"

namespace host {

namespace {
// The machine shows the DOS prompt with the command for a moment before the program starts, and
// the text screen stays up for half a second after it ends, so that a viewer (and the saved
// frames) see the start-up messages and the farewell.
constexpr pc::picoseconds BEFORE_START = pc::PS_PER_SECOND / 4;
constexpr pc::picoseconds AFTER_EXIT = pc::PS_PER_SECOND / 2;

bool prepare_frames_dir(std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "retrace: cannot create the frames directory '%s': %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  dir = std::filesystem::absolute(dir).string();
  return true;
}

void pass_environment(pc::Machine& machine) {
  if (const char* v = std::getenv("ULTRASND")) machine.set_env("ULTRASND", v);
}

int run_program() {
  try {
    return demo_main();
  } catch (const pc::ProgramExit& e) {
    return e.status;
  }
}
}  // namespace

int run_demo(const Options& options) {
  std::string frames_dir = options.frames_dir;
  if (!frames_dir.empty() && !prepare_frames_dir(frames_dir)) return 1;
  if (!options.data_dir.empty() && chdir(options.data_dir.c_str()) != 0) {
    std::fprintf(stderr, "retrace: cannot use '%s' as the data directory: %s\n", options.data_dir.c_str(),
                 std::strerror(errno));
    return 1;
  }

  pc::Machine machine;
  machine.make_current();
  std::string font_source;
  machine.vga().load_font(load_default_font(font_source));
  if (font_source.empty())
    std::fprintf(stderr, "retrace: no console font found; the text screen shows boxes for letters\n");
  pass_environment(machine);

  HeadlessHost host(machine, options.keys, frames_dir, options.raw_console);
  machine.set_host(&host);

  machine.shell_write("C:\\>retrace\n");
  machine.advance(BEFORE_START);
  const int status = run_program();
  machine.shell_write("\nC:\\>");
  machine.advance(AFTER_EXIT);
  machine.set_host(nullptr);
  return status;
}

}  // namespace host
