#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/capture.h"
#include "host/stderr_silenced.h"
#include "pc/machine.h"

namespace host {

namespace {

std::int64_t ticks_ms() { return static_cast<std::int64_t>(SDL_GetTicks64()); }

struct KeyMapping {
  SDL_Scancode sdl;
  std::uint8_t code;
  bool extended;
};

// The keys of a PC/AT 102-key keyboard by their set-1 codes.
constexpr KeyMapping KEY_MAP[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, false},
    {SDL_SCANCODE_1, 0x02, false},
    {SDL_SCANCODE_2, 0x03, false},
    {SDL_SCANCODE_3, 0x04, false},
    {SDL_SCANCODE_4, 0x05, false},
    {SDL_SCANCODE_5, 0x06, false},
    {SDL_SCANCODE_6, 0x07, false},
    {SDL_SCANCODE_7, 0x08, false},
    {SDL_SCANCODE_8, 0x09, false},
    {SDL_SCANCODE_9, 0x0A, false},
    {SDL_SCANCODE_0, 0x0B, false},
    {SDL_SCANCODE_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, 0x0D, false},
    {SDL_SCANCODE_BACKSPACE, 0x0E, false},
    {SDL_SCANCODE_TAB, 0x0F, false},
    {SDL_SCANCODE_Q, 0x10, false},
    {SDL_SCANCODE_W, 0x11, false},
    {SDL_SCANCODE_E, 0x12, false},
    {SDL_SCANCODE_R, 0x13, false},
    {SDL_SCANCODE_T, 0x14, false},
    {SDL_SCANCODE_Y, 0x15, false},
    {SDL_SCANCODE_U, 0x16, false},
    {SDL_SCANCODE_I, 0x17, false},
    {SDL_SCANCODE_O, 0x18, false},
    {SDL_SCANCODE_P, 0x19, false},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false},
    {SDL_SCANCODE_RETURN, 0x1C, false},
    {SDL_SCANCODE_LCTRL, 0x1D, false},
    {SDL_SCANCODE_A, 0x1E, false},
    {SDL_SCANCODE_S, 0x1F, false},
    {SDL_SCANCODE_D, 0x20, false},
    {SDL_SCANCODE_F, 0x21, false},
    {SDL_SCANCODE_G, 0x22, false},
    {SDL_SCANCODE_H, 0x23, false},
    {SDL_SCANCODE_J, 0x24, false},
    {SDL_SCANCODE_K, 0x25, false},
    {SDL_SCANCODE_L, 0x26, false},
    {SDL_SCANCODE_SEMICOLON, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, 0x28, false},
    {SDL_SCANCODE_GRAVE, 0x29, false},
    {SDL_SCANCODE_LSHIFT, 0x2A, false},
    {SDL_SCANCODE_BACKSLASH, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, 0x2B, false},
    {SDL_SCANCODE_Z, 0x2C, false},
    {SDL_SCANCODE_X, 0x2D, false},
    {SDL_SCANCODE_C, 0x2E, false},
    {SDL_SCANCODE_V, 0x2F, false},
    {SDL_SCANCODE_B, 0x30, false},
    {SDL_SCANCODE_N, 0x31, false},
    {SDL_SCANCODE_M, 0x32, false},
    {SDL_SCANCODE_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, 0x35, false},
    {SDL_SCANCODE_RSHIFT, 0x36, false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_LALT, 0x38, false},
    {SDL_SCANCODE_SPACE, 0x39, false},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, false},
    {SDL_SCANCODE_F1, 0x3B, false},
    {SDL_SCANCODE_F2, 0x3C, false},
    {SDL_SCANCODE_F3, 0x3D, false},
    {SDL_SCANCODE_F4, 0x3E, false},
    {SDL_SCANCODE_F5, 0x3F, false},
    {SDL_SCANCODE_F6, 0x40, false},
    {SDL_SCANCODE_F7, 0x41, false},
    {SDL_SCANCODE_F8, 0x42, false},
    {SDL_SCANCODE_F9, 0x43, false},
    {SDL_SCANCODE_F10, 0x44, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, false},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, false},
    {SDL_SCANCODE_KP_7, 0x47, false},
    {SDL_SCANCODE_KP_8, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x49, false},
    {SDL_SCANCODE_KP_MINUS, 0x4A, false},
    {SDL_SCANCODE_KP_4, 0x4B, false},
    {SDL_SCANCODE_KP_5, 0x4C, false},
    {SDL_SCANCODE_KP_6, 0x4D, false},
    {SDL_SCANCODE_KP_PLUS, 0x4E, false},
    {SDL_SCANCODE_KP_1, 0x4F, false},
    {SDL_SCANCODE_KP_2, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x51, false},
    {SDL_SCANCODE_KP_0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x53, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},
    {SDL_SCANCODE_F11, 0x57, false},
    {SDL_SCANCODE_F12, 0x58, false},
    // The grey keys, with the 0xE0 prefix.
    {SDL_SCANCODE_KP_ENTER, 0x1C, true},
    {SDL_SCANCODE_RCTRL, 0x1D, true},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
    {SDL_SCANCODE_RALT, 0x38, true},
    {SDL_SCANCODE_HOME, 0x47, true},
    {SDL_SCANCODE_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, 0x49, true},
    {SDL_SCANCODE_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, 0x4D, true},
    {SDL_SCANCODE_END, 0x4F, true},
    {SDL_SCANCODE_DOWN, 0x50, true},
    {SDL_SCANCODE_PAGEDOWN, 0x51, true},
    {SDL_SCANCODE_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, 0x53, true},
    {SDL_SCANCODE_LGUI, 0x5B, true},
    {SDL_SCANCODE_RGUI, 0x5C, true},
    {SDL_SCANCODE_APPLICATION, 0x5D, true},
};

}  // namespace

