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
#include "host/wav_writer.h"
#include "pc/gf1.h"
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

// The user's ULTRASND reaches the program as it is. Without one, a machine with the card gets the
// line a DOS start-up file would have for it: port, the two DMA channels, the two interrupts.
void pass_environment(pc::Machine& machine, const Options& options) {
  if (const char* v = std::getenv("ULTRASND")) {
    machine.set_env("ULTRASND", v);
  } else if (options.gus) {
    char line[32];
    std::snprintf(line, sizeof line, "%X,7,7,1,5", options.gus_port);
    machine.set_env("ULTRASND", line);
  }
}

// A machine without the card still gives a WAV as long as the run: silence.
void write_silence(WavWriter& wav, pc::picoseconds duration) {
  const std::int64_t frames = pc::cycles_at(duration, WavWriter::RATE_HZ);
  std::vector<std::int16_t> zeros(2 * 4096, 0);
  for (std::int64_t done = 0; done < frames; done += 4096) {
    const std::int64_t n = std::min<std::int64_t>(4096, frames - done);
    wav.add(std::span<const std::int16_t>(zeros.data(), static_cast<std::size_t>(2 * n)), WavWriter::RATE_HZ);
  }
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
  pass_environment(machine, options);

  HeadlessHost host(machine, options.keys, frames_dir, options.raw_console);
  machine.set_host(&host);
  WavWriter wav;
  if (!options.wav_path.empty()) {
    std::string error;
    if (!wav.open(options.wav_path, error)) {
      std::fprintf(stderr, "retrace: %s\n", error.c_str());
      return 1;
    }
    host.record_audio(&wav);
  }
  pc::Gf1* card = options.gus ? &machine.install_card<pc::Gf1>(options.gus_port, options.gus_memory_kb) : nullptr;

  machine.shell_write("C:\\>retrace\n");
  machine.advance(BEFORE_START);
  const int status = run_program();
  machine.shell_write("\nC:\\>");
  machine.advance(AFTER_EXIT);
  if (card) card->flush();
  if (wav.is_open()) {
    if (!card) write_silence(wav, machine.now());
    if (!wav.finish()) std::fprintf(stderr, "retrace: could not write all of %s\n", options.wav_path.c_str());
  }
  machine.set_host(nullptr);
  return status;
}

}  // namespace host
