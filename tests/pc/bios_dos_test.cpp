// The BIOS and DOS services (pc/bios.h, pc/dos.h) through their software interrupts.
#include <gtest/gtest.h>

#include "pc/machine.h"

namespace {

using pc::Machine;

TEST(Bios, ClockReadsInBcdAndDosTimeFollowsTheTickCount) {
  pc::MachineConfig config;
  config.rtc_start_seconds = 13 * 3600 + 45 * 60 + 59;
  Machine m(config);
  m.make_current();
  pc::Registers r;
  r.eax = 0x0200;
  pc::int86(0x1A, r);
  // BCD holds one decimal digit per nibble, so hour 13 comes back in CH as 0x13, not 0x0D.
  EXPECT_EQ((r.ecx >> 8) & 0xFF, 0x13u);
  EXPECT_EQ(r.ecx & 0xFF, 0x45u);
  EXPECT_EQ((r.edx >> 8) & 0xFF, 0x59u);
  pc::Registers set;
  set.eax = 0x2D00;
  set.ecx = (7 << 8) | 30;
  set.edx = (15 << 8) | 0;
  pc::int86(0x21, set);
  pc::Registers get;
  get.eax = 0x2C00;
  pc::int86(0x21, get);
  EXPECT_EQ((get.ecx >> 8) & 0xFF, 7u);
  EXPECT_EQ(get.ecx & 0xFF, 30u);
  // 7:30:15 is about 491848.9 ticks at 18.2065 Hz; a time kept in whole ticks must round up here,
  // as 491848 would read back as second 14.
  EXPECT_EQ((get.edx >> 8) & 0xFF, 15u);
}

}  // namespace
