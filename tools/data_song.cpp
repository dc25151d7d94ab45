// "notime.MOD": the demo's song, composed here. Eight channels in A minor over A minor - F - C -
// G, about 58 seconds at speed 6 and 70 ticks a second, looping back to its second pattern
// through the restart position.
//
// Channels: 0 kick and snare, 1 hats, 2 bass, 3 lead, 4 arpeggio and stabs, 5 and 6 pad, 7 lead
// echo (the lead again, softer, a row and two ticks later by note delay). Samples are the
// synthesized instruments of song_synth.
#include <vector>

#include "tools/song_mod_writer.h"
#include "tools/song_synth.h"
#include "tools/tool.h"

namespace tool::song {
namespace {

enum SampleId : std::uint8_t { KICK = 1, SNARE, CLOSED_HAT, OPEN_HAT, BASS, LEAD, ARP, PAD, ECHO };
enum Channel { DRUMS, HATS, BASS_CH, LEAD_CH, ARP_CH, PAD_A, PAD_B, ECHO_CH, CHANNELS };
constexpr int ROWS_PER_BAR = 16;
constexpr int DRUM_NOTE = 48;  // C-3: the drums' own rate

int n(const char* name) { return column_of(name); }

struct Chord {
  const char* bass;
  const char* arp;
  std::uint8_t arp_shape;  // 0xy: minor 0x37, major 0x47
  const char* pad_low;
  const char* pad_high;
};
const Chord AM{"A-1", "A-1", 0x37, "C-2", "E-2"};
const Chord F{"F-1", "F-1", 0x47, "C-2", "F-2"};
const Chord C{"C-2", "C-2", 0x47, "E-2", "G-2"};
const Chord G{"G-1", "G-1", 0x47, "D-2", "G-2"};
const Chord PROGRESSION[4] = {AM, F, C, G};

// A lead note or effect at a row of a bar: note null for an effect alone. An effect held to a
// later row goes on at every row after its own up to that one with parameter 00, which keeps a
// tone portamento's speed and a vibrato's speed and depth.
struct Step {
  int row;
  const char* note;
  std::uint8_t effect = 0;
  std::uint8_t param = 0;
  int held_to = -1;  // the last row of a held effect
};
using Phrase = std::vector<Step>;

// Two lead themes, one phrase per bar.
const Phrase THEME_A[4] = {
    {{0, "E-3"}, {4, nullptr, 4, 0x43, 5}, {6, "D-3"}, {8, "C-3"}, {10, "D-3"}, {12, "E-3"}, {14, "G-3"}},
    {{0, "A-3", 3, 0x10, 2}, {4, nullptr, 4, 0x44, 6}, {8, "G-3"}, {10, "F-3"}, {12, "E-3"}, {14, "C-3"}},
    {{0, "G-3"}, {3, "E-3"}, {6, "C-3"}, {8, "D-3"}, {10, "E-3"}, {12, "G-3"}},
    {{0, "D-3"}, {4, nullptr, 4, 0x33, 7}, {8, "B-2"}, {12, "D-3"}, {14, nullptr, 4, 0x43, 15}},
};
const Phrase THEME_B[4] = {
    {{0, "A-2"}, {2, "C-3"}, {4, "E-3"}, {6, "A-3"}, {8, "G-3", 3, 0x08, 10}, {12, "E-3"}},
    {{0, "F-3"}, {4, nullptr, 4, 0x54, 6}, {8, "E-3"}, {10, "D-3"}, {12, "C-3"}},
    {{0, "E-3"}, {4, "D-3"}, {6, "C-3"}, {8, "B-2"}, {12, "C-3"}, {14, "D-3"}},
    {{0, "B-2"}, {4, nullptr, 4, 0x44, 6}, {8, "D-3"}, {12, "G-3", 3, 0x0C, 14}, {15, nullptr, 4, 0x43}},
};
// Long notes for the breakdown.
const Phrase THEME_SLOW[4] = {
    {{0, "E-3"}, {2, nullptr, 4, 0x32, 7}, {8, "C-3"}, {10, nullptr, 4, 0x32, 13}},
    {{0, "A-3"}, {2, nullptr, 4, 0x43, 6}, {8, "G-3", 3, 0x04, 13}},
    {{0, "E-3"}, {4, nullptr, 4, 0x32, 6}, {8, "D-3"}, {12, "C-3"}},
    {{0, "B-2"},
     {2, nullptr, 4, 0x44, 9},
     {12, nullptr, 0xA, 0x02},
     {13, nullptr, 0xA, 0x02},
     {14, nullptr, 0xA, 0x02},
     {15, nullptr, 0xA, 0x02}},
};

class Writer {
 public:
  explicit Writer(Module& m) : m_(m) {}
  Pattern& begin() {
    m_.patterns.emplace_back(CHANNELS);
    return m_.patterns.back();
  }
  static void put(Pattern& p, int row, int ch, std::uint8_t sample, int note, std::uint8_t fx = 0,
                  std::uint8_t param = 0) {
    if (row < 0 || row >= 64) return;
    Cell& c = p.at(row, ch);
    c.sample = sample;
    c.note = note;
    c.effect = fx;
    c.param = param;
  }
  static void fx(Pattern& p, int row, int ch, std::uint8_t effect, std::uint8_t param) {
    Cell& c = p.at(row, ch);
    c.effect = effect;
    c.param = param;
  }

