// The window (SDL2): each scan-out shown as it comes, keys from the keyboard to the machine.
//
// - The picture: every scan-out goes into an ARGB streaming texture of its own size (320x200
//   in mode 13h, 720x400 in text mode) and is drawn nearest-neighbour, 4:3 and letterboxed in a
//   resizable window, or with integer_scale by whole factors per axis that keep it 4:3.
//   Alt+Enter switches desktop fullscreen on and off; Ctrl+F5 saves the picture shown, Ctrl+F7
//   (or Ctrl+Alt+F5) and Ctrl+F6 start and stop a video and a sound recording (capture.h); the
//   title says "recording" while one runs.
// - The keys: set-1 scan codes (0xE0 before the grey keys) to the machine's keyboard, each press
//   repeated by the window's own typematic (after 500 ms, 10 a second) while it is the last key
//   held, as a PC keyboard does. The window's own combinations (Alt+Enter, Ctrl+F5, ...) never
//   reach the machine, not even their Ctrl or Alt (see hotkeys.h).
// - Closing the window asks the machine to stop (the program ends with status 0).
//
// Scan-outs come from the machine's interrupt thread (post_frame); everything else runs on the
// thread that made the window (SDL wants its video calls on the main thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/hotkeys.h"
#include "host/machine_access.h"
#include "pc/host_sink.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace pc {
class Machine;
}

namespace host {

class Captures;

struct WindowOptions {
  bool fullscreen = false;
  bool integer_scale = false;
  Captures* captures = nullptr;   // the screenshots and recordings the keys start
  int width = 960, height = 720;  // the window's size at the start
  // Stops and starts the sound device around a pause (empty without one). It must not wait for
  // the machine: it runs before the machine stands still and after it goes on.
  std::function<void(bool paused)> pause_sound;
  // How keys and pauses reach the machine; without one, under its CPU lock (the wall clock).
  MachineAccess* access = nullptr;
};

// True when SDL can open a real window here. When only its offscreen or dummy video driver (or
// none) is on offer, false with `why` saying so. Leaves SDL's video initialised when true.
bool display_available(std::string& why);

struct Placement {
  int x, y, w, h;
};
// Where a frame_w x frame_h picture goes in a window of win_w x win_h: the largest 4:3 area,
// centred; with integer_scale whole factors per axis, 4:3 where they can be (see window.cpp).
Placement place_picture(int frame_w, int frame_h, int win_w, int win_h, bool integer_scale);

// The set-1 press code of an SDL scan code, and whether the key sends the 0xE0 prefix.
bool set1_code_of(int sdl_scancode, std::uint8_t& code, bool& extended);

// Typematic repeat of the last key held: the press code again after DELAY_MS, then every
// INTERVAL_MS, until it is released or another key is pressed.
class Typematic {
 public:
  static constexpr std::int64_t DELAY_MS = 500;
  static constexpr std::int64_t INTERVAL_MS = 100;
  struct Key {
    std::uint8_t code;
    bool extended;
  };
  void press(Key k, std::int64_t now_ms);
  void release(Key k);
  // The key to repeat now, if one is due.
  std::optional<Key> due(std::int64_t now_ms);

 private:
  std::optional<Key> held_;
  std::int64_t next_ms_ = 0;
};

class Window {
 public:
  // After the program ends the last picture (the farewell on the text screen) stays this long,
  // or until a key is pressed or the window closed.
  static constexpr std::int64_t LINGER_MS = 3000;

  Window(pc::Machine& machine, WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens the window (video must be available). False with `error` set when SDL cannot.
  bool open(std::string& error);

  // A scan-out from the machine (any thread): kept as the next picture to show.
  void post_frame(const pc::Frame& frame);

  // Shows the pictures and passes the keys on until the program has ended (`program_ended`) and
  // its last picture has lingered, or the window is closed. Returns true when it was closed.
  bool run(const std::atomic<bool>& program_ended);

  std::uint64_t frames_shown() const { return frames_shown_; }

 private:
  bool handle_events(bool lingering, bool& key_pressed);
  void handle_key(int sdl_scancode, int modifiers, bool pressed, bool repeat, bool lingering, bool& key_pressed);
  void send_key(std::uint8_t code, bool pressed, bool extended);
  void send_keys(const std::vector<MachineKey>& keys);
  void carry_out(Hotkey hotkey);
  void set_paused(bool paused);
  void step();
  void update_title();
  std::uint64_t last_number();
  void show_latest();
  void draw();
  void toggle_fullscreen();

  pc::Machine& machine_;
  WindowOptions options_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_w_ = 0, texture_h_ = 0;

  std::mutex mutex_;
  std::condition_variable fresh_cv_;
  pc::Frame incoming_;
  bool fresh_ = false;

  pc::Frame shown_;
  std::uint64_t frames_shown_ = 0;
  bool closed_ = false;
  Typematic typematic_;
  HotkeyFilter hotkeys_;
  RealtimeAccess realtime_access_{machine_};
  MachineAccess* access_ = nullptr;
  bool paused_ = false;
  std::uint64_t frames_posted_ = 0;  // scan-outs handed over (under mutex_)
  std::uint64_t last_posted_number_ = 0;
};

}  // namespace host
