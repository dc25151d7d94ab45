// The UltraSound driver: finds the card at a base port and sizes its memory, resets it, converts
// MOD periods into GF1 frequency values and MOD volumes into volume ramps, and starts voices.
//
// Voice starts come in two halves: the pattern player (at retrace) records a start with
// gus_trigger, which also fades the old note out; gus_voice_update (the timer's mid-frame hook)
// carries the start out about half a frame later, when the fade has silenced the old note.
// Everything that touches a voice does nothing unless music_on is 1.
#pragma once

#include <cstdint>

// Card state.
extern std::uint16_t gus_base;         // base I/O port, 0x2X0
extern std::int32_t music_on;          // 1 when the card was found and set up
extern std::uint32_t gus_memory_size;  // 262144, 524288, 786432 or 1048576
extern std::uint32_t gus_memory_next;  // next free card address
extern std::uint32_t gus_memory_free;  // bytes still free
extern std::uint16_t gus_voices;       // active voices (14-32)
extern std::uint16_t gus_rate;         // playback rate in Hz for gus_voices

inline constexpr int MAX_SAMPLES = 32;  // indices 1-31 used
inline constexpr int MAX_CHANNELS = 32;

// Card placement of each sample (1-31); all 0 for an empty sample, the loop pair 0 without loop.
extern std::uint32_t sample_card_start[MAX_SAMPLES];
extern std::uint32_t sample_card_end[MAX_SAMPLES];
extern std::uint32_t sample_card_loop_start[MAX_SAMPLES];
extern std::uint32_t sample_card_loop_end[MAX_SAMPLES];

// Voice inputs per channel (channel n plays on GF1 voice n).
extern std::int32_t channel_period[MAX_CHANNELS];
extern std::int32_t channel_volume[MAX_CHANNELS];       // 0-64
extern std::uint8_t channel_pan[MAX_CHANNELS];          // high nibble: GF1 pan 0 (left) - 15 (right)
extern std::uint16_t voice_start_sample[MAX_CHANNELS];  // 0: no start pending
extern std::uint16_t voice_start_offset[MAX_CHANNELS];
extern std::uint16_t voice_loop_mode[MAX_CHANNELS];  // 0 play once, 8 loop

extern const std::uint16_t gus_volume_table[65];
// Playback rate by active voices, indexed by the voice count (entries 14-32 used).
extern const std::uint16_t gus_rate_table[33];

// GF1 register numbers and port offsets used by the driver.
inline constexpr std::uint16_t GUS_MIX_CONTROL = 0x000;
inline constexpr std::uint16_t GUS_VOICE_SELECT = 0x102;
inline constexpr std::uint16_t GUS_REGISTER_SELECT = 0x103;
inline constexpr std::uint16_t GUS_DATA_16 = 0x104;
inline constexpr std::uint16_t GUS_DATA_8 = 0x105;
inline constexpr std::uint16_t GUS_DRAM_DATA = 0x107;

// Register access on the selected voice (or the card's global registers).
void gus_write8(std::uint8_t reg, std::uint8_t value);
void gus_write16(std::uint8_t reg, std::uint16_t value);
std::uint16_t gus_read16(std::uint8_t reg);
void gus_select_voice(int voice);

// One byte of card memory at a 24-bit address.
void gus_poke(std::uint32_t address, std::uint8_t value);
std::uint8_t gus_peek(std::uint32_t address);
// An address register pair (0x02 start, 0x04 end, 0x0A current): high <- address >> 7,
// low <- address << 9, both kept to 16 bits.
void gus_set_address(std::uint8_t reg, std::uint32_t address);
// Pitch of the selected voice for a MOD period; nothing for period 0 or while gus_rate is 0.
void gus_set_frequency(std::int32_t period);
// Master reset with the card's settle time, then running with its output on.
void gus_reset();
// 1 when a card answered at `base_port` and was set up (memory sized, voices stopped); 0 and
// gus_base unchanged when nothing answered.
int gus_init(std::uint16_t base_port);
// Starts a volume ramp of the selected voice from its live volume towards MOD volume 0-64.
void gus_volume_ramp(std::int32_t volume);
// Records a voice start for `channel` and fades the selected voice out.
void gus_trigger(std::uint16_t sample, std::uint16_t offset, std::uint16_t loop_mode, int channel);
// Mid-frame hook: starts every recorded voice of the loaded module's channels.
void gus_voice_update();
