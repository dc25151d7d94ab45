#include "host/run.h"

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "host/audio_out.h"
#include "host/capture.h"
#include "host/cli.h"
#include "host/dos_session.h"
#include "host/font.h"
#include "host/frame_hash_file.h"
#include "host/headless_host.h"
#include "host/missing_data.h"
#include "host/output_files.h"
#include "host/pacer.h"
#include "host/progress.h"
#include "host/realtime_log.h"
#include "host/recorder.h"
#include "host/window.h"
#include "media/wav_writer.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "pc/realtime.h"

namespace host {

namespace {
enum class Clock { virtual_clock, realtime, window };

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

// Paths the user gave are taken from the directory retrace was started in, not the data directory.
std::string absolute_path(const std::string& path) {
  return path.empty() ? path : std::filesystem::absolute(path).string();
}

// The user's ULTRASND reaches the program as it is. Without one, a machine with the card gets the
// line a DOS start-up file would have for it: port, the two DMA channels, the two interrupts.
void pass_environment(pc::Machine& machine, const Options& options) {
  if (const char* v = std::getenv("ULTRASND")) {
    machine.dos().set_env("ULTRASND", v);
  } else if (options.gus) {
    char line[32];
    std::snprintf(line, sizeof line, "%X,7,7,1,5", options.gus_port);
    machine.dos().set_env("ULTRASND", line);
  }
}

// A machine without the card still gives a WAV as long as the run: silence.
void write_silence(media::WavWriter& wav, pc::picoseconds duration) {
  const std::int64_t frames = pc::cycles_at(duration, media::WavWriter::RATE_HZ);
  std::vector<std::int16_t> zeros(2 * 4096, 0);
  for (std::int64_t done = 0; done < frames; done += 4096) {
    const std::int64_t n = std::min<std::int64_t>(4096, frames - done);
    wav.add(std::span<const std::int16_t>(zeros.data(), static_cast<std::size_t>(2 * n)), media::WavWriter::RATE_HZ);
  }
}

// --gallery: the gallery's entry runs instead of the demo's.
Program program_to_run = Program::demo;

// Ctrl+C: the program is stopped at its next port access or halt, and the outputs are finished.
std::atomic<pc::Machine*> interrupted_machine{nullptr};
extern "C" void on_interrupt_signal(int) {
  if (pc::Machine* m = interrupted_machine.load()) m->request_stop(130);
}

class InterruptSignal {
 public:
  explicit InterruptSignal(pc::Machine& m) {
    interrupted_machine.store(&m);
    struct sigaction sa {};
    sa.sa_handler = on_interrupt_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_int_);
    sigaction(SIGTERM, &sa, &previous_term_);
    // A dead encoder shows as a failed write, not as the end of retrace.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) shows as a failed write too: the output is finished as far
    // as it goes and reported, instead of the process dying with a cut file under its name.
    std::signal(SIGXFSZ, SIG_IGN);
  }
  ~InterruptSignal() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    interrupted_machine.store(nullptr);
  }

 private:
  struct sigaction previous_int_ {
  }, previous_term_{};
};

// Hands what the machine produces to every output the run has: the headless host (console,
// frames, scripted keys, WAV), the video capture, the sound device, the window, the progress line.
class Outputs : public pc::HostSink {
 public:
  explicit Outputs(HeadlessHost& base) : base_(base) {}
  Recorder* recorder = nullptr;
  AudioOut* audio = nullptr;
  Window* window = nullptr;
  Captures* captures = nullptr;
  pc::picoseconds start = 0;  // --start: the recording and the hashes from here on
  Pacer* pacer = nullptr;     // the virtual clock paced to the wall clock
  Progress* progress = nullptr;
  TimingLog* timing = nullptr;
  FrameHashFile* hashes = nullptr;
  const MissingDataNote* missing_data = nullptr;

