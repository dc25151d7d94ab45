/*
 * Splits the window's key events into combinations for the window and keys for the machine. key()
 * settles each press and release, while due() has to be called as time passes, or a modifier held
 * alone would not arrive until another event. pending_ keeps the modifiers not yet sent, and
 * dropped_ remembers which releases to swallow.
 */
#include "host/hotkeys.h"

#include <SDL.h>

#include <algorithm>

#include "host/window.h"

namespace host {

namespace {
bool is_held_back_modifier(int sc) {
  return sc == SDL_SCANCODE_LCTRL || sc == SDL_SCANCODE_RCTRL || sc == SDL_SCANCODE_LALT || sc == SDL_SCANCODE_RALT;
}

void add_key(std::vector<MachineKey>& out, int sdl_scancode, bool pressed) {
  std::uint8_t code;
  bool extended;
  if (set1_code_of(sdl_scancode, code, extended)) out.push_back({code, pressed, extended});
}
}  // namespace

std::optional<Hotkey> hotkey_of(int sc, int mod, bool paused) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  // Ctrl rules this one out, so Ctrl+Alt+Enter goes to the program.
  if (sc == SDL_SCANCODE_RETURN && alt && !ctrl) return Hotkey::fullscreen;
  if (sc == SDL_SCANCODE_F5 && ctrl) return alt ? Hotkey::video_capture : Hotkey::screenshot;
  if (sc == SDL_SCANCODE_F7 && ctrl) return Hotkey::video_capture;
  if (sc == SDL_SCANCODE_F6 && ctrl) return Hotkey::sound_capture;
  if (sc == SDL_SCANCODE_PAUSE || sc == SDL_SCANCODE_F9) return Hotkey::pause;
  if (sc == SDL_SCANCODE_F10 && paused) return Hotkey::step;
  return std::nullopt;
}

void HotkeyFilter::send_pending(std::vector<MachineKey>& out) {
  for (const Pending& p : pending_) add_key(out, p.scancode, true);
  pending_.clear();
}

HotkeyFilter::Result HotkeyFilter::key(int sc, int mod, bool pressed, bool paused, std::int64_t now_ms) {
  Result r;
  const auto pending =
      std::find_if(pending_.begin(), pending_.end(), [sc](const Pending& p) { return p.scancode == sc; });
  if (pressed) {
    if (is_held_back_modifier(sc)) {
      // A repeated press keeps the first time, so the hold-back is not prolonged.
      if (pending == pending_.end()) pending_.push_back({sc, now_ms});
      dropped_.erase(sc);
      return r;
    }
    r.hotkey = hotkey_of(sc, mod, paused);
    if (r.hotkey) {
      // The combination's modifiers, if still held back, never reach the machine.
      for (const Pending& p : pending_) dropped_.insert(p.scancode);
      pending_.clear();
      dropped_.insert(sc);
      return r;
    }
    send_pending(r.keys);
    dropped_.erase(sc);
    add_key(r.keys, sc, true);
    return r;
  }
  // The release of a dropped key is swallowed once; the entry goes with it.
  if (dropped_.erase(sc)) return r;
  if (pending != pending_.end()) {  // Ctrl or Alt tapped alone: the program gets the tap
    pending_.erase(pending);
    add_key(r.keys, sc, true);
  }
  add_key(r.keys, sc, false);
  return r;
}

std::vector<MachineKey> HotkeyFilter::due(std::int64_t now_ms) {
  std::vector<MachineKey> out;
  // The list is in order of pressing, so its front has waited longest, and the others go with it:
  // Ctrl at 0 ms and Alt at 400 are both sent at 500.
  if (!pending_.empty() && now_ms - pending_.front().since_ms >= HOLD_BACK_MS) send_pending(out);
  return out;
}

}  // namespace host
