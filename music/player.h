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
extern std::int32_t channel_slide[MAX_CHANNELS];  // 0 none, 1 up, 2 down, 3/4 tone porta down/up in period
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
extern std::int32_t channel_action[MAX_CHANNELS];  // 0 none, 1 retrigger, 2 cut, 3 delay
extern std::int32_t channel_action_tick[MAX_CHANNELS];
extern std::int32_t channel_loop_row[MAX_CHANNELS];
extern std::int32_t channel_loop_count[MAX_CHANNELS];
extern std::int32_t channel_pattern_delay[MAX_CHANNELS];
extern std::uint8_t default_pan[MAX_CHANNELS];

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