  void scanout(const pc::Frame& frame) override {
    if (timing) timing->scanout(frame);
    if (hashes && frame.time >= start) hashes->add(frame);
    base_.scanout(frame);
    if (recorder && frame.time >= start) recorder->frame(frame);
    if (captures) captures->frame(frame);
    if (window) window->post_frame(frame);
    if (pacer) pacer->scanout();
    if (progress) progress->frame(frame.number + 1, frame.time);
  }
  pc::picoseconds pace(pc::picoseconds now) override { return pacer ? pacer->pace(now) : pc::NEVER; }
  void console_output(std::span<const std::uint8_t> bytes) override {
    if (progress) progress->clear();
    base_.console_output(bytes);
  }
  // Only the frames directory, the recording and the window look at the pixels; without them the
  // VGA need not draw its picture at every scan-out.
  bool wants_pixels() const override { return base_.wants_pixels() || recorder || window || hashes; }
  // Palette indices only when the frames directory is the one place the pictures go.
  bool wants_indexed() const override { return base_.wants_indexed() && !recorder && !window && !hashes && !captures; }
  // On standard error, never in the program's output.
  void data_file_missing(const std::string& name, const std::string& reason) override {
    if (!missing_data) return;
    if (progress) progress->clear();
    std::fprintf(stderr, "%s\n", missing_data->line(name, reason).c_str());
  }
  void audio_output(std::span<const std::int16_t> stereo, int rate_hz) override {
    base_.audio_output(stereo, rate_hz);
    if (recorder) recorder->audio(stereo, rate_hz);
    if (captures) captures->audio(stereo, rate_hz);
    if (audio) audio->add(stereo, rate_hz);
  }

 private:
  HeadlessHost& base_;
};

// The demo on the wall clock: the program on a thread of its own, the interrupts on the
// machine's interrupt thread, and this thread showing the window (when there is one) or waiting.
// With a sound device and a card, the device's thread makes the card hand its output over
// (`card`, from the start of the wall clock until its end).
int run_in_real_time(pc::Machine& machine, Window* window, AudioOut* audio, pc::Gf1* card, TimingLog* timing) {
  machine.dos().shell_write("C:\\>retrace\n");
  machine.start_realtime();
  if (audio && card) audio->set_pull([&machine, card] { machine.locked([card] { card->flush(); }); });
  std::atomic<bool> program_ended{false};
  std::mutex ended_mutex;
  std::condition_variable ended_cv;
  int status = 0;
  std::thread program([&] {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(BEFORE_START / 1000) &&
           !machine.stop_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    status = run_program(program_to_run);
    if (timing) timing->thread_cpu("program", pc::thread_cpu_seconds());
    machine.end_program_thread();
    machine.locked([&] { machine.dos().shell_write("\nC:\\>"); });
    if (audio) audio->end_of_input();
    {
      std::lock_guard<std::mutex> hold(ended_mutex);
      program_ended.store(true);
    }
    ended_cv.notify_all();
  });
  if (window) {
    window->run(program_ended);  // returns once the window is closed (the program then stops)
  } else {
    {
      // Asleep until the program ends (a stop request ends it too, at its next access or halt).
      std::unique_lock<std::mutex> hold(ended_mutex);
      ended_cv.wait(hold, [&] { return program_ended.load(); });
    }
    for (int i = 0; i < AFTER_EXIT / pc::PS_PER_MS / 10 && !machine.stop_requested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  program.join();
  if (audio) audio->set_pull(nullptr);
  machine.stop_realtime();
  if (timing) {
    timing->thread_cpu("interrupt", machine.interrupt_thread_cpu_seconds());
    timing->count("keyboard_bytes", machine.keyboard().bytes_typed());
    timing->count("program_wakeups", machine.program_wakeups());
    timing->count("interrupt_thread_wakeups", machine.interrupt_thread_wakeups());
  }
  return status;
}

// --start with a window or --realtime: the session on the virtual clock on a thread of its own,
// paced by the pacer; this thread shows the window (or waits) until it ends.
int run_paced(pc::Machine& machine, Window* window, Pacer& pacer, AudioOut* audio) {
  std::atomic<bool> program_ended{false};
  std::mutex ended_mutex;
  std::condition_variable ended_cv;
  int status = 0;
  std::thread program([&] {
    status = run_session_on_virtual_clock(machine, program_to_run);
    pacer.machine_ended();
    if (audio) audio->end_of_input();
    {
      std::lock_guard<std::mutex> hold(ended_mutex);
      program_ended.store(true);
    }
    ended_cv.notify_all();
  });
  if (window) {
    if (window->run(program_ended)) pacer.stop();  // closed: the machine stops at its next access
  } else {
    std::unique_lock<std::mutex> hold(ended_mutex);
    ended_cv.wait(hold, [&] { return program_ended.load(); });
  }
  program.join();
  return status;
}

// What kind of run the options ask for; on a machine without a display the default falls back
// to headless, once said on stderr.
Clock choose_clock(const Options& options) {
  if (options.headless && !options.realtime) return Clock::virtual_clock;
  if (options.realtime) return Clock::realtime;
  if (options.window) return Clock::window;
  std::string why;
  if (display_available(why)) return Clock::window;
  cli::notice("retrace: no display (" + why + "); running headless");
  return Clock::virtual_clock;
}

// The output files the options name, checked before anything is written: an existing file is
// refused without --overwrite (status 2, as for any bad option value).
bool check_output_files(const Options& options, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [option, path] : files) {
    if (path.empty()) continue;
    std::string error;
    if (check_output_file(path, options.overwrite, option, error) != OutputCheck::ok) {
      cli::usage_error("retrace", error);
      return false;
    }
  }
  return true;
}
}  // namespace

