/*
 * Plays a converted module one tick per call of player_tick, turning pattern cells into voice
 * starts, pitches and volumes for the sound card. A tick either moves to a new row and reads its
 * cells, or carries on the running effects between two rows. The row tick leaves its instructions
 * in the per-channel arrays, and the between-row ticks work from those without reading the cells
 * again. pt_takemod must have succeeded first, because the order table, pattern addresses and
 * channel count are used unchecked.
 */
#include "music/player.h"

#include "music/module.h"

// The start values stand one step before the song: the first player_tick raises song_tick to 6,
// which is not below song_speed, so a row tick runs, and advance_row takes row 63 to 64 and so to
// row 0 of order 0.
std::int16_t song_tick = 5;
std::int16_t song_speed = 6;
std::int16_t song_row = 63;
std::int16_t song_order = -1;
std::int16_t break_row = 0;
std::int16_t player_stopped = 0;
// The position now sounding, copied before the effects run, since jumps, breaks and loops alter
// song_row and song_order ahead of the next row.
std::int16_t played_order = -1;
std::int16_t played_row = 63;

std::int32_t channel_sample[MAX_CHANNELS];
std::int32_t channel_note[MAX_CHANNELS];
std::int32_t channel_finetune[MAX_CHANNELS];
std::int32_t channel_target_period[MAX_CHANNELS];
std::int32_t channel_slide[MAX_CHANNELS];
std::int32_t channel_porta_speed[MAX_CHANNELS];
// Outlives the row, so that a tone portamento with parameter 0, or one combined with a volume
// slide, goes on at the last speed given.
std::int32_t channel_tone_speed[MAX_CHANNELS];
std::int32_t channel_volume_slide[MAX_CHANNELS];
// Values 0 to 2 select the next arpeggio step. Others switch it off: -1 from a new row, 3 from
// player_reset.
std::int32_t channel_arpeggio_step[MAX_CHANNELS];
std::int32_t channel_arpeggio[MAX_CHANNELS];
std::int32_t channel_vibrato_on[MAX_CHANNELS];
std::int32_t channel_tremolo_on[MAX_CHANNELS];
std::int32_t channel_vibrato_pos[MAX_CHANNELS];
std::int32_t channel_vibrato_speed[MAX_CHANNELS];
std::int32_t channel_vibrato_depth[MAX_CHANNELS];
std::int32_t channel_glissando[MAX_CHANNELS];
std::int32_t channel_action[MAX_CHANNELS];
std::int32_t channel_action_tick[MAX_CHANNELS];
std::int32_t channel_loop_row[MAX_CHANNELS];
std::int32_t channel_loop_count[MAX_CHANNELS];
std::int32_t channel_pattern_delay[MAX_CHANNELS];
// Pan 0-15, multiplied by 16 into channel_pan when a row names a sample: 7 gives 112 and 9 gives
// 144.
std::uint8_t default_pan[MAX_CHANNELS] = {7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7,
                                          7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7, 7, 9, 9, 7};

// One sine-shaped cycle in 64 steps, peaking at 255 in entry 16 and -255 in entry 48. send_pitch
// wraps its index with & 63, so the length and that mask must change together.
const std::int16_t vibrato_table[64] = {0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,
                                        244,  250,  253,  255,  253,  250,  244,  235,  224,  212,  197,  180,  161,
                                        141,  120,  97,   74,   49,   24,   0,    -24,  -49,  -74,  -97,  -120, -141,
                                        -161, -180, -197, -212, -224, -235, -244, -250, -253, -255, -253, -250, -244,
                                        -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24};

