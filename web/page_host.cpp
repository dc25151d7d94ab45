// The browser host: the machine's scan-outs, console bytes and samples handed to the page's
// JavaScript (web/page.js), keys taken from it, and the virtual clock paced to the page's clock.
//
// The page calls web_run once per fresh module instance (a new machine each time). Two ways of
// running:
//   - paced: the machine runs on the virtual clock, kept in step with the page's clock at the
//     host's pace calls. A halt or poll that gets ahead of the page yields to the browser until
//     its instant comes. When the page falls behind (a tab in the background, a stall), the
//     virtual clock falls behind with it instead of racing to catch up. Keys from the page are
//     handed to the keyboard at the machine's current instant. The run waits at the first
//     graphics picture (the title) until the page says it may go on: browsers start sound only
//     after a click or a key.
//   - test: flat out, as `retrace --headless` runs, with the scripted keys of `--keys`; it
//     yields to the browser now and then only so the page stays alive. Its frame hashes,
//     console bytes and sound are the native run's.
#include <emscripten.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "host/dos_session.h"
#include "host/frame_hashes.h"
#include "host/key_script.h"
#include "host/sha256.h"
#include "media/wav_writer.h"
#include "pc/gf1.h"
#include "pc/machine.h"

// What the page's script offers the wasm side (Module.host, set by page.js).
EM_JS(void, js_present, (const std::uint8_t* rgba, int width, int height),
      { Module.host.present(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height); });
EM_JS(void, js_console, (const std::uint8_t* bytes, int count),
      { Module.host.console(HEAPU8.subarray(bytes, bytes + count)); });
EM_JS(void, js_audio, (const std::int16_t* stereo, int frames, int rate_hz),
      { Module.host.audio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + 2 * frames), rate_hz); });
EM_JS(int, js_take_key, (), { return Module.host.takeKey(); });
// Test mode: the page hashes each scan-out itself (the browser's SHA-256 runs beside the program);
// true when it took the picture, false when the page has no such hash (not a secure context).
EM_JS(int, js_hash_frame, (double number, const std::uint8_t* rgba, int width, int height), {
  return Module.host.hashFrame(number, HEAPU8.subarray(rgba, rgba + width * height * 4), width, height) ? 1 : 0;
});
EM_JS(int, js_hashes_pending, (), { return Module.host.hashesPending(); });
EM_JS(int, js_stop_requested, (), { return Module.host.stopRequested() ? 1 : 0; });
EM_JS(int, js_may_start, (), { return Module.host.mayStart() ? 1 : 0; });
EM_JS(void, js_title_reached, (), { Module.host.titleReached(); });

namespace web {

namespace {

constexpr pc::picoseconds PS_PER_MS = pc::PS_PER_MS;
// Paced runs meet the page's clock every 2 ms of machine time: finer than a scan-out (14.3 ms),
// so keys land within a few milliseconds and the sound queue is fed evenly.
constexpr pc::picoseconds PACE_STEP = 2 * PS_PER_MS;
// A machine more than this far behind the page does not race to catch up: the page's clock is
// taken as the new origin (the virtual clock falls behind instead).
constexpr double MAX_LAG_MS = 50.0;
// A test run yields to the browser after this much of its own time, so that the page (and a
// test driving it) stays responsive.
constexpr double TEST_YIELD_EVERY_MS = 100.0;
// Scan-outs a test run lets the page hash behind it before it waits.
constexpr int MAX_HASHES_PENDING = 96;
// Where the scripted test run keeps its sound, the file --wav would write.
constexpr const char* WAV_PATH = "/tmp/retrace.wav";

bool is_graphics_picture(const pc::Frame& frame) {
  if (frame.mode == 0x03) return false;
  for (std::uint32_t p : frame.pixels)
    if ((p & 0xFFFFFF) != 0) return true;
  return false;
}

class PageHost : public pc::HostSink {
 public:
  PageHost(pc::Machine& machine, bool test_mode, std::vector<host::KeyEvent> keys)
      : machine_(machine), test_mode_(test_mode), keys_(std::move(keys)) {}

  std::string frames;    // the frame hash lines, test mode
  std::string console;   // every byte the program wrote
  media::WavWriter wav;  // test mode: the sound as --wav writes it

