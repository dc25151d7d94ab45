// The machine keeps the earliest device event between port accesses (and answers a repeated read
// of the input status from the last one while it holds). A program that polls the
// input status (an access after which the machine does not ask the devices again) must see
// every event at the same instant as the same program polling a port after which it always
// asks: timer interrupts with the timer reprogrammed mid-run, key bytes put in through the
// keyboard, the sound card's full buffers with a voice started, and the scan-outs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/gf1.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

std::vector<std::string>* event_log = nullptr;

void log_event(const char* what) {
  event_log->push_back(std::string(what) + " " + std::to_string(pc::Machine::current()->now()));
}

void timer_handler() {
  log_event("irq0");
  pc::outb(0x20, 0x20);
}

void keyboard_handler() {
  log_event("irq1");
  (void)pc::inb(0x60);
  pc::outb(0x20, 0x20);
}

class LoggingHost : public pc::HostSink {
 public:
  void scanout(const pc::Frame&) override { log_event("scanout"); }
  bool wants_pixels() const override { return false; }
  void audio_output(std::span<const std::int16_t> stereo, int) override {
    log_event("audio");
    samples.insert(samples.end(), stereo.begin(), stereo.end());
  }
  std::vector<std::int16_t> samples;
};

void card_reg8(std::uint8_t reg, std::uint8_t v) {
  pc::outb(0x323, reg);
  pc::outb(0x325, v);
}
void card_reg16(std::uint8_t reg, std::uint16_t v) {
  pc::outb(0x323, reg);
  pc::outw(0x324, v);
}

// The scripted program; `poll_port` is what it polls between its steps.
std::vector<std::string> run(std::uint16_t poll_port, std::vector<std::int16_t>& samples) {
  std::vector<std::string> log;
  event_log = &log;
  LoggingHost host;
  pc::Machine m;
  m.make_current();
  m.set_host(&host);
  m.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
  pc::set_vector(8, timer_handler);
  pc::set_vector(9, keyboard_handler);
  auto poll = [poll_port](int n) {
    for (int i = 0; i < n; ++i) (void)pc::inb(poll_port);
  };
  card_reg8(0x4C, 0);
  card_reg8(0x4C, 7);
  for (int i = 0; i < 64; ++i) {  // a little square wave at the card's first bytes
    card_reg16(0x43, static_cast<std::uint16_t>(i));
    card_reg8(0x44, 0);
    pc::outb(0x327, static_cast<std::uint8_t>(i & 8 ? 90 : -90));
  }
  poll(3000);
  pc::outb(0x43, 0x34);  // the timer at about 2.2 kHz, mid-run
  pc::outb(0x40, 0x10);
  pc::outb(0x40, 0x02);
  poll(4000);
  m.keyboard().key_event(0x1E, true, false);
  m.keyboard().key_event(0x4D, true, true);
  poll(9000);
  pc::outb(0x322, 0);  // voice 0 loops the wave
  card_reg16(0x09, 0xF000);
  card_reg16(0x01, 700);
  card_reg16(0x02, 0);
  card_reg16(0x03, 0);
  card_reg16(0x04, 0);
  card_reg16(0x05, 64 << 9);
  card_reg8(0x00, 0x08);
  poll(500000);
  pc::outb(0x43, 0x34);  // and slower again
  pc::outb(0x40, 0x00);
  pc::outb(0x40, 0x20);
  poll(30000);
  m.set_host(nullptr);
  event_log = nullptr;
  samples = host.samples;
  return log;
}

TEST(EventOrder, PollingTheInputStatusSeesEveryEventOnTime) {
  std::vector<std::int16_t> kept_samples, asked_samples;
  const auto kept = run(0x3DA, kept_samples);   // the machine keeps its earliest event
  const auto asked = run(0x61, asked_samples);  // it asks every device after each access
  EXPECT_EQ(kept, asked);
  EXPECT_EQ(kept_samples, asked_samples);
  int irq0 = 0, irq1 = 0, audio = 0, scanouts = 0;
  for (const auto& e : kept) {
    irq0 += e.rfind("irq0", 0) == 0;
    irq1 += e.rfind("irq1", 0) == 0;
    audio += e.rfind("audio", 0) == 0;
    scanouts += e.rfind("scanout", 0) == 0;
  }
  EXPECT_GT(irq0, 100);
  EXPECT_EQ(irq1, 3);  // two keys, one with the 0xE0 prefix
  EXPECT_GT(audio, 10);
  EXPECT_GT(scanouts, 5);
}

}  // namespace
