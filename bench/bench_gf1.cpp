// The emulated card's own cost: its mixing loop (plain and eight frames at a time), a second of
// output from voices playing steadily, and a burst of register writes such as the driver makes
// each tick (the per-access path: bus, card, clock).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pc/gf1.h"
#include "pc/gf1_mix.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

constexpr std::uint16_t BASE = 0x220;

void reg8(std::uint8_t reg, std::uint8_t v) {
  pc::outb(BASE + 0x103, reg);
  pc::outb(BASE + 0x105, v);
}
void reg16(std::uint8_t reg, std::uint16_t v) {
  pc::outb(BASE + 0x103, reg);
  pc::outw(BASE + 0x104, v);
}
void address(std::uint8_t reg, std::uint32_t a) {
  reg16(reg, static_cast<std::uint16_t>(a >> 7));
  reg16(static_cast<std::uint8_t>(reg + 1), static_cast<std::uint16_t>(a << 9));
}

std::vector<std::uint8_t> noise_memory() {
  std::vector<std::uint8_t> mem(pc::Gf1::DRAM_MAX_BYTES + 1);
  std::uint32_t x = 1;
  for (auto& b : mem) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  mem.back() = mem[0];
  return mem;
}

// Arg 0: the plain loop, 1: eight frames at a time. 2048 frames a run, below one byte a step.
void BM_MixRun(benchmark::State& state) {
  const auto mem = noise_memory();
  std::vector<std::int32_t> mix(2 * 2048);
  std::uint32_t pos = 0;
  for (auto _ : state) {
    pos = state.range(0) ? pc::gf1_mix::mix_run<true>(mix.data(), 2048, pos, 300, 40000, 20000, mem.data())
                         : pc::gf1_mix::mix_run_reference<true>(mix.data(), 2048, pos, 300, 40000, 20000, mem.data());
    pos &= (1u << 29) - 1;
    benchmark::DoNotOptimize(mix.data());
  }
  state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_MixRun)->Arg(0)->Arg(1);

// An audio-only host: the scan-outs go undrawn, the samples are dropped.
class QuietHost : public pc::HostSink {
 public:
  bool wants_pixels() const override { return false; }
};

struct Card {
  Card() {
    machine.make_current();
    machine.set_host(&host);
    card = &machine.install_card<pc::Gf1>(BASE, std::uint32_t{1024});
    reg8(0x4C, 0);
    reg8(0x4C, 7);
    for (int i = 0; i < 4096; ++i) {
      reg16(0x43, static_cast<std::uint16_t>(i));
      reg8(0x44, 0);
      pc::outb(BASE + 0x107, static_cast<std::uint8_t>(i * 37));
    }
  }
  ~Card() { machine.set_host(nullptr); }
  QuietHost host;
  pc::Machine machine;
  pc::Gf1* card;
};

// Arg: voices looping at full volume. Items: output frames.
void BM_SteadyVoices(benchmark::State& state) {
  Card c;
  for (int v = 0; v < 14; ++v) {
    pc::outb(BASE + 0x102, static_cast<std::uint8_t>(v));
    reg8(0x00, 3);
    reg8(0x0D, 3);
    if (v >= state.range(0)) continue;
    reg16(0x09, 0xF000);
    reg8(0x0C, static_cast<std::uint8_t>(v));
    reg16(0x01, static_cast<std::uint16_t>(300 + 97 * v));
    address(0x02, 0);
    address(0x04, 4000);
    address(0x0A, static_cast<std::uint32_t>(v * 100));
    reg8(0x00, 8);
  }
  for (auto _ : state) {
    c.machine.advance(pc::PS_PER_SECOND / 10);
    c.card->flush();
  }
  state.SetItemsProcessed(state.iterations() * 4410);
}
BENCHMARK(BM_SteadyVoices)->Arg(1)->Arg(4)->Arg(8)->Arg(14);

// A tick's worth of driver writes for eight voices (select, frequency, volume, pan, control).
// Items: port accesses.
void BM_RegisterBurst(benchmark::State& state) {
  Card c;
  std::uint16_t fc = 400;
  for (auto _ : state) {
    for (int v = 0; v < 8; ++v) {
      pc::outb(BASE + 0x102, static_cast<std::uint8_t>(v));
      reg16(0x01, fc);
      reg16(0x09, 0xE000);
      reg8(0x0C, 7);
      reg8(0x00, 8);
    }
    fc = static_cast<std::uint16_t>(fc + 1);
  }
  state.SetItemsProcessed(state.iterations() * 8 * 9);
}
BENCHMARK(BM_RegisterBurst);

}  // namespace

BENCHMARK_MAIN();
