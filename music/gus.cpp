/*
 * Drives the card by port writes that select a register and then pass its data. gus_init probes a
 * base port, sizes the memory and stops the voices, but leaves music_on to its caller; until that
 * is 1, the pitch, ramp, trigger and update functions return at once. A note start waits in the
 * per-channel arrays between gus_trigger, which fills them, and gus_voice_update, which programs
 * the voice and clears the entry. Voice registers act on the voice selected last, so
 * gus_select_voice has to come before them.
 */
#include "music/gus.h"

#include "machine/hardware.h"
#include "music/module.h"
#include "pc/pc.h"

std::uint16_t gus_base = 0x220;
std::int32_t music_on = 0;
std::uint32_t gus_memory_size = 0;
std::uint32_t gus_memory_next = 0;
std::uint32_t gus_memory_free = 0;
std::uint16_t gus_voices = 14;
std::uint16_t gus_rate = 44100;

std::uint32_t sample_card_start[MAX_SAMPLES];
std::uint32_t sample_card_end[MAX_SAMPLES];
std::uint32_t sample_card_loop_start[MAX_SAMPLES];
std::uint32_t sample_card_loop_end[MAX_SAMPLES];

std::int32_t channel_period[MAX_CHANNELS];
std::int32_t channel_volume[MAX_CHANNELS];
std::uint8_t channel_pan[MAX_CHANNELS];
std::uint16_t voice_start_sample[MAX_CHANNELS];
std::uint16_t voice_start_offset[MAX_CHANNELS];
std::uint16_t voice_loop_mode[MAX_CHANNELS];

// Entries rise with the volume, so comparing two of them gives a ramp's direction.
const std::uint16_t gus_volume_table[65] = {
    0x1500, 0x9C10, 0xAC10, 0xB910, 0xBC10, 0xBF10, 0xC910, 0xCA90, 0xCC10, 0xCD90, 0xCF10, 0xD850, 0xD910,
    0xD9D0, 0xDA90, 0xDB50, 0xDC10, 0xDCD0, 0xDD90, 0xDE50, 0xDF10, 0xDFD0, 0xE850, 0xE8B0, 0xE910, 0xE970,
    0xE9D0, 0xEA30, 0xEA90, 0xEAF0, 0xEB50, 0xEBB0, 0xEC10, 0xEC70, 0xECD0, 0xED30, 0xED90, 0xEDF0, 0xEE50,
    0xEEB0, 0xEF10, 0xEF70, 0xEFD0, 0xF820, 0xF850, 0xF880, 0xF8B0, 0xF8E0, 0xF910, 0xF940, 0xF970, 0xF9A0,
    0xF9D0, 0xFA00, 0xFA30, 0xFA60, 0xFA90, 0xFAC0, 0xFAF0, 0xFB20, 0xFB50, 0xFB80, 0xFBB0, 0xFBE0, 0xFC00};

// From 14 voices up this is 44100 * 14 / n in whole Hz: 28 voices give 22050. Smaller counts stay
// at 44100.
const std::uint16_t gus_rate_table[33] = {44100, 44100, 44100, 44100, 44100, 44100, 44100, 44100, 44100, 44100, 44100,
                                          44100, 44100, 44100, 44100, 41160, 38587, 36318, 34300, 32495, 30870, 29400,
                                          28064, 26843, 25725, 24696, 23746, 22867, 22050, 21290, 20580, 19916, 19294};

