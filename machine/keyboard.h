// The keyboard handler of the visual scenes and three small display helpers.
//
// While installed, every key event's raw scan code lands in `last_scancode` (press codes 1-127,
// releases with bit 7 set); nothing reaches the BIOS.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr std::int32_t SCAN_ESC = 1;

extern std::atomic<std::int32_t> last_scancode;

void install_keyboard_handler();
void remove_keyboard_handler();
void keyboard_handler();

// 1 when the BIOS keyboard buffer holds a key (head and tail words differ), else 0.
int key_waiting();
void set_palette_entry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// Returns at the first reading inside the next vertical retrace (one under way is let pass).
void wait_retrace_start();