bool display_available(std::string& why) {
  // Without a Wayland session SDL's Wayland driver only complains on stderr before giving up;
  // the drivers that can find a display are then X11 and the console's (unless the user chose).
  if (!std::getenv("WAYLAND_DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    why = SDL_GetError();
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string name = driver ? driver : "";
  if (name.empty() || name == "offscreen" || name == "dummy") {
    why = "SDL offers only its '" + name + "' video driver";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  return true;
}

// With integer_scale: whole factors per axis, kx x ky, whose picture fits. Of those, the ones
// whose picture is 4:3 if any (320x200 at 5x6 is 1600x1200), else the ones nearest to 4:3 (by
// the ratio of the aspects, so that too wide and too tall weigh alike: 720x400 has no 4:3
// factors below 20x27); among equals the largest picture.
Placement place_picture(int frame_w, int frame_h, int win_w, int win_h, bool integer_scale) {
  if (frame_w <= 0 || frame_h <= 0 || win_w <= 0 || win_h <= 0) return {0, 0, std::max(win_w, 0), std::max(win_h, 0)};
  int w, h;
  if (integer_scale) {
    int best_x = 1, best_y = 1;
    double best_score = -1;
    for (int kx = 1; kx <= std::max(1, win_w / frame_w); ++kx)
      for (int ky = 1; ky <= std::max(1, win_h / frame_h); ++ky) {
        const std::int64_t pw = std::int64_t{kx} * frame_w, ph = std::int64_t{ky} * frame_h;
        const double score =
            pw * 3 == ph * 4 ? 0.0 : std::abs(std::log(static_cast<double>(pw * 3) / static_cast<double>(ph * 4)));
        const bool larger = pw * ph > std::int64_t{best_x} * frame_w * best_y * frame_h;
        if (best_score < 0 || score < best_score - 1e-12 || (score <= best_score + 1e-12 && larger)) {
          best_score = score;
          best_x = kx;
          best_y = ky;
        }
      }
    w = frame_w * best_x;
    h = frame_h * best_y;
  } else if (std::int64_t{win_w} * 3 > std::int64_t{win_h} * 4) {  // wider than 4:3: bars left and right
    h = win_h;
    w = win_h * 4 / 3;
  } else {
    w = win_w;
    h = win_w * 3 / 4;
  }
  return {(win_w - w) / 2, (win_h - h) / 2, w, h};
}

bool set1_code_of(int sdl_scancode, std::uint8_t& code, bool& extended) {
  for (const KeyMapping& k : KEY_MAP)
    if (k.sdl == sdl_scancode) {
      code = k.code;
      extended = k.extended;
      return true;
    }
  return false;
}

void Typematic::press(Key k, std::int64_t now_ms) {
  held_ = k;
  next_ms_ = now_ms + DELAY_MS;
}

void Typematic::release(Key k) {
  if (held_ && held_->code == k.code && held_->extended == k.extended) held_.reset();
}

std::optional<Typematic::Key> Typematic::due(std::int64_t now_ms) {
  if (!held_ || now_ms < next_ms_) return std::nullopt;
  next_ms_ += INTERVAL_MS;
  if (next_ms_ <= now_ms) next_ms_ = now_ms + INTERVAL_MS;  // after a stall, no burst
  return held_;
}

// ---------------------------------------------------------------------------------------------

Window::Window(pc::Machine& machine, WindowOptions options)
    : machine_(machine), options_(std::move(options)), access_(options_.access ? options_.access : &realtime_access_) {}

Window::~Window() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (window_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::open(std::string& error) {
  // Without a display SDL's drivers (Wayland's without XDG_RUNTIME_DIR) complain on stderr
  // before SDL gives up; its error is what the caller says.
  bool video = false;
  {
    const StderrSilenced quiet_libraries;
    video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  if (!video) {
    error = SDL_GetError();
    return false;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour: the pixels stay sharp
  // Hidden until the renderer is made: a renderer that needs another kind of window (OpenGL's,
  // for one) makes SDL destroy the first window and create a new one, which a visible window
  // would show as a window that appears, vanishes and comes back.
  const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                       (options_.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  window_ = SDL_CreateWindow("retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options_.width, options_.height,
                             flags);
  if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!window_ || !renderer_) {
    error = SDL_GetError();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_SetWindowMinimumSize(window_, 320, 240);
  SDL_ShowWindow(window_);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}

void Window::post_frame(const pc::Frame& frame) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    incoming_.number = frame.number;
    incoming_.time = frame.time;
    incoming_.mode = frame.mode;
    incoming_.width = frame.width;
    incoming_.height = frame.height;
    incoming_.pixels.assign(frame.pixels.begin(), frame.pixels.end());
    fresh_ = true;
    ++frames_posted_;
    last_posted_number_ = frame.number;
  }
  fresh_cv_.notify_one();
}

void Window::send_key(std::uint8_t code, bool pressed, bool extended) {
  access_->post([this, code, pressed, extended] { machine_.keyboard().key_event(code, pressed, extended); });
}

void Window::handle_key(int sdl_scancode, int modifiers, bool pressed, bool repeat, bool lingering, bool& key_pressed) {
  if (repeat) return;  // the window keeps its own typematic
  const HotkeyFilter::Result r = hotkeys_.key(sdl_scancode, modifiers, pressed, paused_, ticks_ms());
  if (r.hotkey) {
    carry_out(*r.hotkey);
    return;
  }
  if (lingering) {
    if (pressed) key_pressed = true;
    return;
  }
  send_keys(r.keys);
}

void Window::send_keys(const std::vector<MachineKey>& keys) {
  for (const MachineKey& k : keys) {
    send_key(k.code, k.pressed, k.extended);
    if (k.pressed) typematic_.press({k.code, k.extended}, ticks_ms());
    else typematic_.release({k.code, k.extended});
  }
}

void Window::carry_out(Hotkey hotkey) {
  switch (hotkey) {
    case Hotkey::fullscreen: toggle_fullscreen(); break;
    case Hotkey::screenshot:
      if (options_.captures) options_.captures->screenshot(shown_);
      break;
    case Hotkey::video_capture:
    case Hotkey::sound_capture:
      if (!options_.captures) break;
      if (hotkey == Hotkey::video_capture) options_.captures->toggle_video();
      else options_.captures->toggle_sound();
      update_title();
      break;
    case Hotkey::pause: set_paused(!paused_); break;
    case Hotkey::step: step(); break;
  }
}

// Handles what SDL has queued; false once the window has been closed.
bool Window::handle_events(bool lingering, bool& key_pressed) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: closed_ = true; break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) draw();
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        handle_key(e.key.keysym.scancode, e.key.keysym.mod, e.type == SDL_KEYDOWN, e.key.repeat != 0, lingering,
                   key_pressed);
        break;
      default: break;
    }
  }
  if (!lingering) {
    send_keys(hotkeys_.due(ticks_ms()));
    if (auto k = typematic_.due(ticks_ms())) send_key(k->code, true, k->extended);
  }
  return !closed_;
}

void Window::show_latest() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    // Wake for a new picture, or after a few milliseconds to look at the keyboard again.
    fresh_cv_.wait_for(hold, std::chrono::milliseconds(5), [&] { return fresh_; });
    if (!fresh_) return;
    std::swap(shown_, incoming_);
    fresh_ = false;
  }
  draw();
  ++frames_shown_;
}