 private:
  Module& m_;
};

using W = Writer;

// Four-on-the-floor or half-time kick with snares on 2 and 4; `fill` ends the bar with a
// retriggered snare roll; ghost snares come late by a note delay.
void drums(Pattern& p, int bar, bool four_floor, bool fill) {
  const int b = bar * ROWS_PER_BAR;
  W::put(p, b + 0, DRUMS, KICK, DRUM_NOTE);
  W::put(p, b + 4, DRUMS, SNARE, DRUM_NOTE);
  W::put(p, b + 8, DRUMS, KICK, DRUM_NOTE);
  if (four_floor) W::put(p, b + 10, DRUMS, KICK, DRUM_NOTE, 0xC, 0x30);
  W::put(p, b + 12, DRUMS, SNARE, DRUM_NOTE);
  if (fill) {
    W::put(p, b + 14, DRUMS, SNARE, DRUM_NOTE, 0xE, 0x93);  // snare roll: restarts every 3 ticks
    W::put(p, b + 15, DRUMS, SNARE, DRUM_NOTE, 0xE, 0x92);
  } else {
    W::put(p, b + 15, DRUMS, SNARE, DRUM_NOTE, 0xE, 0xD3);  // ghost note, late by 3 ticks
  }
}

// Closed hats on the eighths, softer off-beats, an open hat cut short at the end of the bar.
void hats(Pattern& p, int bar, std::uint8_t level) {
  const int b = bar * ROWS_PER_BAR;
  for (int r = 0; r < 14; r += 2)
    W::put(p, b + r, HATS, CLOSED_HAT, DRUM_NOTE, 0xC, static_cast<std::uint8_t>(r % 4 ? level / 2 : level));
  W::put(p, b + 14, HATS, OPEN_HAT, DRUM_NOTE, 0xC, level);
  W::fx(p, b + 15, HATS, 0xE, 0xC2);  // choke the open hat
}

// Syncopated root-octave bass line.
void bass(Pattern& p, int bar, const Chord& chord, std::uint8_t volume) {
  const int b = bar * ROWS_PER_BAR;
  const int root = n(chord.bass);
  const int rows[6] = {0, 3, 6, 8, 11, 14};
  const int offs[6] = {0, 0, 12, 0, 12, 7};
  for (int i = 0; i < 6; ++i) W::put(p, b + rows[i], BASS_CH, BASS, root + offs[i], 0xC, volume);
}

// Arpeggiated chord: a note every half bar, the arpeggio effect held on every row.
void arpeggio(Pattern& p, int bar, const Chord& chord, std::uint8_t volume) {
  const int b = bar * ROWS_PER_BAR;
  for (int r = 0; r < ROWS_PER_BAR; ++r) {
    if (r == 0 || r == 8) W::put(p, b + r, ARP_CH, ARP, n(chord.arp) + 12, 0xC, volume);
    else W::fx(p, b + r, ARP_CH, 0x0, chord.arp_shape);
  }
  // The volume set on the note rows leaves no room for the arpeggio there; the rows after carry it.
}

// Short chord stabs on the off-beats, cut after two ticks, in place of what the arpeggio's
// channel held in the bar.
void stabs(Pattern& p, int bar, const Chord& chord) {
  const int b = bar * ROWS_PER_BAR;
  for (int r = 0; r < ROWS_PER_BAR; ++r) p.at(b + r, ARP_CH) = Cell{};
  for (int r : {2, 6, 10, 14}) {
    W::put(p, b + r, ARP_CH, ARP, n(chord.arp) + 12, 0x0, chord.arp_shape);
    W::fx(p, b + r + 1, ARP_CH, 0xE, 0xC3);
  }
}

void pad(Pattern& p, int bar, const Chord& chord, std::uint8_t volume) {
  const int b = bar * ROWS_PER_BAR;
  W::put(p, b, PAD_A, PAD, n(chord.pad_low), 0xC, volume);
  W::put(p, b, PAD_B, PAD, n(chord.pad_high), 0xC, volume);
}

// The lead phrase of a bar, and its echo a row and two ticks later.
void lead(Pattern& p, int bar, const Phrase& phrase, bool echo) {
  const int b = bar * ROWS_PER_BAR;
  for (const Step& s : phrase) {
    if (s.note) W::put(p, b + s.row, LEAD_CH, LEAD, n(s.note), s.effect, s.param);
    else W::fx(p, b + s.row, LEAD_CH, s.effect, s.param);
    for (int r = s.row + 1; r <= s.held_to; ++r) W::fx(p, b + r, LEAD_CH, s.effect, 0x00);
    if (echo && s.note && b + s.row + 1 < 64 && p.at(b + s.row + 1, ECHO_CH).note < 0)
      W::put(p, b + s.row + 1, ECHO_CH, ECHO, n(s.note), 0xE, 0xD2);
  }
}

void full_groove(Pattern& p, const Phrase* theme, bool fill_last) {
  for (int bar = 0; bar < 4; ++bar) {
    drums(p, bar, true, fill_last && bar == 3);
    hats(p, bar, 0x28);
    bass(p, bar, PROGRESSION[bar], 0x2C);
    arpeggio(p, bar, PROGRESSION[bar], 0x16);
    pad(p, bar, PROGRESSION[bar], 0x12);
    if (theme) lead(p, bar, theme[bar], true);
  }
}

// The volumes above are written for one instrument alone; the whole mix is brought down so that
// eight channels stay below the card's clipping (MOD volume steps are logarithmic on the card:
// this is about -7 dB).
void mix_down(Module& m) {
  auto scale = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * 9 / 20); };
  for (Sample& s : m.samples) s.volume = scale(s.volume);
  for (Pattern& p : m.patterns)
    for (Cell& c : p.cells)
      if (c.effect == 0xC) c.param = scale(c.param);
}