  void scanout(const pc::Frame& frame) override {
    ++scanouts_;
    host::frame_to_rgba(frame, rgba_);
    width_ = frame.width;
    height_ = frame.height;
    if (test_mode_) {
      if (!js_hash_frame(static_cast<double>(frame.number), rgba_.data(), frame.width, frame.height)) {
        frames += host::frame_hash_line(frame.number, frame.width, frame.height, rgba_);
        frames += '\n';
      }
      type_due_keys(frame.number);
      return;
    }
    show_latest();
    if (!title_reached_ && is_graphics_picture(frame)) {
      title_reached_ = true;
      js_title_reached();
      wait_for_start();
    }
  }
  void console_output(std::span<const std::uint8_t> bytes) override {
    console.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    js_console(bytes.data(), static_cast<int>(bytes.size()));
  }
  // Said on the error stream, which the page shows under the picture.
  void data_file_missing(const std::string& name, const std::string& reason) override {
    std::fprintf(stderr, "retrace: the program could not open \"%s\" from the site's data/ (%s)\n", name.c_str(),
                 reason.c_str());
  }
  void audio_output(std::span<const std::int16_t> stereo, int rate_hz) override {
    if (test_mode_) {
      wav.add(stereo, rate_hz);
      return;
    }
    if (started_) js_audio(stereo.data(), static_cast<int>(stereo.size() / 2), rate_hz);
  }
  pc::picoseconds pace(pc::picoseconds now) override {
    if (test_mode_) {
      yield_now_and_then();
      return now + PACE_STEP;
    }
    if (js_stop_requested()) machine_.request_stop(0);
    keep_in_step_with_page(now);
    for (int key; (key = js_take_key()) >= 0;) keys_waiting_.push_back(key);
    hand_over_keys();
    return now + PACE_STEP;
  }

  // The last scan-out, on the page's canvas.
  void show_latest() {
    if (!rgba_.empty()) js_present(rgba_.data(), width_, height_);
  }

 private:
  // The page's keys in their order. A release waits until a scan-out has passed since its key's
  // press: a tap quicker than that (a key script's, a fast finger's) would otherwise come and go
  // at one instant, before the program looks at its last key.
  void hand_over_keys() {
    while (!keys_waiting_.empty()) {
      const int key = keys_waiting_.front();
      const bool pressed = (key & 0x200) != 0;
      const int code = key & 0x1FF;
      if (!pressed && pressed_at_[code] == scanouts_) return;
      keys_waiting_.pop_front();
      if (pressed) pressed_at_[code] = scanouts_;
      machine_.keyboard().key_event(static_cast<std::uint8_t>(code & 0x7F), pressed, (code & 0x100) != 0);
    }
  }

  void type_due_keys(std::uint64_t frame) {
    while (next_key_ < keys_.size() && keys_[next_key_].frame <= frame) {
      const host::KeyEvent& k = keys_[next_key_++];
      machine_.keyboard().key_event(k.code, k.pressed, k.extended);
    }
  }

  // A test run shows its latest picture whenever it lets the browser draw.
  void yield_now_and_then() {
    // The page's hashes run beside the program; it waits for them when too many pictures are
    // still to be hashed (each holds a copy).
#ifndef WEB_EXPERIMENT
    while (js_hashes_pending() > MAX_HASHES_PENDING) emscripten_sleep(1);
#endif
    const double t = emscripten_get_now();
    if (t - last_yield_ms_ < TEST_YIELD_EVERY_MS) return;
    last_yield_ms_ = t;
    show_latest();
#ifndef WEB_EXPERIMENT
    emscripten_sleep(0);
#endif
  }

  // The machine's instant `now` belongs at page time origin_page_ms_ + (now - origin_) in ms.
  void keep_in_step_with_page(pc::picoseconds now) {
    const double page = emscripten_get_now();
    if (!anchored_) {
      anchor(now, page);
      return;
    }
    const double due = origin_page_ms_ + static_cast<double>(now - origin_) / static_cast<double>(PS_PER_MS);
    if (page - due > MAX_LAG_MS) {
      anchor(now, page);  // fallen behind: go on from here rather than race
    } else if (due - page >= 1.0) {
      emscripten_sleep(static_cast<unsigned>(due - page));
    }
  }
  void anchor(pc::picoseconds now, double page_ms) {
    origin_ = now;
    origin_page_ms_ = page_ms;
    anchored_ = true;
  }

