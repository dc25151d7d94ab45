#include "pc/gf1.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <span>

#include "pc/gf1_mix.h"
#include "pc/host_sink.h"
#include "pc/port_bus.h"

namespace pc {

namespace {

constexpr std::uint32_t POSITION_MASK = (1u << 29) - 1;  // 20-bit address << 9
constexpr std::uint32_t HALF_CIRCLE = 1u << 28;
constexpr std::int64_t CHUNK_FRAMES = 2048;

constexpr std::uint8_t CTRL_STOPPED = 0x01;
constexpr std::uint8_t CTRL_STOP = 0x02;
constexpr std::uint8_t CTRL_LOOP = 0x08;
constexpr std::uint8_t CTRL_BIDIRECTIONAL = 0x10;
constexpr std::uint8_t CTRL_BACKWARD = 0x40;
constexpr std::uint8_t RESET_RUN = 0x01;
constexpr std::uint8_t RESET_DAC = 0x02;
constexpr std::uint8_t MIX_OUTPUT_OFF = 0x02;

// 12-bit logarithmic volume to a linear gain in 1/65536ths: full scale at 4095, each step down a
// factor 1.002709201 (0.0235 dB).
struct volume_gains {
  std::array<std::int32_t, 4096> gain{};
  volume_gains() {
    for (int v = 0; v < 4096; ++v)
      gain[v] = static_cast<std::int32_t>(65536.0 * std::pow(1.002709201, static_cast<double>(v - 4095)));
  }
};
const volume_gains& gains() {
  static const volume_gains table;
  return table;
}

// Constant-power pan: position p of 0-15 at angle p/15 of a quarter turn; gains in 1/65536ths.
struct pan_gains {
  std::array<std::int32_t, 16> left{}, right{};
  pan_gains() {
    const double quarter_turn = std::acos(0.0);
    for (int p = 0; p < 16; ++p) {
      const double a = quarter_turn * p / 15.0;
      left[p] = static_cast<std::int32_t>(65536.0 * std::cos(a));
      right[p] = static_cast<std::int32_t>(65536.0 * std::sin(a));
    }
  }
};
const pan_gains& pans() {
  static const pan_gains table;
  return table;
}

bool stopped(std::uint8_t control) { return (control & (CTRL_STOPPED | CTRL_STOP)) != 0; }

// A voice stopped with its ramp stopped adds nothing and stays as it is until a register changes.
bool frozen(const Gf1::Voice& v) { return stopped(v.control) && stopped(v.ramp_control); }

// True when `pos` lies in the half of the address circle that begins at `mark`.
bool at_or_past(std::uint32_t pos, std::uint32_t mark) { return ((pos - mark) & POSITION_MASK) < HALF_CIRCLE; }

// The voices below `count`, one bit each.
std::uint32_t active_mask(int count) { return count >= 32 ? ~0u : (1u << count) - 1; }

bool is_16bit_register(std::uint8_t reg) {
  return (reg >= 0x01 && reg <= 0x05) || (reg >= 0x09 && reg <= 0x0B) || reg == 0x43;
}

std::uint8_t read_port8_thunk(void* d, std::uint16_t port) { return static_cast<Gf1*>(d)->read_port(port); }
void write_port8_thunk(void* d, std::uint16_t port, std::uint8_t v) { static_cast<Gf1*>(d)->write_port(port, v); }
std::uint16_t read_port16_thunk(void* d, std::uint16_t port) { return static_cast<Gf1*>(d)->read_port16(port); }
void write_port16_thunk(void* d, std::uint16_t port, std::uint16_t v) { static_cast<Gf1*>(d)->write_port16(port, v); }

}  // namespace

Gf1::Gf1(DeviceContext& context, std::uint16_t base_port, std::uint32_t memory_kb)
    : context_(context),
      base_(base_port),
      memory_bytes_(std::clamp<std::uint32_t>(memory_kb / 256, 1, 4) * 256 * 1024),
      dram_(static_cast<std::uint8_t*>(std::calloc(DRAM_MAX_BYTES + 1, 1))) {
  if (!dram_) throw std::bad_alloc();
  gains();
  pans();
  mix_.assign(CHUNK_FRAMES * 2, 0);
  pending_.assign(CHUNK_FRAMES * 2, 0);
  hold_in_reset();
  start_segment(context_.now());
}

void Gf1::attach(PortBus& bus) {
  bus_ = &bus;
  bus.claim(base_, 1, this, read_port8_thunk, write_port8_thunk, read_port16_thunk, write_port16_thunk);
  bus.claim(static_cast<std::uint16_t>(base_ + 0x102), 6, this, read_port8_thunk, write_port8_thunk, read_port16_thunk,
            write_port16_thunk);
  // The card's accesses move only its own next event, and update_schedule tells the machine.
  bus.keep_schedules(base_, 1, true);
  bus.keep_schedules(static_cast<std::uint16_t>(base_ + 0x102), 6, true);
}

Gf1::~Gf1() {
  if (!bus_) return;
  bus_->release(base_, 1);
  bus_->release(static_cast<std::uint16_t>(base_ + 0x102), 6);
}

// ---------------------------------------------------------------------------------------------
// Output clock

picoseconds Gf1::next_event() const { return next_event_time_.load(std::memory_order_relaxed); }

// When the output buffer will be full (the machine then calls on_event), after any change of the
// output clock or of what is buffered.
void Gf1::update_schedule() {
  next_event_time_.store(segment_start_ + time_of_cycle(chunk_start_ + CHUNK_FRAMES, MASTER_RATE_HZ, active_voices_),
                         std::memory_order_relaxed);
  context_.schedule_changed();
}

// A new run of the output clock from `at` (power-on, a new rate). Everything before is finished.
void Gf1::start_segment(picoseconds at) {
  segment_start_ = at;
  segment_frames_ = 0;
  chunk_start_ = 0;
  voice_frames_.fill(0);
  due_frames_ = 0;
  next_frame_time_ = segment_start_ + time_of_cycle(1, MASTER_RATE_HZ, active_voices_);
  update_schedule();
}

// Output frames of the segment complete at `t` (never earlier than any instant asked before).
std::int64_t Gf1::frames_due(picoseconds t) {
  if (t >= next_frame_time_) {  // most accesses fall within the output frame of the one before
    due_frames_ = cycles_at(t - segment_start_, MASTER_RATE_HZ, active_voices_);
    next_frame_time_ = segment_start_ + time_of_cycle(due_frames_ + 1, MASTER_RATE_HZ, active_voices_);
  }
  return due_frames_;
}

void Gf1::on_event(picoseconds now) {
  std::lock_guard<CardLock> hold(lock_);
  finish_to(frames_due(now));
}

void Gf1::flush() {
  std::lock_guard<CardLock> hold(lock_);
  finish_to(frames_due(context_.now()));
  push_output();
}

const Gf1::Voice& Gf1::voice(int n) {
  std::lock_guard<CardLock> hold(lock_);
  finish_to(due_frames_);
  return voices_[n & 31];
}

std::uint64_t Gf1::frames_rendered() {
  std::lock_guard<CardLock> hold(lock_);
  finish_to(due_frames_);
  return frames_total_;
}

// Mixes voice `n` on up to segment frame `to`. A voice the card does not play (held in reset, or
// beyond the active voices) and a frozen one stand still and add nothing.
void Gf1::render_voice_to(int n, std::int64_t to) {
  std::int64_t& done = voice_frames_[n];
  if (done >= to) return;
  if (to > chunk_start_ + CHUNK_FRAMES) {  // beyond the buffer: everything up to there first
    finish_to(to);
    return;
  }
  if ((reset_ & RESET_RUN) != 0 && n < active_voices_ && !frozen(voices_[n]))
    render_voice(voices_[n], mix_.data() + 2 * (done - chunk_start_), to - done);
  done = to;
}

// Every voice mixed and every frame finished up to segment frame `to`; a full buffer goes to
// the host.
void Gf1::finish_to(std::int64_t to) {
  while (segment_frames_ < to) {
    const std::int64_t end = std::min(to, chunk_start_ + CHUNK_FRAMES);
    for (int n = 0; n < VOICES; ++n) render_voice_to(n, end);
    finish_frames(end - segment_frames_);
    segment_frames_ = end;
    if (end == chunk_start_ + CHUNK_FRAMES) push_output();
  }
}

void Gf1::push_output() {
  const std::size_t frames = static_cast<std::size_t>(segment_frames_ - chunk_start_);
  if (frames == 0) return;
  context_.host().audio_output(std::span<const std::int16_t>(pending_.data(), frames * 2), rate_hz());
  chunk_start_ = segment_frames_;
  update_schedule();
}

// A new voice count changes the output rate from the current instant on.
void Gf1::set_active_voices(int n, picoseconds now) {
  n = std::clamp(n, 14, 32);
  if (n == active_voices_) return;
  finish_to(frames_due(now));
  push_output();
  active_voices_ = n;
  start_segment(std::max(now, segment_start_));
}

// ---------------------------------------------------------------------------------------------
// Synthesis

// The next `count` frames after segment_frames_, mixed by every voice: clipped to 16 bits into
// pending_ (silence when the output is off), their mix entries cleared for the next chunk.
void Gf1::finish_frames(std::int64_t count) {
  const std::size_t at = static_cast<std::size_t>(segment_frames_ - chunk_start_) * 2;
  std::int32_t* mix = mix_.data() + at;
  std::int16_t* out = pending_.data() + at;
  const std::size_t n = static_cast<std::size_t>(count) * 2;
  const bool audible = (reset_ & RESET_RUN) != 0 && (reset_ & RESET_DAC) != 0 && (mix_control_ & MIX_OUTPUT_OFF) == 0;
  std::size_t i = 0;
  if (audible) {
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {  // the saturating pack is the clip
      const __m128i* from = reinterpret_cast<const __m128i*>(mix + i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_packs_epi32(_mm_loadu_si128(from), _mm_loadu_si128(from + 1)));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<std::int16_t>(std::clamp(mix[i], -32768, 32767));
  } else {
    std::fill(out, out + n, std::int16_t{0});
  }
  std::fill(mix, mix + n, 0);
  frames_total_ += static_cast<std::uint64_t>(count);
}

std::uint8_t Gf1::dram_read(std::uint32_t address) const {
  address &= DRAM_MAX_BYTES - 1;
  return address < memory_bytes_ ? dram_[address] : 0;
}

// One voice over `count` frames: its sample (scaled by volume and pan) added to the mix, then the
// position stepped and the end handled, then the volume ramp.
void Gf1::render_voice(Voice& v, std::int32_t* mix, std::int64_t count) {
  const std::int32_t pan_left = pans().left[v.pan & 15];
  const std::int32_t pan_right = pans().right[v.pan & 15];
  const auto& gain = gains().gain;
  static constexpr std::uint32_t RAMP_INTERVALS[4] = {1, 8, 64, 512};
  for (std::int64_t f = 0; f < count; ++f) {
    if (v.control == CTRL_LOOP || v.control == 0) {
      if (stopped(v.ramp_control)) {
        f = render_steady(v, mix, f, count);
        if (f >= count) return;
      }
    }
    const bool voice_stopped = stopped(v.control);
    const bool ramp_stopped = stopped(v.ramp_control);
    if (voice_stopped && ramp_stopped) return;  // nothing changes any more in this stretch
    const std::uint32_t step = v.frequency >> 1;
    // Sample value at the position, in 1/256ths of the 8-bit scale.
    const std::uint32_t address = (v.position >> 9) & (DRAM_MAX_BYTES - 1);
    std::int32_t value = static_cast<std::int8_t>(dram_read(address)) * 256;
    if (step < 512) {
      const std::int32_t next = static_cast<std::int8_t>(dram_read(address + 1)) * 256;
      value += ((next - value) * static_cast<std::int32_t>(v.position & 511)) >> 9;
    }
    const std::int64_t g = gain[v.volume & 4095];
    mix[2 * f] += static_cast<std::int32_t>((std::int64_t{value} * ((g * pan_left) >> 16)) >> 16);
    mix[2 * f + 1] += static_cast<std::int32_t>((std::int64_t{value} * ((g * pan_right) >> 16)) >> 16);

    if (!voice_stopped) {
      const std::uint32_t length = (v.end - v.start) & POSITION_MASK;
      if ((v.control & CTRL_BACKWARD) == 0) {
        v.position = (v.position + step) & POSITION_MASK;
        if (at_or_past(v.position, v.end)) {
          const std::uint32_t over = (v.position - v.end) & POSITION_MASK;
          if ((v.control & CTRL_BIDIRECTIONAL) != 0) {
            v.control |= CTRL_BACKWARD;
            v.position = (v.end - (length ? over % length : 0)) & POSITION_MASK;
          } else if ((v.control & CTRL_LOOP) != 0) {
            v.position = (v.start + (length ? over % length : 0)) & POSITION_MASK;
          } else {
            v.position = v.end;
            v.control |= CTRL_STOPPED;
          }
        }
      } else {
        v.position = (v.position - step) & POSITION_MASK;
        if (at_or_past(v.start, v.position)) {
          const std::uint32_t over = (v.start - v.position) & POSITION_MASK;
          if ((v.control & CTRL_BIDIRECTIONAL) != 0) {
            v.control &= static_cast<std::uint8_t>(~CTRL_BACKWARD);
            v.position = (v.start + (length ? over % length : 0)) & POSITION_MASK;
          } else if ((v.control & CTRL_LOOP) != 0) {
            v.position = (v.end - (length ? over % length : 0)) & POSITION_MASK;
          } else {
            v.position = v.start;
            v.control |= CTRL_STOPPED;
          }
        }
      }
    }

    if (!ramp_stopped && ++v.ramp_frames >= RAMP_INTERVALS[v.ramp_rate >> 6]) {
      v.ramp_frames = 0;
      const int increment = v.ramp_rate & 0x3F;
      const int low = v.ramp_start << 4;
      const int high = v.ramp_end << 4;
      int volume = v.volume;
      if ((v.ramp_control & CTRL_BACKWARD) == 0) {
        volume += increment;
        if (volume >= high) {
          volume = high;
          v.ramp_control |= CTRL_STOPPED;
        }
      } else {
        volume -= increment;
        if (volume <= low) {
          volume = low;
          v.ramp_control |= CTRL_STOPPED;
        }
      }
      v.volume = static_cast<std::uint16_t>(volume & 4095);
    }
  }
}

// The common stretch: a voice playing forward (once or looping) at a steady volume. Renders from
// frame `f` until `count` or until the voice stops; returns the frame reached. Runs up to the
// end address go without per-frame checks (gf1_mix.h), and a voice too quiet to reach the mix
// (both gains 0: every product is 0) only moves on; the end is handled as in render_voice.
// DRAM beyond the card's size is never written and reads 0, as the card's memory does.
std::int64_t Gf1::render_steady(Voice& v, std::int32_t* mix, std::int64_t f, std::int64_t count) {
  static const volume_gains& volumes = gains();
  static const pan_gains& panning = pans();
  const std::int64_t gain = volumes.gain[v.volume & 4095];
  const std::int32_t gl = static_cast<std::int32_t>((gain * panning.left[v.pan & 15]) >> 16);
  const std::int32_t gr = static_cast<std::int32_t>((gain * panning.right[v.pan & 15]) >> 16);
  const bool silent = gl == 0 && gr == 0;
  const std::uint32_t step = v.frequency >> 1;
  const bool loops = (v.control & CTRL_LOOP) != 0;
  const std::uint32_t length = (v.end - v.start) & POSITION_MASK;
  const std::uint8_t* mem = dram_.get();
  const auto mix_frames = [&](std::int32_t* out, std::int64_t n, std::uint32_t pos) {
    if (silent) return pos + static_cast<std::uint32_t>(n) * step;
    return step < 512 ? gf1_mix::mix_run<true>(out, n, pos, step, gl, gr, mem)
                      : gf1_mix::mix_run<false>(out, n, pos, step, gl, gr, mem);
  };
  std::uint32_t pos = v.position;
  while (f < count) {
    // Frames whose step lands before the end: the distance to the end over the step.
    std::int64_t run = count - f;
    if (at_or_past(pos, v.end)) {
      run = 0;
    } else if (step != 0) {
      const std::uint32_t distance = (v.end - pos) & POSITION_MASK;
      run = std::min<std::int64_t>(run, (distance - 1) / step);
    }
    if (run > 0) {
      pos = mix_frames(mix + 2 * f, run, pos) & POSITION_MASK;
      f += run;
      if (f >= count) break;
    }
    // One frame whose step reaches the end (or a voice already past it).
    pos = mix_frames(mix + 2 * f, 1, pos) & POSITION_MASK;
    ++f;
    if (at_or_past(pos, v.end)) {
      if (loops) {
        const std::uint32_t over = (pos - v.end) & POSITION_MASK;
        pos = (v.start + (length ? over % length : 0)) & POSITION_MASK;
      } else {
        v.position = v.end;
        v.control |= CTRL_STOPPED;
        return f;
      }
    }
  }
  v.position = pos;
  return f;
}

// ---------------------------------------------------------------------------------------------
// Registers

void Gf1::hold_in_reset() {
  for (Voice& v : voices_) {
    v.control = CTRL_STOPPED | CTRL_STOP;
    v.ramp_control = CTRL_STOPPED | CTRL_STOP;
    v.volume = 0;
    v.pan = 7;
  }
}

void Gf1::write_register8(std::uint8_t reg, std::uint8_t value) {
  Voice& v = voices_[voice_select_ & 31];
  switch (reg) {
    case 0x00:
      v.control = value;
      may_play_ |= 1u << (voice_select_ & 31);
      break;
    case 0x06: v.ramp_rate = value; break;
    case 0x07: v.ramp_start = value; break;
    case 0x08: v.ramp_end = value; break;
    case 0x0C: v.pan = value & 15; break;
    case 0x0D:
      v.ramp_control = value;
      v.ramp_frames = 0;
      may_play_ |= 1u << (voice_select_ & 31);
      break;
    case 0x0E: set_active_voices((value & 31) + 1, context_.now()); break;
    case 0x44: dram_address_ = (dram_address_ & 0xFFFF) | (std::uint32_t{value} << 16); break;
    case 0x4C:
      reset_ = value;
      if ((value & RESET_RUN) == 0) {
        hold_in_reset();
        set_active_voices(14, context_.now());
      }
      break;
    default: break;
  }
}

void Gf1::write_register16(std::uint8_t reg, std::uint16_t value) {
  Voice& v = voices_[voice_select_ & 31];
  auto set_high = [value](std::uint32_t& a) { a = ((std::uint32_t{value} & 0x1FFF) << 16) | (a & 0xFFFF); };
  auto set_low = [value](std::uint32_t& a) { a = (a & 0x1FFF0000u) | value; };
  switch (reg) {
    case 0x01: v.frequency = value; break;
    case 0x02: set_high(v.start); break;
    case 0x03: set_low(v.start); break;
    case 0x04: set_high(v.end); break;
    case 0x05: set_low(v.end); break;
    case 0x09: v.volume = static_cast<std::uint16_t>(value >> 4); break;
    case 0x0A: set_high(v.position); break;
    case 0x0B: set_low(v.position); break;
    case 0x43: dram_address_ = (dram_address_ & 0xFF0000u) | value; break;
    default:
      if (!is_16bit_register(reg)) write_register8(reg, static_cast<std::uint8_t>(value >> 8));
      break;
  }
}

std::uint16_t Gf1::read_register16(std::uint8_t reg) const {
  const Voice& v = voices_[voice_select_ & 31];
  switch (reg) {
    case 0x81: return v.frequency;
    case 0x82: return static_cast<std::uint16_t>(v.start >> 16);
    case 0x83: return static_cast<std::uint16_t>(v.start);
    case 0x84: return static_cast<std::uint16_t>(v.end >> 16);
    case 0x85: return static_cast<std::uint16_t>(v.end);
    case 0x89: return static_cast<std::uint16_t>(v.volume << 4);
    case 0x8A: return static_cast<std::uint16_t>(v.position >> 16);
    case 0x8B: return static_cast<std::uint16_t>(v.position);
    default: return static_cast<std::uint16_t>(read_register8(reg) << 8);
  }
}

std::uint8_t Gf1::read_register8(std::uint8_t reg) const {
  const Voice& v = voices_[voice_select_ & 31];
  switch (reg) {
    case 0x80: return v.control;
    case 0x86: return v.ramp_rate;
    case 0x87: return v.ramp_start;
    case 0x88: return v.ramp_end;
    case 0x8C: return v.pan;
    case 0x8D: return v.ramp_control;
    case 0x8E: return static_cast<std::uint8_t>(0xC0 | (active_voices_ - 1));
    case 0x8F: return 0xE0;  // no voice interrupt pending
    case 0xCC: return reset_;
    default:
      if (reg >= 0x80 && is_16bit_register(static_cast<std::uint8_t>(reg & 0x7F)))
        return static_cast<std::uint8_t>(read_register16(reg) >> 8);
      return 0;
  }
}

// Before a register is read or written: the selected voice mixed up to `due` for one of its
// own registers, every voice for the reset register. Other registers (DRAM address, the voice
// count, which brings the card up to date itself) change nothing already playing.
void Gf1::prepare_register(std::uint8_t reg, std::int64_t due) {
  const std::uint8_t r = reg & 0x7F;
  if (r <= 0x0D) render_voice_to(voice_select_, due);
  else if (r == 0x4C) finish_to(due);
}

// Every access brings the output clock to now; only what the access can see or change is mixed.
std::uint8_t Gf1::read_port(std::uint16_t port) {
  std::lock_guard<CardLock> hold(lock_);
  const std::int64_t due = frames_due(context_.now());
  switch (static_cast<std::uint16_t>(port - base_)) {
    case 0x102: return voice_select_;
    case 0x103: return register_select_;
    case 0x104:
      prepare_register(register_select_, due);
      return static_cast<std::uint8_t>(read_register16(register_select_));
    case 0x105: prepare_register(register_select_, due); return read_register8(register_select_);
    case 0x107: return dram_read(dram_address_);
    default: return 0xFF;
  }
}

void Gf1::write_port(std::uint16_t port, std::uint8_t value) {
  // The selects and the low data byte are only latched, and only port accesses read them (which
  // the CPU lock orders in real time): they need neither the card lock nor the time. An upload
  // writes two selects of every five accesses a byte. (The rest is a function of its own, so
  // that these few stores need none of its set-up.)
  switch (static_cast<std::uint16_t>(port - base_)) {
    case 0x102: voice_select_ = value & 31; return;
    case 0x103: register_select_ = value; return;
    case 0x104: data_low_latch_ = value; return;
    case 0x105:
      // The DRAM address is read by DRAM data accesses only, so it is latched like the selects
      // (an upload sets it for every byte).
      if (register_select_ == 0x43) {
        dram_address_ = (dram_address_ & 0xFF0000u) | data_low_latch_ | (std::uint32_t{value} << 8);
        return;
      }
      if (register_select_ == 0x44) {
        dram_address_ = (dram_address_ & 0xFFFF) | (std::uint32_t{value} << 16);
        return;
      }
      break;
    default: break;
  }
  write_clocked(port, value);
}

void Gf1::write_clocked(std::uint16_t port, std::uint8_t value) {
  std::lock_guard<CardLock> hold(lock_);
  switch (static_cast<std::uint16_t>(port - base_)) {
    case 0x000:
      finish_to(frames_due(context_.now()));
      mix_control_ = value;
      break;
    case 0x105: {
      const std::int64_t due = frames_due(context_.now());
      prepare_register(register_select_, due);
      if (is_16bit_register(register_select_))
        write_register16(register_select_, static_cast<std::uint16_t>(data_low_latch_ | (value << 8)));
      else write_register8(register_select_, value);
      break;
    }
    case 0x107: {
      // Any voice that plays may read the byte: each is mixed up to now with the old one. Only
      // the voices of may_play_ can play (an upload, with every voice frozen, mixes nothing).
      if (const std::uint32_t candidates = may_play_ & active_mask(active_voices_); candidates != 0) {
        const std::int64_t due = frames_due(context_.now());
        for (std::uint32_t left = candidates; left != 0; left &= left - 1) {
          const int n = std::countr_zero(left);
          if (frozen(voices_[n])) may_play_ &= ~(1u << n);
          else render_voice_to(n, due);
        }
      }
      const std::uint32_t address = dram_address_ & (DRAM_MAX_BYTES - 1);
      if (address < memory_bytes_) dram_[address] = value;
      if (address == 0) dram_[DRAM_MAX_BYTES] = value;  // the copy after the last byte
      break;
    }
    default: break;
  }
}

std::uint16_t Gf1::read_port16(std::uint16_t port) {
  if (static_cast<std::uint16_t>(port - base_) != 0x104)
    return static_cast<std::uint16_t>(read_port(port) | (read_port(static_cast<std::uint16_t>(port + 1)) << 8));
  std::lock_guard<CardLock> hold(lock_);
  prepare_register(register_select_, frames_due(context_.now()));
  return read_register16(register_select_);
}

void Gf1::write_port16(std::uint16_t port, std::uint16_t value) {
  if (static_cast<std::uint16_t>(port - base_) != 0x104) {
    write_port(port, static_cast<std::uint8_t>(value));
    write_port(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    return;
  }
  if (register_select_ == 0x43) {  // latched, as in write_port
    dram_address_ = (dram_address_ & 0xFF0000u) | value;
    return;
  }
  write_register_clocked(value);
}

void Gf1::write_register_clocked(std::uint16_t value) {
  std::lock_guard<CardLock> hold(lock_);
  prepare_register(register_select_, frames_due(context_.now()));
  write_register16(register_select_, value);
}

}  // namespace pc