Module compose() {
  Module m;
  m.title = "no time";
  m.channels = CHANNELS;
  m.samples = {make_kick(), make_snare(), make_closed_hat(), make_open_hat(),
               make_bass(), make_lead(),  make_arp(),        make_pad()};
  m.samples[LEAD - 1].volume = 0x2C;
  Sample echo = make_lead();
  echo.name = "lead echo";
  echo.volume = 0x12;
  m.samples.push_back(echo);
  m.samples[KICK - 1].volume = 0x34;
  m.samples[SNARE - 1].volume = 0x2C;
  Writer w(m);

  {  // 0: intro. Pads fade in, the arpeggio enters, hats tick softly. Speed 6 (and, for players
     // with a tempo, 175 BPM: 70 ticks a second).
    Pattern& p = w.begin();
    W::fx(p, 0, ECHO_CH, 0xF, 0x06);
    W::fx(p, 0, DRUMS, 0xF, 0xAF);
    for (int bar = 0; bar < 4; ++bar) {
      pad(p, bar, PROGRESSION[bar], bar == 0 ? 0x00 : 0x0E);
      if (bar == 0)
        for (int r = 2; r < 14; r += 2) {
          W::fx(p, r, PAD_A, 0xE, 0xA1);  // fade in, a step a row
          W::fx(p, r, PAD_B, 0xE, 0xA1);
        }
      if (bar >= 1) arpeggio(p, bar, PROGRESSION[bar], static_cast<std::uint8_t>(0x08 + 4 * bar));
      if (bar >= 2) hats(p, bar, 0x18);
    }
  }
  {  // 1: the groove starts: kick, bass, hats; a snare roll into the theme.
    Pattern& p = w.begin();
    for (int bar = 0; bar < 4; ++bar) {
      const int b = bar * ROWS_PER_BAR;
      for (int r = 0; r < 16; r += 4) W::put(p, b + r, DRUMS, KICK, DRUM_NOTE);
      if (bar == 3) {
        W::put(p, b + 12, DRUMS, SNARE, DRUM_NOTE, 0xE, 0x93);
        W::put(p, b + 14, DRUMS, SNARE, DRUM_NOTE, 0xE, 0x92);
      }
      hats(p, bar, 0x20);
      bass(p, bar, PROGRESSION[bar], 0x28);
      arpeggio(p, bar, PROGRESSION[bar], 0x16);
      pad(p, bar, PROGRESSION[bar], 0x10);
    }
  }
  {  // 2: theme A.
    Pattern& p = w.begin();
    full_groove(p, THEME_A, false);
  }
  {  // 3: theme B; the bass dives at the end.
    Pattern& p = w.begin();
    full_groove(p, THEME_B, true);
    W::put(p, 60, BASS_CH, BASS, n("G-2"), 0x2, 0x06);
    for (int r = 61; r < 64; ++r) W::fx(p, r, BASS_CH, 0x2, 0x0C);
  }
  {  // 4: breakdown. No drums but hats; long lead notes with vibrato over the pads; the first
     // half is played twice (pattern loop).
    Pattern& p = w.begin();
    const Chord chords[4] = {F, G, AM, AM};
    for (int bar = 0; bar < 4; ++bar) {
      pad(p, bar, chords[bar], 0x18);
      lead(p, bar, THEME_SLOW[bar], true);
      W::put(p, bar * 16, BASS_CH, BASS, n(chords[bar].bass), 0xC, 0x20);
      for (int r = 0; r < 16; r += 4)
        W::put(p, bar * 16 + r, HATS, CLOSED_HAT, DRUM_NOTE, 0xC, static_cast<std::uint8_t>(r == 0 ? 0x18 : 0x0C));
    }
    W::fx(p, 0, ECHO_CH, 0xE, 0x60);
    W::fx(p, 31, HATS, 0xE, 0x61);
  }
  {  // 5: build-up. Kick on every beat, snares getting denser, the lead rising; the last bar at
     // double speed, then a held breath (pattern delay) before the drop.
    Pattern& p = w.begin();
    for (int bar = 0; bar < 4; ++bar) {
      const int b = bar * ROWS_PER_BAR;
      for (int r = 0; r < 16; r += 4) W::put(p, b + r, DRUMS, KICK, DRUM_NOTE);
      const int snare_step = bar < 2 ? 8 : 4;
      for (int r = 4; r < 16; r += snare_step)
        W::put(p, b + r, DRUMS, SNARE, DRUM_NOTE, 0xE, bar == 3 ? 0x92 : (bar == 2 ? 0x93 : 0x00));
      hats(p, bar, 0x20);
      bass(p, bar, bar < 2 ? AM : G, 0x28);
      pad(p, bar, bar < 2 ? AM : G, 0x14);
    }
    W::put(p, 32, LEAD_CH, LEAD, n("A-2"), 0xC, 0x20);
    for (int r = 33; r < 64; ++r) W::fx(p, r, LEAD_CH, 0x1, 0x01);  // riser
    W::fx(p, 48, ECHO_CH, 0xF, 0x03);
    for (int ch : {BASS_CH, ARP_CH, PAD_A, PAD_B}) W::fx(p, 63, ch, 0xC, 0x00);
    W::fx(p, 63, ECHO_CH, 0xE, 0xE3);
  }
  {  // 6: the drop: theme A again, stabs instead of the arpeggio. Back to speed 6.
    Pattern& p = w.begin();
    full_groove(p, THEME_A, false);
    for (int bar = 0; bar < 4; ++bar) stabs(p, bar, PROGRESSION[bar]);
    W::fx(p, 0, ARP_CH, 0xF, 0x06);
  }
  {  // 7: theme B over stabs; after three bars it jumps on to the fill.
    Pattern& p = w.begin();
    full_groove(p, THEME_B, false);
    for (int bar = 0; bar < 3; ++bar) stabs(p, bar, PROGRESSION[bar]);
    W::fx(p, 47, ARP_CH, 0xB, 0x08);
  }
  {  // 8: two-bar fill: the bass climbs with slides, toms from the kick, then a break.
    Pattern& p = w.begin();
    for (int bar = 0; bar < 2; ++bar) {
      drums(p, bar, bar == 0, bar == 1);
      hats(p, bar, 0x24);
      pad(p, bar, bar == 0 ? F : G, 0x14);
    }
    for (int r = 0; r < 32; r += 4) {
      W::put(p, r, BASS_CH, BASS, n("E-1") + r / 4, 0x1, 0x04);
      for (int k = 1; k < 4; ++k) W::fx(p, r + k, BASS_CH, 0x1, 0x02);
    }
    W::put(p, 16, LEAD_CH, LEAD, n("D-3"), 0x4, 0x46);
    for (int r = 17; r < 32; ++r) W::fx(p, r, LEAD_CH, 0x4, 0x00);
    W::fx(p, 31, ECHO_CH, 0xD, 0x00);
  }
  {  // 9: theme A with everything.
    Pattern& p = w.begin();
    full_groove(p, THEME_A, true);
  }
  {  // 10: outro of the loop: theme B, the arpeggio fading, a fill back to the groove.
    Pattern& p = w.begin();
    full_groove(p, THEME_B, true);
    for (int r = 49; r < 64; ++r)
      if (p.at(r, ARP_CH).note < 0) W::fx(p, r, ARP_CH, 0xA, 0x01);
  }
  mix_down(m);
  for (std::uint8_t i = 0; i < m.patterns.size(); ++i) m.orders.push_back(i);
  m.restart = 1;
  return m;
}

std::vector<std::uint8_t> make_song() { return write_module(compose()); }

RegisterDataFile song_file({"notime.MOD", make_song});

}  // namespace
}  // namespace tool::song