  // The title picture stays up under the page's "click to start" until the page may play
  // sound; the machine's clock starts from there.
  void wait_for_start() {
    while (!js_may_start()) {
      if (js_stop_requested()) break;
      emscripten_sleep(50);
    }
    started_ = true;
    anchored_ = false;
  }

  pc::Machine& machine_;
  bool test_mode_;
  std::vector<host::KeyEvent> keys_;
  std::size_t next_key_ = 0;
  std::deque<int> keys_waiting_;                   // from the page: code | 0x100 (E0 prefix) | 0x200 (pressed)
  std::array<std::uint64_t, 0x200> pressed_at_{};  // the scan-out count at each key's last press
  std::uint64_t scanouts_ = 0;
  std::vector<std::uint8_t> rgba_;  // the latest scan-out as RGBA bytes
  int width_ = 0, height_ = 0;
  double last_yield_ms_ = 0;
  bool title_reached_ = false;
  bool started_ = false;
  bool anchored_ = false;
  pc::picoseconds origin_ = 0;
  double origin_page_ms_ = 0;
};

// The samples of the WAV file, without its 44-byte header.
std::string wav_samples_sha256() {
  host::Sha256 hash;
  std::FILE* f = std::fopen(WAV_PATH, "rb");
  if (!f) return hash.finish_hex();
  std::vector<std::uint8_t> block(1 << 16);
  std::size_t n = std::fread(block.data(), 1, 44, f);
  while (n > 0 && (n = std::fread(block.data(), 1, block.size(), f)) > 0) hash.add(std::span(block.data(), n));
  std::fclose(f);
  return hash.finish_hex();
}

bool load_font(pc::Machine& machine) {
  std::ifstream in("/font.bin", std::ios::binary);
  std::array<std::uint8_t, 256 * 16> font{};
  if (!in.read(reinterpret_cast<char*>(font.data()), font.size())) return false;
  machine.vga().load_font(font);
  return true;
}

}  // namespace

}  // namespace web

EM_JS(void, js_finished, (int status, const char* console, int console_bytes, const char* frames, const char* wav), {
  Module.host.finished(status, HEAPU8.slice(console, console + console_bytes), UTF8ToString(frames), UTF8ToString(wav));
});

// Runs the demo (program 0) or the gallery (1) on a fresh machine; test mode when `test` is
// non-zero, with the --keys script `keys`. Reports its results to the page when it ends and
// returns the exit status (2 for a bad key script, as the native program gives for a bad option).
extern "C" EMSCRIPTEN_KEEPALIVE int web_run(int program, int test, const char* keys) {
  std::vector<host::KeyEvent> events;
  std::string error;
  if (!host::parse_key_script(keys ? keys : "", events, error)) {
    // As the native program: said on the error stream, nothing from the program, status 2.
    std::fprintf(stderr, "retrace: bad value for --keys: %s\n", error.c_str());
    js_finished(2, "", 0, "", "");
    return 2;
  }
  pc::Machine machine;
  machine.make_current();
  if (!web::load_font(machine)) std::fprintf(stderr, "retrace: no console font; the text screen shows nothing\n");
  // As a DOS start-up file would for the machine's card: port, DMA channels, interrupts.
  machine.dos().set_env("ULTRASND", "220,7,7,1,5");
  chdir("/data");
  web::PageHost host(machine, test != 0, std::move(events));
  machine.set_host(&host);
  if (test && !host.wav.open(web::WAV_PATH, error)) std::fprintf(stderr, "retrace: %s\n", error.c_str());
  pc::Gf1& card = machine.install_card<pc::Gf1>(0x220, 1024);
  const int status =
      host::run_session_on_virtual_clock(machine, program == 1 ? host::Program::gallery : host::Program::demo);
  card.flush();
  machine.set_host(nullptr);
  std::string wav_hash;
  if (test) {
    host.wav.finish();
    wav_hash = web::wav_samples_sha256();
    host.show_latest();
  }
  js_finished(status, host.console.data(), static_cast<int>(host.console.size()), host.frames.c_str(),
              wav_hash.c_str());
  return status;
}