namespace {

constexpr std::uint8_t REG_VOICE_CONTROL = 0x00;
constexpr std::uint8_t REG_FREQUENCY = 0x01;
constexpr std::uint8_t REG_START = 0x02;
constexpr std::uint8_t REG_END = 0x04;
constexpr std::uint8_t REG_RAMP_RATE = 0x06;
constexpr std::uint8_t REG_RAMP_START = 0x07;
constexpr std::uint8_t REG_RAMP_END = 0x08;
constexpr std::uint8_t REG_VOLUME = 0x09;
constexpr std::uint8_t REG_CURRENT = 0x0A;
constexpr std::uint8_t REG_PAN = 0x0C;
constexpr std::uint8_t REG_RAMP_CONTROL = 0x0D;
constexpr std::uint8_t REG_ACTIVE_VOICES = 0x0E;
constexpr std::uint8_t REG_DRAM_LOW = 0x43;
constexpr std::uint8_t REG_DRAM_HIGH = 0x44;
constexpr std::uint8_t REG_RESET = 0x4C;

constexpr std::uint8_t VOICE_STOP = 2;
constexpr std::uint8_t RAMP_STOP = 2;
constexpr std::uint8_t RAMP_UP = 0x00;
constexpr std::uint8_t RAMP_DOWN = 0x40;
constexpr std::uint8_t RAMP_RATE = 0x3F;
constexpr std::uint8_t DETECT_BYTE = 18;

// gus_base is read at each call, so gus_init can aim every access at another port by changing that
// one variable.
std::uint16_t port(std::uint16_t offset) { return static_cast<std::uint16_t>(gus_base + offset); }

// Waits for `count` displayed scan lines: each is one change of the blank bit from 0 to 1.
void wait_scan_lines(int count) {
  for (int i = 0; i < count; ++i) {
    // Leaving a blank already in progress comes first; otherwise one blank would satisfy every
    // count.
    while (in_blank()) {
    }
    while (!in_blank()) {
    }
  }
}

// Writes the byte at `address` and reads it back.
bool memory_answers(std::uint32_t address) {
  // The probe overwrites the byte, so it has to run before samples are loaded.
  gus_poke(address, DETECT_BYTE);
  return gus_peek(address) == DETECT_BYTE;
}

}  // namespace

void gus_write8(std::uint8_t reg, std::uint8_t value) {
  // The data port serves the register selected last; another register access between these two
  // writes would misdirect the value.
  pc::outb(port(GUS_REGISTER_SELECT), reg);
  pc::outb(port(GUS_DATA_8), value);
}

void gus_write16(std::uint8_t reg, std::uint16_t value) {
  pc::outb(port(GUS_REGISTER_SELECT), reg);
  pc::outw(port(GUS_DATA_16), value);
}

std::uint16_t gus_read16(std::uint8_t reg) {
  // The GF1 reads a voice register at its number plus 0x80: the volume, 0x09, is read at 0x89.
  pc::outb(port(GUS_REGISTER_SELECT), static_cast<std::uint8_t>(reg | 0x80));
  return pc::inw(port(GUS_DATA_16));
}

void gus_select_voice(int voice) { pc::outb(port(GUS_VOICE_SELECT), static_cast<std::uint8_t>(voice)); }

void gus_poke(std::uint32_t address, std::uint8_t value) {
  // The address goes out in two parts: 262152 (0x40008) is sent as 0x0008, then 0x04.
  gus_write16(REG_DRAM_LOW, static_cast<std::uint16_t>(address));
  gus_write8(REG_DRAM_HIGH, static_cast<std::uint8_t>(address >> 16));
  pc::outb(port(GUS_DRAM_DATA), value);
}

std::uint8_t gus_peek(std::uint32_t address) {
  gus_write16(REG_DRAM_LOW, static_cast<std::uint16_t>(address));
  gus_write8(REG_DRAM_HIGH, static_cast<std::uint8_t>(address >> 16));
  return pc::inb(port(GUS_DRAM_DATA));
}

void gus_set_address(std::uint8_t reg, std::uint32_t address) {
  // Bits 7 and up go to the high register, bits 0-6 to the top of the low one: 0x12345 gives
  // 0x0246 and 0x8A00.
  gus_write16(reg, static_cast<std::uint16_t>(address >> 7));
  gus_write16(static_cast<std::uint8_t>(reg + 1), static_cast<std::uint16_t>(address << 9));
}

// The constant is 3546836 and every step truncates: period 428 at 44100 Hz gives 192.
void gus_set_frequency(std::int32_t period) {
  if (music_on != 1 || gus_rate == 0 || period == 0) return;
  // For period 428 at 44100 Hz the steps are 8287, 4242944, 96 and 192. Even period 1 fits 32 bits
  // after the multiplication, and doubling last keeps bit 0 clear.
  std::uint32_t value = 3546836u / static_cast<std::uint32_t>(period);
  value *= 512u;
  value /= gus_rate;
  value *= 2u;
  gus_write16(REG_FREQUENCY, static_cast<std::uint16_t>(value));
}

void gus_reset() {
  pc::outb(port(GUS_MIX_CONTROL), 0x0D);
  gus_write8(REG_RESET, 0);
  // Writing 0 holds the GF1 in reset; the wait gives it time to settle before 7 releases it.
  wait_scan_lines(40);
  gus_write8(REG_RESET, 7);
  pc::outb(port(GUS_MIX_CONTROL), 0x0C);
}