namespace {

constexpr int ROWS = 64;
constexpr int MAX_VOLUME = 64;
constexpr std::uint16_t LOOP_MODE = 8;

struct cell {
  std::uint8_t sample;
  std::uint8_t note;
  std::uint8_t effect;
  std::uint8_t param;
};

cell read_cell(int pattern, int row, int channel) {
  // Cells lie row by row, 4 bytes each: with 4 channels, row 2 of channel 1 starts at byte (2 * 4
  // + 1) * 4 = 36.
  const std::uint8_t* p = pattern_table[pattern] + (static_cast<std::size_t>(row) * channel_count + channel) * 4;
  return cell{p[0], p[1], p[2], p[3]};
}

void select_voice(int channel) {
  if (music_on == 1) gus_select_voice(channel);
}

// A volume change reaches the card unless a voice start is pending (the start sends it).
void ramp_volume(int channel) {
  if (music_on == 1 && voice_start_sample[channel] == 0) gus_volume_ramp(channel_volume[channel]);
}

std::int32_t clamp_volume(std::int32_t v) { return v < 0 ? 0 : (v > MAX_VOLUME ? MAX_VOLUME : v); }

// A loop of 2 bytes, one word, counts as no loop. place_sample uses the same limit when it records
// the loop addresses, so the two must agree.
bool sample_loops(int s) { return sample_loop_length[s] > 2; }

// Decreases every pending pattern delay; true when any was pending (the row is repeated).
bool count_pattern_delay() {
  bool delayed = false;
  // Visits every channel instead of stopping at the first, so delays run side by side: EE2 on one
  // channel and EE3 on another repeat the row 3 times, not 5.
  for (int c = 0; c < channel_count; ++c) {
    if (channel_pattern_delay[c] > 0) {
      --channel_pattern_delay[c];
      delayed = true;
    }
  }
  return delayed;
}

// A break row past the pattern's end starts the next pattern at its top, as a tracker does.
void set_break_row(std::int32_t row) { break_row = static_cast<std::int16_t>(row < ROWS ? row : 0); }

void advance_row() {
  ++song_row;
  if (song_row >= ROWS) {
    // break_row is used once and cleared, so an ordinary pattern end, which leaves it at 0, starts
    // the next pattern at its top.
    song_row = break_row;
    break_row = 0;
    ++song_order;
  }
  // Past the song's end the song goes on at the restart position. Checked on every row, not only
  // when a pattern ends: a position jump whose row change an E6x on a later channel undid would
  // otherwise leave song_order outside the order table.
  if (song_order < 0 || song_order >= song_length) song_order = static_cast<std::int16_t>(restart_position);
}

// row_channel leaves the voice start to this effect. The offset counts in 256-byte steps, at most
// 255 * 256 = 65280, which still fits the 16-bit argument. An offset at or past the sample's end
// starts nothing.
void sample_offset(int c, const cell& k) {
  if (k.note == NOTE_NONE) return;
  const std::uint32_t offset = std::uint32_t{k.param} * 256u;
  const int s = channel_sample[c];
  if (offset >= sample_length[s] || music_on != 1) return;
  // Past the loop's end the voice must play without looping. With a loop from 1000 to 1500,
  // parameter 5 (1280) loops and parameter 6 (1536) does not.
  const bool loops = sample_loops(s) && offset < sample_loop_start[s] + sample_loop_length[s];
  gus_trigger(static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(offset), loops ? LOOP_MODE : 0, c);
}

// A count of 0 means no loop is running. E62 jumps back and sets 2, the next pass lowers it to 1
// and jumps again, the third lowers it to 0 and goes on, so the section sounds three times. The
// target is one row early because advance_row adds 1; for row 0 that is -1.
void pattern_loop(int c, int y) {
  if (y == 0) {
    channel_loop_row[c] = song_row;
  } else if (channel_loop_count[c] == 0) {
    song_row = static_cast<std::int16_t>(channel_loop_row[c] - 1);
    channel_loop_count[c] = y;
  } else {
    --channel_loop_count[c];
    if (channel_loop_count[c] > 0) song_row = static_cast<std::int16_t>(channel_loop_row[c] - 1);
  }
}

void extended_effect(int c, const cell& k) {
  const int y = k.param & 0x0F;
  const bool has_note = k.note != NOTE_NONE;
  switch (k.param >> 4) {
    case EXTENDED_FINE_SLIDE_UP:
      channel_period[c] -= y;
      gus_set_frequency(channel_period[c]);
      break;
    case EXTENDED_FINE_SLIDE_DOWN:
      channel_period[c] += y;
      gus_set_frequency(channel_period[c]);
      break;
    case EXTENDED_GLISSANDO: channel_glissando[c] = y; break;
    case EXTENDED_VIBRATO_WAVEFORM:
      // Only bit 2 of the parameter is read: when it is clear the vibrato starts again from the
      // beginning of the table.
      if ((y & 4) == 0) channel_vibrato_pos[c] = 0;
      break;
    case EXTENDED_SET_FINETUNE: channel_finetune[c] = y; break;
    case EXTENDED_PATTERN_LOOP: pattern_loop(c, y); break;
    // Heard from the channel's next sample number on, since this row's has already been handled.
    case EXTENDED_SET_PAN: default_pan[c] = static_cast<std::uint8_t>(y); break;
    case EXTENDED_RETRIGGER:
      if (has_note && y != 0) {
        channel_action[c] = ACTION_RETRIGGER;
        channel_action_tick[c] = y;
      }
      break;
    case EXTENDED_FINE_VOLUME_UP:
      channel_volume[c] = clamp_volume(channel_volume[c] + y);
      ramp_volume(c);
      break;
    case EXTENDED_FINE_VOLUME_DOWN:
      channel_volume[c] = clamp_volume(channel_volume[c] - y);
      ramp_volume(c);
      break;
    case EXTENDED_NOTE_CUT:
      // The tick after the row is 1, so a cut at 0 has to be done here; later ones wait for
      // note_action.
      if (y != 0) {
        channel_action[c] = ACTION_CUT;
        channel_action_tick[c] = y;
      } else {
        channel_volume[c] = 0;
        ramp_volume(c);
      }
      break;
    case EXTENDED_NOTE_DELAY:
      if (has_note && y != 0) {
        channel_action[c] = ACTION_DELAY;
        channel_action_tick[c] = y;
      }
      break;
    case EXTENDED_PATTERN_DELAY: channel_pattern_delay[c] = y; break;
    default: break;  // E0y, E7y, EFy: no effect
  }
}

void row_effect(int c, const cell& k) {
  const int x = k.param >> 4;
  const int y = k.param & 0x0F;
  switch (k.effect) {
    case EFFECT_ARPEGGIO:
      channel_arpeggio_step[c] = 0;
      channel_arpeggio[c] = k.param;
      break;
    case EFFECT_SLIDE_UP:
      channel_slide[c] = SLIDE_UP;
      channel_porta_speed[c] = k.param;
      break;
    case EFFECT_SLIDE_DOWN:
      channel_slide[c] = SLIDE_DOWN;
      channel_porta_speed[c] = k.param;
      break;
    case EFFECT_TONE_PORTAMENTO:
      // Needs the target period that row_channel has just stored from this row's note.
      if (k.param != 0) channel_tone_speed[c] = k.param;
      set_porta_direction(c);
      break;
    case EFFECT_VIBRATO:
      channel_vibrato_on[c] = 1;
      if (x != 0) channel_vibrato_speed[c] = x;
      if (y != 0) channel_vibrato_depth[c] = y;
      break;
    case EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE:
      // The two nibbles work against each other: x raises and y lowers, so 0x52 adds 3 on each
      // between-row tick.
      channel_volume_slide[c] = x - y;
      set_porta_direction(c);
      break;
    case EFFECT_VIBRATO_VOLUME_SLIDE:
      channel_vibrato_on[c] = 1;
      channel_volume_slide[c] = x - y;
      break;
    case EFFECT_TREMOLO: channel_tremolo_on[c] = 1; break;
    case EFFECT_SET_PAN: channel_pan[c] = k.param; break;
    case EFFECT_SAMPLE_OFFSET: sample_offset(c, k); break;
    case EFFECT_VOLUME_SLIDE: channel_volume_slide[c] = x - y; break;
    case EFFECT_POSITION_JUMP:
      // Row 63 makes the next advance_row end the pattern and add 1 to song_order, hence param -
      // 1. A pattern break on the same row still supplies the starting row.
      song_row = ROWS - 1;
      song_order = static_cast<std::int16_t>(k.param - 1);
      break;
    case EFFECT_SET_VOLUME:
      channel_volume[c] = k.param > MAX_VOLUME ? MAX_VOLUME : k.param;
      ramp_volume(c);
      break;
    case EFFECT_PATTERN_BREAK:
      song_row = ROWS - 1;
      // The parameter's nibbles are decimal digits: 0x32 means row 32, not 50.
      set_break_row(x * 10 + y);
      break;
    case EFFECT_EXTENDED: extended_effect(c, k); break;
    case EFFECT_SET_SPEED:
      // Speed 0 halts player_tick until player_reset, though the rest of this row is still carried
      // out. Values of 32 and above leave the speed alone.
      if (k.param == 0) player_stopped = 1;
      else if (k.param < 32) song_speed = k.param;
      break;
  }
}

// The row's own tick for one channel: pending delay, sample, note, effect.
void row_channel(int c, const cell& k) {
  // These effects last one row and must be named again to go on.
  channel_volume_slide[c] = 0;
  channel_slide[c] = SLIDE_NONE;
  channel_arpeggio_step[c] = -1;
  channel_vibrato_on[c] = 0;
  channel_tremolo_on[c] = 0;
  // Has to come before the effects, because the frequency and volume calls name no channel and act
  // on the selected voice.
  select_voice(c);

  // A delay still pending here named a tick the last row did not reach, such as ED7 at speed 6.
  // Its note starts now if this row has none.
  if (channel_action[c] == ACTION_DELAY) {
    if (k.note == NOTE_NONE) {
      channel_action[c] = ACTION_NONE;
      channel_period[c] = note_period(channel_finetune[c], channel_note[c]);
      retrigger_channel(c);
    }
  } else {
    channel_action[c] = ACTION_NONE;
  }

  const bool is_note_delay = k.effect == EFFECT_EXTENDED && (k.param >> 4) == EXTENDED_NOTE_DELAY;
  if (k.sample != 0) {
    const bool new_sample = k.sample != channel_sample[c];
    channel_sample[c] = k.sample;
    channel_pan[c] = static_cast<std::uint8_t>(default_pan[c] * 16);
    channel_volume[c] = sample_volume[k.sample];
    // Without a note, or with a tone portamento, the note branch below starts no voice, so a
    // changed sample has to be started here.
    if (new_sample && (k.note == NOTE_NONE || k.effect == EFFECT_TONE_PORTAMENTO)) retrigger_channel(c);
    // With a set-volume effect the sample's own volume is not sent, as row_effect sends the final
    // one.
    if (k.effect != EFFECT_SET_VOLUME) ramp_volume(c);
  }

  if (k.note != NOTE_NONE) {
    channel_note[c] = k.note;
    channel_finetune[c] = sample_finetune[channel_sample[c]];
    channel_target_period[c] = note_period(channel_finetune[c], k.note);
    // For a portamento channel_period keeps its old value, which is where the slide to the new
    // target begins.
    if (k.effect != EFFECT_TONE_PORTAMENTO && k.effect != EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE && !is_note_delay) {
      channel_period[c] = channel_target_period[c];
      if (k.effect != EFFECT_SAMPLE_OFFSET) retrigger_channel(c);
    }
  }

  if (k.effect != EFFECT_ARPEGGIO || k.param != 0) row_effect(c, k);  // 000 is no effect at all
}

void row_tick() {
  // Cleared even when the row is delayed, so the between-row ticks run once more for the repeated
  // row.
  song_tick = 0;
  if (count_pattern_delay()) return;
  advance_row();
  // The row is fixed before the channels run: a jump, break or loop on one channel changes
  // song_row for the next row, not for the cells of the later channels.
  const int p = order_table[song_order];
  const int row = song_row;
  played_order = song_order;
  played_row = song_row;
  for (int c = 0; c < channel_count; ++c) row_channel(c, read_cell(p, row, c));
}

void note_action(int c) {
  switch (channel_action[c]) {
    case ACTION_RETRIGGER:
      // Tick 0 never gets here, so E92 at speed 6 retriggers on ticks 2 and 4.
      if (channel_action_tick[c] > 0 && song_tick % channel_action_tick[c] == 0) retrigger_channel(c);
      break;
    case ACTION_CUT:
      if (song_tick == channel_action_tick[c]) {
        // Only stored here; between_row_channel sends the volume at the end of the same tick.
        channel_volume[c] = 0;
        channel_action[c] = ACTION_NONE;
      }
      break;
    case ACTION_DELAY:
      if (song_tick == channel_action_tick[c]) {
        channel_period[c] = note_period(channel_finetune[c], channel_note[c]);
        retrigger_channel(c);
        channel_action[c] = ACTION_NONE;
      }
      break;
    default: break;
  }
}

// The row tick sounds the note itself, then the steps follow in turn: parameter 0x47 gives +4, +7,
// +0 and round again. Each step is worked out from channel_note, so errors do not add up.
void arpeggio(int c) {
  const int x = channel_arpeggio[c] >> 4;
  const int y = channel_arpeggio[c] & 0x0F;
  switch (channel_arpeggio_step[c]) {
    case 0:
      channel_period[c] = note_period(channel_finetune[c], channel_note[c] + x);
      channel_arpeggio_step[c] = 1;
      break;
    case 1:
      channel_period[c] = note_period(channel_finetune[c], channel_note[c] + y);
      channel_arpeggio_step[c] = 2;
      break;
    case 2:
      channel_period[c] = note_period(channel_finetune[c], channel_note[c]);
      channel_arpeggio_step[c] = 0;
      break;
    default: break;
  }
}

void slide(int c) {
  std::int32_t& period = channel_period[c];
  // A smaller period is a higher pitch, so sliding up subtracts. Columns 83 and 0 are the limits,
  // 28 and 3424 for finetune 0.
  const std::uint16_t* row = period_table[channel_finetune[c] & 0x0F];
  switch (channel_slide[c]) {
    case SLIDE_UP:
      period -= channel_porta_speed[c];
      if (period < row[83]) period = row[83];
      break;
    case SLIDE_DOWN:
      period += channel_porta_speed[c];
      if (period > row[0]) period = row[0];
      break;
    // The tone slides are named for the way the period moves, not the pitch. From 428 to a target
    // of 381 at speed 20 it passes 408 and 388, then 368 is pulled back to 381 and the slide ends.
    case SLIDE_TONE_DOWN:
      period -= channel_tone_speed[c];
      if (period < channel_target_period[c]) {
        period = channel_target_period[c];
        channel_slide[c] = SLIDE_NONE;
      }
      break;
    case SLIDE_TONE_UP:
      period += channel_tone_speed[c];
      if (period > channel_target_period[c]) {
        period = channel_target_period[c];
        channel_slide[c] = SLIDE_NONE;
      }
      break;
    default: break;
  }
}

void send_pitch(int c) {
  if (channel_vibrato_on[c] == 1) {
    channel_vibrato_pos[c] = (channel_vibrato_pos[c] + channel_vibrato_speed[c]) & 63;
    // The swing is added only to the value sent, so channel_period does not drift. Depth 4 at the
    // peak gives 255 * 4 / 127 = 8.
    gus_set_frequency(channel_period[c] + vibrato_table[channel_vibrato_pos[c]] * channel_vibrato_depth[c] / 127);
  } else if (channel_glissando[c] == 0) {
    gus_set_frequency(channel_period[c]);
  }
}

void between_row_channel(int c) {
  select_voice(c);
  // Comes first so that a delayed note's new period is already in place when send_pitch runs.
  note_action(c);
  arpeggio(c);
  slide(c);
  send_pitch(c);
  if (channel_volume_slide[c] != 0) channel_volume[c] = clamp_volume(channel_volume[c] + channel_volume_slide[c]);
  if (channel_tremolo_on[c] != 1) gus_volume_ramp(channel_volume[c]);
}

void between_row_tick() {
  // player_reset leaves periods at 0, so a channel that has not been given one yet is passed over.
  for (int c = 0; c < channel_count; ++c)
    if (channel_period[c] > 0) between_row_channel(c);
}

}  // namespace

