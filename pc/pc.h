// What a program running on the virtual PC sees of it.
//
// These calls stand for the CPU's own instructions and for the services of the BIOS, DOS and the
// DOS extender: port input and output, the interrupt flag, interrupt vectors, `hlt`, the
// conventional megabyte of memory, and software interrupts with a register record. They act on
// the current machine (see machine.h; pc.cpp hands each to the part that serves it); the engine
// knows the PC only through them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pc {

// Port input and output. Each access costs PORT_ACCESS_COST of virtual time; interrupts that
// became due are delivered after it when the interrupt flag allows.
std::uint8_t inb(std::uint16_t port);
// inb(port) & mask, for a loop that waits on some bits of a port: the machine then knows that
// nothing else of the port matters to the loop. On the virtual clock it is exactly that read; in
// real time a poll of the input status register for the retrace bit alone can sleep through the
// displayed lines, whose blank bit changes at every line (see Cpu::realtime_inb).
std::uint8_t inb_masked(std::uint16_t port, std::uint8_t mask);
void outb(std::uint16_t port, std::uint8_t value);
std::uint16_t inw(std::uint16_t port);
void outw(std::uint16_t port, std::uint16_t value);

// The interrupt flag. save_flags/restore_flags stand for pushf/popf around a cli section.
void cli();
void sti();
bool interrupts_enabled();
std::uint32_t save_flags();
void restore_flags(std::uint32_t flags);

// Waits for the next interrupt (or at most 1 ms of virtual time when none is due; in real time
// at most 1 ms of wall time).
void halt();
// Halts until `word` is non-zero, as `while (word.load() == 0) halt();` does (and on the virtual
// clock is). The word is one that interrupt handlers set. In real time the program's thread is
// woken once the word is set, not by every interrupt before it only to halt again.
void halt_until_set(const std::atomic<std::int32_t>& word);

// Holds the CPU for the program's own writes to video memory (the title copy, a screen clear),
// so that a scan-out or a handler's copy on the interrupt thread never meets a half-made
// picture in real time. Nothing on the virtual clock. Use as { pc::VideoWrite hold; memcpy(...); }
class VideoWrite {
 public:
  VideoWrite();
  ~VideoWrite();
  VideoWrite(const VideoWrite&) = delete;
  VideoWrite& operator=(const VideoWrite&) = delete;

 private:
  bool held_;
};

// Protected-mode interrupt vectors. A handler is a plain function; it is entered with the
// interrupt flag clear and the flag is restored when it returns (iret).
using InterruptHandler = void (*)();
InterruptHandler get_vector(std::uint8_t vector);
void set_vector(std::uint8_t vector, InterruptHandler handler);

// The first megabyte of physical memory, addressable directly as under a DOS extender: the BIOS
// data area at 0x400, VGA memory at 0xA0000 (graphics) and 0xB8000 (text).
inline constexpr std::uint32_t CONVENTIONAL_MEMORY_BYTES = 0x100000;
std::uint8_t* low_memory();

// Registers of a software interrupt (real-mode view, as the DPMI register record has them).
struct Registers {
  std::uint32_t edi = 0, esi = 0, ebp = 0, reserved = 0, ebx = 0, edx = 0, ecx = 0, eax = 0;
  std::uint16_t flags = 0, es = 0, ds = 0, fs = 0, gs = 0, ip = 0, cs = 0, sp = 0, ss = 0;

  std::uint8_t ah() const { return static_cast<std::uint8_t>(eax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(eax); }
  void set_ax(std::uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
  bool carry() const { return (flags & 1) != 0; }
  void set_carry(bool on) { flags = static_cast<std::uint16_t>(on ? (flags | 1) : (flags & ~1)); }
};
inline constexpr std::uint16_t FLAG_CARRY = 1;

// Software interrupt: INT 10h (video BIOS), 1Ah (clock), 21h (DOS), 31h (DPMI).
void int86(std::uint8_t number, Registers& regs);

// The C library of the DOS extender: what the program writes to its standard output, its
// environment, and its exit. Output goes to the DOS console (the text screen and the host).
void dos_write(const void* bytes, std::size_t count);
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* dos_getenv(const char* name);
[[noreturn]] void dos_exit(int status);
// The program's open of the file `name` failed (`reason` in a few words: "not found", "a
// directory", ...). The machine tells its host once per name (HostSink::data_file_missing); the
// program sees only the failed open. Nothing happens without a current machine.
void dos_open_failed(const char* name, const char* reason);

// Thrown at the program's end (dos_exit, DOS function 4Ch, the host's stop request): the program
// has ended with `status`. The host catches it.
struct ProgramExit {
  int status;
};

}  // namespace pc
