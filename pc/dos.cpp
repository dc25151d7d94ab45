/*
 * Answers the program's INT 21h calls and feeds its console. int21 picks the service by AH and
 * works on the caller's registers in place; the clock calls read or set the BIOS tick count in low
 * memory, and the memory calls walk the arena that boot lays out, so boot must come first. Program
 * output is logged, shown and sent to the host, while shell text reaches only the screen.
 */
#include "pc/dos.h"

#include "pc/bios.h"
#include "pc/bios_data.h"
#include "pc/device.h"
#include "pc/dos_memory.h"
#include "pc/host_sink.h"
#include "pc/little_endian.h"

namespace pc {

Dos::Dos(DeviceContext& context, Bios& bios) : context_(context), bios_(bios) {}

void Dos::boot() { dos_memory_init(context_.memory()); }

// One tick is 65536/1193182 s, so 19 ticks give 104 hundredths, the fraction cut off. The product
// needs 64 bits.
std::int64_t Dos::time_hundredths() const {
  const std::uint32_t ticks = get_le32(context_.memory() + BDA_TICKS);
  return static_cast<std::int64_t>(ticks) * 6553600 / 1193182;
}

void Dos::int21(Registers& r) {
  switch (r.ah()) {
    case 0x02: {
      const std::uint8_t ch = static_cast<std::uint8_t>(r.edx);
      console_write(&ch, 1);
      break;
    }
    case 0x2C: {
      const std::int64_t h = time_hundredths();
      const std::int64_t s = h / 100;
      // Upper register halves are kept. For 372304 hundredths, 01:02:03.04, CX becomes 0102h and
      // DX 0304h.
      r.ecx = (r.ecx & 0xFFFF0000u) | static_cast<std::uint32_t>(((s / 3600) << 8) | (s / 60 % 60));
      r.edx = (r.edx & 0xFFFF0000u) | static_cast<std::uint32_t>(((s % 60) << 8) | (h % 100));
      break;
    }
    case 0x2D: {
      const int hours = (r.ecx >> 8) & 0xFF, minutes = r.ecx & 0xFF;
      const int seconds = (r.edx >> 8) & 0xFF, hundredths = r.edx & 0xFF;
      if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99) {
        r.set_ax(static_cast<std::uint16_t>((r.eax & 0xFF00) | 0xFF));
        break;
      }
      const std::int64_t h = (std::int64_t{hours} * 3600 + minutes * 60 + seconds) * 100 + hundredths;
      // Rounded up, so that reading the time back gives what was set.
      put_le32(context_.memory() + BDA_TICKS, static_cast<std::uint32_t>((h * 1193182 + 6553599) / 6553600));
      r.set_ax(static_cast<std::uint16_t>(r.eax & 0xFF00));
      break;
    }
    case 0x48: dos_allocate_memory(context_.memory(), r); break;
    case 0x49: dos_free_memory(context_.memory(), r); break;
    // The exception carries AL out as the exit code; int21 does not return.
    case 0x4C: throw ProgramExit{r.al()};
    default: r.set_carry(true); break;
  }
}

// The pointer leads into the stored string, so it holds only until that name is set again or
// removed.
const char* Dos::getenv(const std::string& name) const {
  const auto it = env_.find(name);
  return it == env_.end() ? nullptr : it->second.c_str();
}

void Dos::console_write(const std::uint8_t* bytes, std::size_t count) {
  console_log_.insert(console_log_.end(), bytes, bytes + count);
  for (std::size_t i = 0; i < count; ++i) {
    // The C library writes its line ends as CR LF to the console device.
    if (bytes[i] == '\n') bios_.teletype('\r');
    bios_.teletype(bytes[i]);
  }
  // The host, like the log, gets the bytes without the added CR.
  context_.host().console_output(std::span<const std::uint8_t>(bytes, count));
}

void Dos::report_open_failure(const std::string& name, const std::string& reason) {
  // A repeated name is dropped even when its reason differs.
  if (failed_opens_.insert(name).second) context_.host().data_file_missing(name, reason);
}

void Dos::shell_write(const char* text) {
  for (; *text; ++text) {
    if (*text == '\n') bios_.teletype('\r');
    bios_.teletype(static_cast<std::uint8_t>(*text));
  }
}

}  // namespace pc