void Window::draw() {
  if (shown_.width <= 0 || shown_.height <= 0) return;
  if (!texture_ || texture_w_ != shown_.width || texture_h_ != shown_.height) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, shown_.width,
                                 shown_.height);
    texture_w_ = shown_.width;
    texture_h_ = shown_.height;
    if (!texture_) return;
  }
  SDL_UpdateTexture(texture_, nullptr, shown_.pixels.data(), shown_.width * 4);
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  const Placement p = place_picture(shown_.width, shown_.height, out_w, out_h, options_.integer_scale);
  const SDL_Rect dst{p.x, p.y, p.w, p.h};
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  SDL_RenderPresent(renderer_);
}

void Window::toggle_fullscreen() {
  const bool on = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, on ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  draw();
}

void Window::update_title() {
  std::string title = "retrace";
  if (options_.captures && options_.captures->recording()) title += " (recording)";
  if (paused_) title += " (paused)";
  SDL_SetWindowTitle(window_, title.c_str());
}

std::uint64_t Window::last_number() {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_posted_number_;
}

// The machine and its sound stand still while paused (the sound device first, as its thread may
// be waiting for the machine; it starts again after the machine goes on).
void Window::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    if (options_.pause_sound) options_.pause_sound(true);
    access_->hold(true);
    std::fprintf(stderr, "retrace: paused after scan-out %llu (Pause or F9 goes on, F10 steps)\n",
                 static_cast<unsigned long long>(last_number()));
  } else {
    access_->hold(false);
    if (options_.pause_sound) options_.pause_sound(false);
    std::fprintf(stderr, "retrace: going on after scan-out %llu\n", static_cast<unsigned long long>(last_number()));
  }
  update_title();
}

