#include "pc/machine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pc/dos_memory.h"

namespace pc {

namespace {
Machine* current_machine = nullptr;

std::uint16_t read_word(const std::uint8_t* mem, std::uint32_t addr) {
  return static_cast<std::uint16_t>(mem[addr] | (mem[addr + 1] << 8));
}
void write_word(std::uint8_t* mem, std::uint32_t addr, std::uint16_t v) {
  mem[addr] = static_cast<std::uint8_t>(v);
  mem[addr + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t read_dword(const std::uint8_t* mem, std::uint32_t addr) {
  return read_word(mem, addr) | (std::uint32_t{read_word(mem, addr + 2)} << 16);
}
void write_dword(std::uint8_t* mem, std::uint32_t addr, std::uint32_t v) {
  write_word(mem, addr, static_cast<std::uint16_t>(v));
  write_word(mem, addr + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint8_t to_bcd(int v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

std::uint32_t ticks_for_seconds(std::int64_t seconds) {
  // The BIOS timer runs at 1193182 / 65536 = 18.2065 ticks a second.
  return static_cast<std::uint32_t>(seconds * 1193182 / 65536);
}

int host_local_seconds() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}
}  // namespace

Machine::Machine(const MachineConfig& config)
    : config_(config), memory_(CONVENTIONAL_MEMORY_BYTES + 0x10000), pit_(*this), keyboard_(*this), vga_(*this) {
  pic_.attach(ports_);
  pit_.attach(ports_);
  keyboard_.attach(ports_);
  vga_.attach(ports_);
  ports_.keep_schedules(0x3DA, 1, false);  // reading the input status changes no timing
  devices_ = {&pit_, &keyboard_, &vga_};

  vectors_[8] = bios_timer_handler;
  vectors_[9] = bios_keyboard_handler;
  pit_.reset_to_bios(now_);

  rtc_start_seconds_ = config.rtc_start_seconds >= 0 ? config.rtc_start_seconds : host_local_seconds();
  std::uint8_t* mem = memory();
  write_word(mem, BDA_KEY_HEAD, BDA_KEY_BUFFER - 0x400);
  write_word(mem, BDA_KEY_TAIL, BDA_KEY_BUFFER - 0x400);
  write_dword(mem, BDA_TICKS, ticks_for_seconds(rtc_start_seconds_));
  mem[BDA_VIDEO_MODE] = 0x03;
  write_word(mem, BDA_COLUMNS, 80);
  mem[BDA_ROWS] = 24;
  vga_.set_mode(0x03, true);
  dos_memory_init(mem);
}

Machine::~Machine() {
  if (current_machine == this) current_machine = nullptr;
}

void Machine::make_current() { current_machine = this; }
Machine* Machine::current() { return current_machine; }

// ---------------------------------------------------------------------------------------------
// Clock

void Machine::advance_to(picoseconds t) {
  for (;;) {
    Device* due = nullptr;
    picoseconds when = t;
    picoseconds earliest = NEVER;
    for (Device* d : devices_) {
      const picoseconds e = d->next_event();
      earliest = std::min(earliest, e);
      if (e < when || (e == when && !due)) {
        when = e;
        due = d;
      }
    }
    if (!due) {
      earliest_event_ = earliest;  // every device's next event lies after t
      schedules_known_.store(true, std::memory_order_relaxed);
      break;
    }
    now_ = std::max(now_, when);
    due->on_event(now_);
  }
  now_ = std::max(now_, t);
}

void Machine::advance(picoseconds dt) { advance_to(now_ + dt); }

void Machine::port_access_done() {
  if (stop_requested()) throw_if_stop_requested();
  // Most accesses bring no event due and move no device's next event: the clock just moves on.
  if (ports_.take_schedule_touch()) schedule_changed();
  const picoseconds t = now_ + PORT_ACCESS_COST;
  if (schedules_known_.load(std::memory_order_relaxed) && t < earliest_event_)
    now_ = t;
  else
    advance_to(t);
  if (now_ >= next_pace_) pace_host();
  if (interrupt_flag_ && pic_.read_command() != 0) deliver_interrupts();  // only a request can be delivered
}

// A key the host delivers here goes through the keyboard controller like any other; the host
// handing out a device already tells the scheduler.
void Machine::pace_host() { next_pace_ = host_->pace(now_); }

void Machine::halt() {
  throw_if_stop_requested();
  if (rt_) {
    halt_realtime();
    return;
  }
  if (interrupt_flag_ && pic_.deliverable() >= 0) {
    deliver_interrupts();
    return;
  }
  picoseconds wake = now_ + PS_PER_MS;
  for (Device* d : devices_)
    if (d->raises_interrupts()) wake = std::min(wake, d->next_event());
  advance_to(std::max(wake, now_));
  if (now_ >= next_pace_) pace_host();
  deliver_interrupts();
}

// ---------------------------------------------------------------------------------------------
// CPU

bool Machine::interrupt_flag() const {
  if (rt_) return realtime_interrupt_flag();
  return interrupt_flag_;
}

void Machine::set_interrupt_flag(bool on) {
  if (rt_) {
    set_realtime_interrupt_flag(on);
    return;
  }
  interrupt_flag_ = on;
  if (on) deliver_interrupts();
}

void Machine::deliver_interrupts() {
  while (interrupt_flag_) {
    const int irq = pic_.acknowledge();
    if (irq < 0) return;
    ++delivered_[irq];
    const InterruptHandler handler = vectors_[Pic::VECTOR_BASE + irq];
    interrupt_flag_ = false;  // interrupt gate
    if (handler) handler();
    interrupt_flag_ = true;   // iret restores the flags of the interrupted code
  }
}

// ---------------------------------------------------------------------------------------------
// BIOS

void bios_timer_handler() {
  Machine& m = *Machine::current();
  std::uint8_t* mem = m.memory();
  std::uint32_t ticks = read_dword(mem, BDA_TICKS) + 1;
  if (ticks >= TICKS_PER_DAY) {
    ticks = 0;
    mem[BDA_MIDNIGHT] = 1;
  }
  write_dword(mem, BDA_TICKS, ticks);
  outb(0x20, 0x20);
}

namespace {
// Set-1 press codes to the characters of a US keyboard, for the BIOS key buffer.
constexpr char SCAN_TO_ASCII[0x3A] = {
    0,    27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,   9,
    'q',  'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  0,   'a', 's',
    'd',  'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,  '\\', 'z', 'x', 'c', 'v',
    'b',  'n', 'm', ',', '.', '/', 0,   '*', 0,   ' '};
}  // namespace

void bios_keyboard_handler() {
  Machine& m = *Machine::current();
  static bool prefix = false;
  const std::uint8_t code = inb(0x60);
  const std::uint8_t b = inb(0x61);
  outb(0x61, b | 0x80);
  outb(0x61, b & 0x7F);
  if (code == 0xE0) {
    prefix = true;
  } else {
    const bool extended = prefix;
    prefix = false;
    if (!(code & 0x80)) {
      const char ch = (!extended && code < sizeof SCAN_TO_ASCII) ? SCAN_TO_ASCII[code] : 0;
      std::uint8_t* mem = m.memory();
      const std::uint16_t head = read_word(mem, BDA_KEY_HEAD), tail = read_word(mem, BDA_KEY_TAIL);
      std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
      if (next >= BDA_KEY_BUFFER_END - 0x400) next = BDA_KEY_BUFFER - 0x400;
      if (next != head) {  // a full buffer drops the key (the BIOS would beep)
        write_word(mem, 0x400 + tail, static_cast<std::uint16_t>((code << 8) | static_cast<std::uint8_t>(ch)));
        write_word(mem, BDA_KEY_TAIL, next);
      }
    }
  }
  outb(0x20, 0x20);
}

void Machine::set_text_cursor(int row, int col) {
  std::uint8_t* mem = memory();
  mem[BDA_CURSOR] = static_cast<std::uint8_t>(col);
  mem[BDA_CURSOR + 1] = static_cast<std::uint8_t>(row);
  const int offset = row * 80 + col;
  vga_.set_crtc(0x0E, static_cast<std::uint8_t>(offset >> 8));
  vga_.set_crtc(0x0F, static_cast<std::uint8_t>(offset));
}

void Machine::scroll_text_up() {
  std::uint8_t* text = memory() + 0xB8000;
  std::memmove(text, text + 160, 160 * 24);
  for (int i = 0; i < 80; ++i) {
    text[160 * 24 + 2 * i] = ' ';
    text[160 * 24 + 2 * i + 1] = 0x07;
  }
}

void Machine::teletype(std::uint8_t ch) {
  if (!vga_.is_text_mode()) return;  // graphics modes keep their picture; the host still gets the bytes
  std::uint8_t* mem = memory();
  int col = mem[BDA_CURSOR], row = mem[BDA_CURSOR + 1];
  switch (ch) {
    case 7: break;
    case 8: if (col > 0) --col; break;
    case 10: ++row; break;
    case 13: col = 0; break;
    default:
      mem[0xB8000 + 2 * (row * 80 + col)] = ch;
      if (++col == 80) {
        col = 0;
        ++row;
      }
  }
  if (row >= 25) {
    scroll_text_up();
    row = 24;
  }
  set_text_cursor(row, col);
}

void Machine::bios_int10(Registers& r) {
  std::uint8_t* mem = memory();
  switch (r.ah()) {
    case 0x00: {
      const std::uint8_t mode = r.al() & 0x7F;
      if (vga_.set_mode(mode, (r.al() & 0x80) == 0)) {
        mem[BDA_VIDEO_MODE] = mode;
        write_word(mem, BDA_COLUMNS, mode == 0x13 || mode == 0x04 ? 40 : 80);
        mem[BDA_ROWS] = 24;
        set_text_cursor(0, 0);
      }
      break;
    }
    case 0x01:
      vga_.set_crtc(0x0A, static_cast<std::uint8_t>(r.ecx >> 8));
      vga_.set_crtc(0x0B, static_cast<std::uint8_t>(r.ecx));
      break;
    case 0x02: set_text_cursor((r.edx >> 8) & 0xFF, r.edx & 0xFF); break;
    case 0x03:
      r.edx = (r.edx & 0xFFFF0000u) | (mem[BDA_CURSOR + 1] << 8) | mem[BDA_CURSOR];
      r.ecx = (r.ecx & 0xFFFF0000u) | (vga_.crtc(0x0A) << 8) | vga_.crtc(0x0B);
      break;
    case 0x0E: teletype(r.al()); break;
    case 0x0F:
      r.set_ax(static_cast<std::uint16_t>((read_word(mem, BDA_COLUMNS) << 8) | mem[BDA_VIDEO_MODE]));
      r.ebx &= 0xFFFF00FFu;
      break;
    case 0x11:  // AL = 12h: the 8x8 font, 50 text rows
      if (r.al() == 0x12 && vga_.load_8x8_font()) mem[BDA_ROWS] = 49;
      break;
    case 0x4F:
      vga_.vbe().int10(r, [this](std::uint8_t al) {
        Registers set;
        set.eax = al;
        int86(0x10, set);
      });
      break;
    default: break;  // functions this BIOS lacks leave the registers as they were
  }
}

std::int64_t Machine::rtc_seconds() const {
  return (rtc_start_seconds_ + now_ / PS_PER_SECOND) % 86400;
}

std::int64_t Machine::dos_time_hundredths() const {
  const std::uint32_t ticks = read_dword(memory(), BDA_TICKS);
  return static_cast<std::int64_t>(ticks) * 6553600 / 1193182;
}

void Machine::bios_int1a(Registers& r) {
  switch (r.ah()) {
    case 0x00: {
      const std::uint32_t ticks = read_dword(memory(), BDA_TICKS);
      r.ecx = (r.ecx & 0xFFFF0000u) | (ticks >> 16);
      r.edx = (r.edx & 0xFFFF0000u) | (ticks & 0xFFFF);
      r.set_ax(static_cast<std::uint16_t>((r.eax & 0xFF00) | memory()[BDA_MIDNIGHT]));
      memory()[BDA_MIDNIGHT] = 0;
      break;
    }
    case 0x02: {
      const std::int64_t s = rtc_seconds();
      r.ecx = (r.ecx & 0xFFFF0000u) | (to_bcd(static_cast<int>(s / 3600)) << 8) | to_bcd(static_cast<int>(s / 60 % 60));
      r.edx = (r.edx & 0xFFFF0000u) | (to_bcd(static_cast<int>(s % 60)) << 8);
      r.set_carry(false);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// DOS

void Machine::dos_int21(Registers& r) {
  switch (r.ah()) {
    case 0x02: {
      const std::uint8_t ch = static_cast<std::uint8_t>(r.edx);
      console_write(&ch, 1);
      break;
    }
    case 0x2C: {
      const std::int64_t h = dos_time_hundredths();
      const std::int64_t s = h / 100;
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
      write_dword(memory(), BDA_TICKS, static_cast<std::uint32_t>((h * 1193182 + 6553599) / 6553600));
      r.set_ax(static_cast<std::uint16_t>(r.eax & 0xFF00));
      break;
    }
    case 0x48: dos_allocate_memory(memory(), r); break;
    case 0x49: dos_free_memory(memory(), r); break;
    case 0x4C: throw ProgramExit{r.al()};
    default: r.set_carry(true); break;
  }
}

void Machine::int86(std::uint8_t number, Registers& regs) {
  schedule_changed();  // a mode set restarts the CRT's timing, ...
  switch (number) {
    case 0x10: bios_int10(regs); break;
    case 0x1A: bios_int1a(regs); break;
    case 0x21: dos_int21(regs); break;
    case 0x31: dpmi_.int31(regs); break;
    default: break;
  }
}

const char* Machine::getenv(const std::string& name) const {
  const auto it = env_.find(name);
  return it == env_.end() ? nullptr : it->second.c_str();
}

void Machine::console_write(const std::uint8_t* bytes, std::size_t count) {
  console_log_.insert(console_log_.end(), bytes, bytes + count);
  for (std::size_t i = 0; i < count; ++i) {
    // The C library writes its line ends as CR LF to the console device.
    if (bytes[i] == '\n') teletype('\r');
    teletype(bytes[i]);
  }
  host_->console_output(std::span<const std::uint8_t>(bytes, count));
}

void Machine::report_open_failure(const std::string& name, const std::string& reason) {
  if (failed_opens_.insert(name).second) host_->data_file_missing(name, reason);
}

void Machine::shell_write(const char* text) {
  for (; *text; ++text) {
    if (*text == '\n') teletype('\r');
    teletype(static_cast<std::uint8_t>(*text));
  }
}

// ---------------------------------------------------------------------------------------------
// The calls of pc.h, on the current machine.

namespace {
// One access by the program (or a handler) to the machine: in real time it holds the CPU for
// the access; on the virtual clock the access costs its time afterwards (port_access_done).
class Access {
 public:
  explicit Access(Machine& m) : m_(m) { m_.enter_access(); }
  ~Access() { m_.leave_access(); }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

 private:
  Machine& m_;
};
}  // namespace

std::uint8_t inb(std::uint16_t port) { return inb_masked(port, 0xFF); }
std::uint8_t inb_masked(std::uint16_t port, std::uint8_t mask) {
  Machine& m = *Machine::current();
  if (m.realtime()) return m.realtime_inb(port, mask);
  const std::uint8_t v = m.ports().read8(port);
  m.port_access_done();
  return static_cast<std::uint8_t>(v & mask);
}
void outb(std::uint16_t port, std::uint8_t value) {
  Machine& m = *Machine::current();
  if (m.realtime()) {
    Access hold(m);
    m.ports().write8(port, value);
    return;
  }
  m.ports().write8(port, value);
  m.port_access_done();
}
std::uint16_t inw(std::uint16_t port) {
  Machine& m = *Machine::current();
  if (m.realtime()) {
    Access hold(m);
    return m.ports().read16(port);
  }
  const std::uint16_t v = m.ports().read16(port);
  m.port_access_done();
  return v;
}
void outw(std::uint16_t port, std::uint16_t value) {
  Machine& m = *Machine::current();
  if (m.realtime()) {
    Access hold(m);
    m.ports().write16(port, value);
    return;
  }
  m.ports().write16(port, value);
  m.port_access_done();
}

void cli() { Machine::current()->set_interrupt_flag(false); }
void sti() { Machine::current()->set_interrupt_flag(true); }
bool interrupts_enabled() { return Machine::current()->interrupt_flag(); }
std::uint32_t save_flags() { return Machine::current()->interrupt_flag() ? 0x200u : 0u; }
void restore_flags(std::uint32_t flags) { Machine::current()->set_interrupt_flag((flags & 0x200u) != 0); }
void halt() { Machine::current()->halt(); }

InterruptHandler get_vector(std::uint8_t vector) {
  Machine& m = *Machine::current();
  if (!m.realtime()) return m.vector(vector);
  Access hold(m);
  return m.vector(vector);
}
void set_vector(std::uint8_t vector, InterruptHandler handler) {
  Machine& m = *Machine::current();
  if (!m.realtime()) return m.set_vector(vector, handler);
  Access hold(m);
  m.set_vector(vector, handler);
}

std::uint8_t* low_memory() { return Machine::current()->memory(); }

std::uint8_t* linear_memory(std::uint32_t linear, std::uint32_t bytes) {
  return Machine::current()->dpmi().linear_to_host(linear, bytes);
}

void int86(std::uint8_t number, Registers& regs) {
  Machine& m = *Machine::current();
  if (!m.realtime()) return m.int86(number, regs);
  Access hold(m);
  m.int86(number, regs);
}

void dos_write(const void* bytes, std::size_t count) {
  Machine& m = *Machine::current();
  if (!m.realtime()) return m.console_write(static_cast<const std::uint8_t*>(bytes), count);
  Access hold(m);
  m.console_write(static_cast<const std::uint8_t*>(bytes), count);
}

int dos_printf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) dos_write(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
  return n;
}

const char* dos_getenv(const char* name) { return Machine::current()->getenv(name); }

void dos_exit(int status) { throw ProgramExit{status}; }

void dos_open_failed(const char* name, const char* reason) {
  if (Machine* m = Machine::current()) m->report_open_failure(name, reason);
}

}  // namespace pc