int run_demo(const Options& options) {
  program_to_run = options.gallery ? Program::gallery : Program::demo;
  std::string frames_dir = absolute_path(options.frames_dir);
  // "out/" names the same directory as "out": its frames' paths and messages have one slash.
  while (frames_dir.size() > 1 && frames_dir.back() == '/') frames_dir.pop_back();
  const std::string wav_path = absolute_path(options.wav_path);
  const std::string record_path = absolute_path(options.record_path);
  const std::string timing_path = absolute_path(options.timing_log);
  const std::string hashes_path = absolute_path(options.frame_hashes_path);
  const std::string shots_dir = absolute_path(options.shots_dir.empty() ? "." : options.shots_dir);
  if (!record_path.empty()) {
    std::string error;
    if (!Recorder::check_path(record_path, error)) return cli::usage_error("retrace", error);
  }
  // (Checked as the user named them: the current directory is still the one retrace started in.)
  if (!check_output_files(options, {{"--wav", options.wav_path},
                                    {"--record", options.record_path},
                                    {"--timing-log", options.timing_log},
                                    {"--frame-hashes", options.frame_hashes_path}}))
    return EXIT_USAGE;
  if (!frames_dir.empty()) {
    bool refused = false;
    std::string error;
    if (!prepare_frames_directory(options.frames_dir, options.overwrite, refused, error)) {
      if (refused) return cli::usage_error("retrace", error);
      cli::error("retrace: " + error);
      return EXIT_OUTPUT_FAILED;
    }
  }
  if (!record_path.empty()) {
    std::string error;
    if (!Recorder::find_ffmpeg(error)) {
      cli::error("retrace: " + error);
      return EXIT_OUTPUT_FAILED;
    }
  }
  const Clock clock = choose_clock(options);
  // The window's captures go into --shots: made now, as --frames is, so that the first capture
  // does not fail for a directory the user named; one that cannot be made is a bad option.
  if (clock == Clock::window && !options.shots_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(shots_dir, ec);
    if (ec || !std::filesystem::is_directory(shots_dir, ec))
      return cli::usage_error("retrace", "cannot use " + cli::quoted(options.shots_dir) + " as the --shots directory" +
                                             (ec ? ": " + ec.message() : ": it is not a directory"));
  }
  // --start in a window or with --realtime: the machine on the virtual clock, ahead to the
  // instant as fast as it goes, then paced to the wall clock (pacer.h).
  const bool paced = options.start_ps > 0 && clock != Clock::virtual_clock;
  // Taken before the change of directory: the paths it shows are the user's.
  const MissingDataNote missing_data(options.data_dir, options.data_dir.empty() ? find_build_data_dir() : "");
  if (!options.data_dir.empty() && chdir(options.data_dir.c_str()) != 0)
    return cli::usage_error(
        "retrace", "cannot use " + cli::quoted(options.data_dir) + " as the data directory: " + std::strerror(errno));

  pc::Machine machine;
  machine.make_current();
  std::string font_source, font_refused;
  machine.vga().load_font(load_default_font(font_source, font_refused));
  if (!font_refused.empty())
    cli::notice("retrace: RETRACE_FONT not used (" + font_refused + "); " +
                (font_source.empty() ? std::string("no other font found either") : "using " + font_source));
  if (font_source.empty()) cli::notice("retrace: no console font found; the text screen shows boxes for letters");
  pass_environment(machine, options);

  HeadlessHost host(machine, options.keys, frames_dir, options.raw_console);
  // An output on the standard output has the stream to itself: the console text is not mixed in.
  if (names_standard_output(options.wav_path) || names_standard_output(options.frame_hashes_path) ||
      names_standard_output(options.timing_log))
    host.send_console_to(stderr);
  Outputs outputs(host);
  outputs.missing_data = &missing_data;
  // --start: every output begins at the first of its frames at or after that instant.
  host.set_output_start(options.start_ps);
  outputs.start = options.start_ps;
  machine.set_host(&outputs);
  media::WavWriter wav;
  if (!wav_path.empty()) {
    std::string error;
    if (!wav.open(wav_path, error)) {
      cli::error("retrace: " + error);
      return EXIT_OUTPUT_FAILED;
    }
    // Output frame n of the WAV lies at n / 44100 s: those before the start are left out.
    const auto rate = static_cast<unsigned __int128>(media::WavWriter::RATE_HZ);
    wav.set_frames_to_skip(static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(options.start_ps) * rate + pc::PS_PER_SECOND - 1) / pc::PS_PER_SECOND));
    host.record_audio(&wav);
  }

  FrameHashFile hashes;
  if (!hashes_path.empty()) {
    std::string error;
    if (!hashes.open(hashes_path, error)) {
      cli::error("retrace: " + error);
      return EXIT_OUTPUT_FAILED;
    }
    outputs.hashes = &hashes;
  }

  pc::Gf1* card = nullptr;
  AudioOut audio;
  bool have_audio = false;
  Pacer pacer(
      options.start_ps,
      [&card] {
        if (card) card->flush();
      },
      [&outputs, &audio, &have_audio] {
        if (have_audio) outputs.audio = &audio;
      });
  if (paced) outputs.pacer = &pacer;
  std::unique_ptr<Captures> captures;
  std::unique_ptr<Window> window;
  if (clock == Clock::window) {
    captures = std::make_unique<Captures>(
        machine, shots_dir,
        [&card] {
          if (card) card->flush();
        },
        paced ? &pacer : nullptr);
    outputs.captures = captures.get();
    window = std::make_unique<Window>(
        machine, WindowOptions{options.fullscreen, options.integer_scale, captures.get(), options.window_width,
                               options.window_height, [&audio](bool paused) { audio.set_paused(paused); },
                               paced ? &pacer : nullptr});
    std::string error;
    if (!window->open(error)) {
      std::fprintf(stderr, "retrace: cannot open the window: %s\n", error.c_str());
      SDL_Quit();
      return 1;
    }
    outputs.window = window.get();
  }
  if (clock != Clock::virtual_clock && options.sound) {
    std::string error;
    // Paced, the sound joins at the start instant (the pacer turns it on).
    if (audio.open(options.audio_device, options.audio_latency_ms, error)) {
      have_audio = true;
      if (!paced) outputs.audio = &audio;
    } else cli::notice("retrace: no sound device (" + error + "); running silent");
  }
  Recorder recorder;
  if (!record_path.empty()) {
    std::string error;
    if (!recorder.start(record_path, error)) {
      cli::error("retrace: " + error);
      SDL_Quit();
      return EXIT_OUTPUT_FAILED;
    }
    recorder.set_audio_origin(machine.now());  // the card, if any, starts with the machine
    outputs.recorder = &recorder;
  }
  const bool long_render = !record_path.empty() || !frames_dir.empty() || !wav_path.empty();
  Progress progress(clock != Clock::window && long_render && isatty(2) && !options.quiet, options.progress_fd);
  outputs.progress = &progress;
  cli::set_before_message([&progress] { progress.clear(); });
  TimingLog timing(machine);
  if (!timing_path.empty()) outputs.timing = &timing;

  card = options.gus ? &machine.install_card<pc::Gf1>(options.gus_port, options.gus_memory_kb) : nullptr;
  // Without a sound device to pull it, the interrupt thread makes the card hand over its output
  // every few milliseconds in real time (for the recording and the WAV file).
  if (card && !outputs.audio && !paced) machine.set_audio_push([card] { card->flush(); });

  int status;
  // Each output that could not be written in full is said on stderr with what was kept, and the
  // run ends with EXIT_OUTPUT_FAILED (unless Ctrl+C ended it: 130 says more).
  bool output_failed = false;
  auto failed = [&output_failed](const std::string& what, const std::string& kept) {
    cli::error("retrace: " + what + (kept.empty() ? "" : "; " + kept));
    output_failed = true;
  };
  {
    InterruptSignal signals(machine);
    status = clock == Clock::virtual_clock ? run_session_on_virtual_clock(machine, program_to_run)
             : paced                       ? run_paced(machine, window.get(), pacer, have_audio ? &audio : nullptr)
                     : run_in_real_time(machine, window.get(), outputs.audio, card, outputs.timing);
    if (card) card->flush();
    if (captures) captures->stop_all();
    if (!timing_path.empty()) {
      std::string error;
      if (!timing.write(timing_path, outputs.audio, error)) failed(error, keep_as_partial_note(timing_path));
    }
    audio.close();
    outputs.audio = nullptr;
    window.reset();
    outputs.window = nullptr;
    outputs.captures = nullptr;
    if (captures && captures->finish() > 0)  // waits for videos still being encoded
      failed("not every capture in " + shots_dir + " could be written (each is said above)", "");
    captures.reset();
    host.finish_frames();
    progress.clear();
    if (hashes.is_open()) {
      outputs.hashes = nullptr;
      if (!hashes.finish())
        failed("could not write all of " + hashes_path + (hashes.error().empty() ? "" : " (" + hashes.error() + ")"),
               keep_as_partial_note(hashes_path));
    }
    if (wav.is_open()) {
      if (!card) write_silence(wav, machine.now());
      if (!wav.finish())
        failed("could not write all of " + wav_path + (wav.write_error().empty() ? "" : " (" + wav.write_error() + ")"),
               keep_as_partial_note(wav_path));
    }
    if (!record_path.empty()) {
      outputs.recorder = nullptr;
      std::string error;
      if (recorder.finish(error, &progress)) cli::notice("retrace: video written to " + record_path);
      else failed(error, "");
    }
    if (!host.frame_error().empty())
      failed("only " + std::to_string(host.frames_saved()) + " of the run's " + std::to_string(host.frames_to_save()) +
                 " frames were saved in " + frames_dir,
             "");
  }
  // --start past the program's end: the outputs hold nothing, which is said (the status is the
  // program's, as for any run).
  if (options.start_ps > 0 && machine.now() < options.start_ps) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "retrace: the program ended at %.2f s, before the start instant %.2f s: nothing was shown or saved",
                  static_cast<double>(machine.now()) / pc::PS_PER_SECOND,
                  static_cast<double>(options.start_ps) / pc::PS_PER_SECOND);
    cli::notice(line);
  }
  progress.end(host.frames_seen());
  cli::set_before_message(nullptr);
  machine.set_host(nullptr);
  SDL_Quit();
  if (output_failed && status != EXIT_INTERRUPTED) return EXIT_OUTPUT_FAILED;
  return status;
}

}  // namespace host
