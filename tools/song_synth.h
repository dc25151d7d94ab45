// The instruments of the demo's song, synthesized as 8-bit signed samples. Only exactly rounded
// IEEE operations are used (no library transcendental functions), so the bytes are the same on
// every machine.
#pragma once

#include "tools/song_mod_writer.h"

namespace tool::song {

// Drums, played at C-3 (16574 Hz).
Sample make_kick();
Sample make_snare();
Sample make_closed_hat();
Sample make_open_hat();
// Pitched, looped instruments. Cycle lengths: bass 128 samples (A-1 ~ 55 Hz), lead and arp 32
// (C-3 ~ 518 Hz), pad 64 (C-3 ~ 259 Hz).
Sample make_bass();
Sample make_lead();
Sample make_arp();
Sample make_pad();

}  // namespace tool::song
