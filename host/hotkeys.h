// The window's own key combinations, kept out of the machine.
//
// A combination the window handles (Alt+Enter, Ctrl+F5, the capture keys, Pause) must reach the
// machine's keyboard neither as a press nor as a release of any of its keys. The combination's
// own key is simply dropped, press and release. Ctrl and Alt are pressed before it, when it
// cannot yet be known what they start, so their presses are held back: until another key comes
// (a key of the program: Ctrl or Alt go first, then the key; a combination: they are dropped,
// and their releases with them), until they are released alone (the program then gets the tap,
// press and release), or until they have been held for HOLD_BACK_MS alone (a program that
// reacts to Ctrl or Alt held by itself gets it that much late, then as usual; a combination
// pressed after that leaves the modifier with the program, but still not its own key).
//
// The filter knows SDL's scan codes and modifier bits only as numbers, so that it can be tested
// without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace host {

enum class Hotkey {
  fullscreen,     // Alt+Enter
  screenshot,     // Ctrl+F5
  video_capture,  // Ctrl+F7, Ctrl+Alt+F5: starts or stops a video recording
  sound_capture,  // Ctrl+F6: starts or stops a WAV recording
  pause,          // Pause, F9
  step,           // F10 while paused: one scan-out
};

// Which combination a press of `sdl_scancode` with the modifiers `sdl_mod` (SDL's KMOD_ bits)
// is, if any. F10 counts only while paused.
std::optional<Hotkey> hotkey_of(int sdl_scancode, int sdl_mod, bool paused);

// A key event for the machine, by its set-1 code.
struct MachineKey {
  std::uint8_t code;
  bool pressed;
  bool extended;
  bool operator==(const MachineKey&) const = default;
};

class HotkeyFilter {
 public:
  static constexpr std::int64_t HOLD_BACK_MS = 500;

  struct Result {
    std::optional<Hotkey> hotkey;  // a combination to carry out
    std::vector<MachineKey> keys;  // what the machine's keyboard gets, in order
  };

  // A press or release from the window (key repeats excluded) at `now_ms`.
  Result key(int sdl_scancode, int sdl_mod, bool pressed, bool paused, std::int64_t now_ms);
  // Modifiers held back for HOLD_BACK_MS by `now_ms` go to the machine.
  std::vector<MachineKey> due(std::int64_t now_ms);

 private:
  struct Pending {
    int scancode;
    std::int64_t since_ms;
  };
  void send_pending(std::vector<MachineKey>& out);

  std::vector<Pending> pending_;  // Ctrl/Alt pressed, not yet sent
  std::set<int> dropped_;         // keys whose release the machine must not see
};

}  // namespace host