// While paused: the machine runs to its next scan-out (shown), then stands still again. The
// sound stays off.
void Window::step() {
  if (!paused_) return;
  if (access_->step_one_scanout()) {
    show_latest();
    std::fprintf(stderr, "retrace: stepped to scan-out %llu\n", static_cast<unsigned long long>(last_number()));
    return;
  }
  std::uint64_t posted = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    posted = frames_posted_;
  }
  access_->hold(false);
  {
    // A program that has ended scans out nothing more: the wait ends after a second then.
    std::unique_lock<std::mutex> hold(mutex_);
    fresh_cv_.wait_for(hold, std::chrono::seconds(1), [&] { return frames_posted_ > posted; });
  }
  access_->hold(true);
  show_latest();
  std::fprintf(stderr, "retrace: stepped to scan-out %llu\n", static_cast<unsigned long long>(last_number()));
}

bool Window::run(const std::atomic<bool>& program_ended) {
  std::int64_t linger_until = -1;
  bool key_pressed = false;
  for (;;) {
    const bool lingering = linger_until >= 0;
    if (!handle_events(lingering, key_pressed)) {
      set_paused(false);  // a paused machine could not stop
      machine_.request_stop(0);
      return true;
    }
    show_latest();
    if (!lingering && program_ended.load()) linger_until = ticks_ms() + LINGER_MS;
    if (lingering && (key_pressed || ticks_ms() >= linger_until)) {
      set_paused(false);  // the machine's threads are ended next: none may wait for the CPU
      return false;
    }
  }
}

}  // namespace host
