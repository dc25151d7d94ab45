/*
 * Replaces interrupt vector 9 with a handler that publishes each scan code through an atomic, and
 * offers small polling and palette helpers. The handler does not chain to the saved vector.
 */
#include "machine/keyboard.h"

#include "machine/hardware.h"
#include "pc/little_endian.h"

std::atomic<std::int32_t> last_scancode{0};

namespace {
interrupt_handler saved_vector_9 = nullptr;

std::uint16_t low_word(std::uint32_t address) { return pc::get_le16(pc::low_memory() + address); }
}  // namespace

void install_keyboard_handler() {
  // Install once per removal: a second install would save keyboard_handler itself as the vector to
  // restore.
  saved_vector_9 = get_vector(9);
  set_vector(9, keyboard_handler);
}

void remove_keyboard_handler() { set_vector(9, saved_vector_9); }

void keyboard_handler() {
  last_scancode.store(read_scancode());
  kbd_acknowledge();
  pic_eoi();
}

int key_waiting() { return low_word(0x41C) != low_word(0x41A) ? 1 : 0; }

void set_palette_entry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  pc::outb(0x3C8, index);
  pc::outb(0x3C9, red);
  pc::outb(0x3C9, green);
  pc::outb(0x3C9, blue);
}

void wait_retrace_start() {
  while (in_retrace()) {
  }
  while (!in_retrace()) {
  }
}