std::int32_t note_period(std::int32_t finetune, std::int32_t note) {
  // Arpeggio can ask for up to 15 notes above the top; these end on column 84, which repeats the
  // highest note.
  if (note < 0) note = 0;
  if (note > 84) note = 84;
  return period_table[finetune & 0x0F][note];
}

// Starts the channel's sample from its first byte. It sets neither period nor volume.
void retrigger_channel(int channel) {
  const int s = channel_sample[channel];
  gus_trigger(static_cast<std::uint16_t>(s), 0, sample_loops(s) ? LOOP_MODE : 0, channel);
}

void set_porta_direction(int channel) {
  const std::int32_t target = channel_target_period[channel];
  const std::int32_t period = channel_period[channel];
  channel_slide[channel] = target < period ? SLIDE_TONE_DOWN : (target > period ? SLIDE_TONE_UP : SLIDE_NONE);
}

void player_reset() {
  song_tick = 5;
  song_speed = 6;
  song_row = 63;
  song_order = -1;
  break_row = 0;
  player_stopped = 0;
  played_order = -1;
  played_row = 63;
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    channel_period[c] = channel_volume[c] = 0;
    voice_start_sample[c] = 0;
    channel_sample[c] = channel_note[c] = channel_finetune[c] = channel_target_period[c] = 0;
    channel_slide[c] = channel_porta_speed[c] = channel_tone_speed[c] = channel_volume_slide[c] = 0;
    channel_arpeggio_step[c] = 3;
    channel_arpeggio[c] = channel_vibrato_on[c] = channel_tremolo_on[c] = 0;
    channel_vibrato_pos[c] = channel_vibrato_speed[c] = channel_vibrato_depth[c] = 0;
    channel_action[c] = channel_action_tick[c] = 0;
    channel_loop_row[c] = channel_loop_count[c] = channel_pattern_delay[c] = 0;
  }
}

void player_tick() {
  if (player_stopped > 0) return;
  ++song_tick;
  if (song_tick < song_speed) {
    between_row_tick();
    return;
  }
  row_tick();
}
