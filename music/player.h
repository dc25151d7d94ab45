// The pattern player: walks the loaded module row by row and turns its notes and effects into
// voice starts, pitches and volumes on the card. One call of player_tick is one display frame
// (the timer's retrace hook); song_speed ticks make one row. Voice starts are recorded with
// gus_trigger and carried out by gus_voice_update later in the same frame.
//
// The player keeps its bookkeeping whether or not music is on; only the card calls are skipped.
#pragma once

#include <cstdint>

#include "music/gus.h"

// Song position.
extern std::int16_t song_tick;       // tick within the row; 0 on the row's own tick
extern std::int16_t song_speed;      // ticks per row
extern std::int16_t song_row;        // 0-63
extern std::int16_t song_order;      // index into order_table
extern std::int16_t break_row;       // row at which the next pattern starts
extern std::int16_t player_stopped;  // non-zero after F00
// The order entry and row whose cells the last row tick read (song_order and song_row may
// already show a jump made on that row). For tools and tests.
extern std::int16_t played_order;
extern std::int16_t played_row;

// Channel state (channel_period, channel_volume, channel_pan and the start records are in gus.h).
extern std::int32_t channel_sample[MAX_CHANNELS];
extern std::int32_t channel_note[MAX_CHANNELS];
extern std::int32_t channel_finetune[MAX_CHANNELS];
extern std::int32_t channel_target_period[MAX_CHANNELS];
extern std::int32_t channel_slide[MAX_CHANNELS];  // SLIDE_ below
extern std::int32_t channel_porta_speed[MAX_CHANNELS];
extern std::int32_t channel_tone_speed[MAX_CHANNELS];
extern std::int32_t channel_volume_slide[MAX_CHANNELS];
extern std::int32_t channel_arpeggio_step[MAX_CHANNELS];
extern std::int32_t channel_arpeggio[MAX_CHANNELS];
extern std::int32_t channel_vibrato_on[MAX_CHANNELS];
extern std::int32_t channel_tremolo_on[MAX_CHANNELS];
extern std::int32_t channel_vibrato_pos[MAX_CHANNELS];
extern std::int32_t channel_vibrato_speed[MAX_CHANNELS];
extern std::int32_t channel_vibrato_depth[MAX_CHANNELS];
extern std::int32_t channel_glissando[MAX_CHANNELS];
extern std::int32_t channel_action[MAX_CHANNELS];  // ACTION_ below
extern std::int32_t channel_action_tick[MAX_CHANNELS];
extern std::int32_t channel_loop_row[MAX_CHANNELS];
extern std::int32_t channel_loop_count[MAX_CHANNELS];
extern std::int32_t channel_pattern_delay[MAX_CHANNELS];
extern std::uint8_t default_pan[MAX_CHANNELS];

// Effect numbers of a cell (the high nibble of its third byte, as ProTracker numbers them).
inline constexpr int EFFECT_ARPEGGIO = 0x0;
inline constexpr int EFFECT_SLIDE_UP = 0x1;
inline constexpr int EFFECT_SLIDE_DOWN = 0x2;
inline constexpr int EFFECT_TONE_PORTAMENTO = 0x3;
inline constexpr int EFFECT_VIBRATO = 0x4;
inline constexpr int EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE = 0x5;
inline constexpr int EFFECT_VIBRATO_VOLUME_SLIDE = 0x6;
inline constexpr int EFFECT_TREMOLO = 0x7;
inline constexpr int EFFECT_SET_PAN = 0x8;
inline constexpr int EFFECT_SAMPLE_OFFSET = 0x9;
inline constexpr int EFFECT_VOLUME_SLIDE = 0xA;
inline constexpr int EFFECT_POSITION_JUMP = 0xB;
inline constexpr int EFFECT_SET_VOLUME = 0xC;
inline constexpr int EFFECT_PATTERN_BREAK = 0xD;
inline constexpr int EFFECT_EXTENDED = 0xE;  // the parameter's high nibble selects one below
inline constexpr int EFFECT_SET_SPEED = 0xF;

// Extended effects (E x y: x selects, y is the parameter). E0y (filter), E7y (tremolo
// waveform) and EFy (invert loop) do nothing here.
inline constexpr int EXTENDED_FINE_SLIDE_UP = 0x1;
inline constexpr int EXTENDED_FINE_SLIDE_DOWN = 0x2;
inline constexpr int EXTENDED_GLISSANDO = 0x3;
inline constexpr int EXTENDED_VIBRATO_WAVEFORM = 0x4;
inline constexpr int EXTENDED_SET_FINETUNE = 0x5;
inline constexpr int EXTENDED_PATTERN_LOOP = 0x6;
inline constexpr int EXTENDED_SET_PAN = 0x8;
inline constexpr int EXTENDED_RETRIGGER = 0x9;
inline constexpr int EXTENDED_FINE_VOLUME_UP = 0xA;
inline constexpr int EXTENDED_FINE_VOLUME_DOWN = 0xB;
inline constexpr int EXTENDED_NOTE_CUT = 0xC;
inline constexpr int EXTENDED_NOTE_DELAY = 0xD;
inline constexpr int EXTENDED_PATTERN_DELAY = 0xE;

// channel_slide: what the between-row ticks do to the period.
inline constexpr int SLIDE_NONE = 0;
inline constexpr int SLIDE_UP = 1;         // period down by channel_porta_speed (pitch up)
inline constexpr int SLIDE_DOWN = 2;       // period up by channel_porta_speed
inline constexpr int SLIDE_TONE_DOWN = 3;  // period down by channel_tone_speed to the target
inline constexpr int SLIDE_TONE_UP = 4;    // period up by channel_tone_speed to the target

// channel_action: what a later tick of the row does to the note.
inline constexpr int ACTION_NONE = 0;
inline constexpr int ACTION_RETRIGGER = 1;
inline constexpr int ACTION_CUT = 2;
inline constexpr int ACTION_DELAY = 3;

extern const std::int16_t vibrato_table[64];

// Song position and channel state to their start values; the first tick then plays row 0 of
// order entry 0.
void player_reset();
// One tick: a row tick every song_speed calls, between-row effects on the others.
void player_tick();
// Records a start of the channel's sample from its beginning, looping when the sample loops.
void retrigger_channel(int channel);
// Tone portamento direction from the target and the current period.
void set_porta_direction(int channel);
// The period of note index `note` in finetune row `finetune`. Notes past the table's end (an
// arpeggio near the top) play its highest note.
std::int32_t note_period(std::int32_t finetune, std::int32_t note);