int gus_init(std::uint16_t base_port) {
  const std::uint16_t previous_base = gus_base;
  // The probe goes through gus_base, so the new port is set first and put back if nothing answers.
  gus_base = base_port;
  if (!memory_answers(8)) {
    gus_base = previous_base;
    return 0;
  }
  std::uint32_t size = 262144;
  // Each test lies 8 bytes into the next 256 KB bank, and the first silent bank ends the sizing.
  if (memory_answers(262152)) {
    size = 524288;
    if (memory_answers(524296)) {
      size = 786432;
      if (memory_answers(786440)) size = 1048576;
    }
  }
  gus_memory_size = gus_memory_free = size;
  gus_memory_next = 0;
  gus_rate = 44100;
  gus_voices = 14;
  gus_reset();
  // The register takes the voice count less one, so 13 matches gus_voices and the 44100 Hz rate
  // set above.
  gus_write8(REG_ACTIVE_VOICES, 13);
  for (int voice = 0; voice < 32; ++voice) {
    gus_select_voice(voice);
    gus_write8(REG_VOICE_CONTROL, VOICE_STOP);
    wait_scan_lines(3);
    // A running voice can rewrite its own control register, so the stop is repeated after a short
    // delay to make it hold.
    gus_write8(REG_VOICE_CONTROL, VOICE_STOP);
  }
  return 1;
}

// Ramps between the live volume and the target; the lower of the two always goes to the ramp
// start and the higher to the ramp end, only the direction differs.
void gus_volume_ramp(std::int32_t volume) {
  if (music_on != 1) return;
  // The table is indexed unchecked: volume must be 0-64.
  const std::uint16_t target = gus_volume_table[volume];
  const std::uint16_t current = gus_read16(REG_VOLUME);
  if (target < current) {
    // An earlier ramp may still be running, so it is stopped before its bounds change. These take
    // just the high bytes: from 0xFC00 down to 0x1500 they are 0x15 and 0xFC. Equal volumes write
    // nothing.
    gus_write8(REG_RAMP_CONTROL, RAMP_STOP);
    gus_write8(REG_RAMP_RATE, RAMP_RATE);
    gus_write8(REG_RAMP_START, static_cast<std::uint8_t>(target >> 8));
    gus_write8(REG_RAMP_END, static_cast<std::uint8_t>(current >> 8));
    gus_write8(REG_RAMP_CONTROL, RAMP_DOWN);
  } else if (target > current) {
    gus_write8(REG_RAMP_CONTROL, RAMP_STOP);
    gus_write8(REG_RAMP_RATE, RAMP_RATE);
    gus_write8(REG_RAMP_END, static_cast<std::uint8_t>(target >> 8));
    gus_write8(REG_RAMP_START, static_cast<std::uint8_t>(current >> 8));
    gus_write8(REG_RAMP_CONTROL, RAMP_UP);
  }
}

void gus_trigger(std::uint16_t sample, std::uint16_t offset, std::uint16_t loop_mode, int channel) {
  if (music_on != 1) return;
  voice_start_sample[channel] = sample;
  voice_start_offset[channel] = offset;
  voice_loop_mode[channel] = loop_mode;
  // The fade acts on the selected voice, not on `channel`, so the caller must have selected that
  // channel's voice.
  gus_volume_ramp(0);
}

void gus_voice_update() {
  if (music_on != 1) return;
  for (int n = 0; n < channel_count && n < MAX_CHANNELS; ++n) {
    const std::uint16_t s = voice_start_sample[n];
    if (s == 0) continue;
    gus_select_voice(n);
    gus_write8(REG_VOICE_CONTROL, VOICE_STOP);
    gus_set_frequency(channel_period[n]);
    if (voice_loop_mode[n] == 0) {
      gus_set_address(REG_START, sample_card_start[s]);
      gus_set_address(REG_END, sample_card_end[s]);
    } else {
      // The bounds enclose just the loop, while the current address below still begins at the
      // sample's start: the opening plays once, then the loop repeats.
      gus_set_address(REG_START, sample_card_loop_start[s]);
      gus_set_address(REG_END, sample_card_loop_end[s]);
    }
    gus_set_address(REG_CURRENT, sample_card_start[s] + voice_start_offset[n]);
    gus_write8(REG_PAN, static_cast<std::uint8_t>(channel_pan[n] / 16));
    gus_volume_ramp(channel_volume[n]);
    // Modes 0 and 8 both leave the stop bit clear, so this write starts the voice; it comes after
    // addresses, pan and ramp are set.
    gus_write8(REG_VOICE_CONTROL, static_cast<std::uint8_t>(voice_loop_mode[n]));
    // Clearing the entry keeps the next call from restarting the note.
    voice_start_sample[n] = 0;
  }
}
