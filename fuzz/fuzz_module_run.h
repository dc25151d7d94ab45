// The module targets' common body: any bytes as a module (in a buffer of exactly their size),
// loaded into an emulated UltraSound and played for `ticks` ticks, the card mixing what the
// player starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/gf1.h"
#include "pc/machine.h"

namespace fuzz {

inline void run_module(const std::uint8_t* data, std::size_t size, int ticks) {
  static pc::Machine machine;
  static pc::Gf1& card = machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
  machine.make_current();
  music_on = gus_init(0x220);
  if (music_on != 1) return;
  player_reset();
  std::vector<std::uint8_t> module(data, data + size);
  if (pt_takemod(module.data(), module.size())) {
    for (int tick = 0; tick < ticks; ++tick) {
      player_tick();
      gus_voice_update();
      if (tick % 50 == 49) card.flush();
    }
  }
  gus_reset();
  card.flush();
}

}  // namespace fuzz
