// Conventional memory through DOS, the DPMI calls under it, and the linear address space.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/vesa.h"
#include "pc/dos_memory.h"
#include "pc/machine.h"
#include "pc/vbe.h"

namespace {

// Paragraphs of the block a real-mode pointer segment:0 names, from its control block.
std::uint32_t block_paragraphs(std::uint32_t block) {
  const std::uint8_t* mcb = pc::low_memory() + (block >> 16) * 16 - 16;
  return mcb[3] | (mcb[4] << 8);
}

constexpr std::uint16_t WHOLE_ARENA = pc::DOS_ARENA_END_SEGMENT - pc::DOS_ARENA_FIRST_SEGMENT - 1;

TEST(FarToLinear, SegmentTimesSixteenPlusOffsetOverTheFull20Bits) {
  struct Case {
    std::uint32_t pointer, linear;
  };
  for (const Case c : {Case{0xC0001234, 0xC1234}, Case{0x00000000, 0}, Case{0x12340005, 0x12345},
                       Case{0xFFFFFFFF, 0x10FFEF}, Case{0x0000FFFF, 0xFFFF}})
    EXPECT_EQ(far_to_linear(c.pointer), c.linear) << std::hex << c.pointer;
}

TEST(LowMemory, AsksForSizeOver16PlusOneParagraphs) {
  pc::Machine m;
  m.make_current();
  struct Case {
    std::uint32_t size, paragraphs;
  };
  for (const Case c : {Case{512, 33}, Case{0, 1}, Case{15, 1}, Case{16, 2}, Case{256, 0x11}, Case{1000, 63}}) {
    const std::uint32_t block = low_mem_alloc(c.size);
    ASSERT_NE(block, 0u) << c.size;
    EXPECT_EQ(block & 0xFFFF, 0u);
    EXPECT_EQ(rm_regs().ebx, c.paragraphs) << c.size;
    EXPECT_EQ(block_paragraphs(block), c.paragraphs) << c.size;
    low_mem_free(block);
  }
  EXPECT_EQ(pc::dos_largest_free_block(m.memory()), WHOLE_ARENA);
}

TEST(LowMemory, BlocksAreDistinctAndFreedBlocksMergeBack) {
  pc::Machine m;
  m.make_current();
  const std::uint32_t a = low_mem_alloc(1000), b = low_mem_alloc(5000), c = low_mem_alloc(100);
  ASSERT_TRUE(a && b && c);
  // Each block lies behind the previous one and its control block.
  EXPECT_EQ(b >> 16, (a >> 16) + block_paragraphs(a) + 1);
  EXPECT_EQ(c >> 16, (b >> 16) + block_paragraphs(b) + 1);
  // A block's memory is the program's: filling it leaves the chain intact.
  std::memset(linear_to_pointer(far_to_linear(b)), 0xAB, 5000 / 16 * 16 + 16);
  low_mem_free(b);
  // The freed middle block is found again first (first fit).
  const std::uint32_t again = low_mem_alloc(4000);
  EXPECT_EQ(again, b);
  low_mem_free(again);
  low_mem_free(a);
  low_mem_free(c);
  EXPECT_EQ(pc::dos_largest_free_block(m.memory()), WHOLE_ARENA);
}

TEST(LowMemory, FailureReportsCarryAndTheLargestFreeBlock) {
  pc::Machine m;
  m.make_current();
  const std::uint32_t first = low_mem_alloc(0x10000);  // 4097 paragraphs
  ASSERT_NE(first, 0u);
  const std::uint32_t left = WHOLE_ARENA - 4097 - 1;
  EXPECT_EQ(low_mem_alloc(left * 16 + 16), 0u);  // one paragraph too many
  EXPECT_TRUE(rm_regs().carry());
  EXPECT_EQ(rm_regs().eax & 0xFFFF, pc::DOS_ERROR_NO_MEMORY);
  EXPECT_EQ(rm_regs().ebx & 0xFFFF, left);
  // Exactly the rest fits.
  const std::uint32_t rest = low_mem_alloc(left * 16 - 1);
  EXPECT_NE(rest, 0u);
  EXPECT_FALSE(rm_regs().carry());
  EXPECT_EQ(low_mem_alloc(0), 0u);
  EXPECT_EQ(rm_regs().ebx & 0xFFFF, 0u);
}

TEST(LowMemory, SizesBeyondSixteenBitsOfParagraphsFailWithoutAskingDos) {
  pc::Machine m;
  m.make_current();
  rm_regs().eax = 0x1234;
  // 0x100000 bytes would be 0x10001 paragraphs: BX would wrap to a one-paragraph request.
  EXPECT_EQ(low_mem_alloc(0x100000), 0u);
  EXPECT_EQ(low_mem_alloc(0xFFFFFFFF), 0u);
  EXPECT_EQ(rm_regs().eax, 0x1234u);  // no call was made
  EXPECT_EQ(pc::dos_largest_free_block(m.memory()), WHOLE_ARENA);
}

TEST(LowMemory, FreeingWhatIsNoBlockFailsWithError9) {
  pc::Machine m;
  m.make_current();
  const std::uint32_t a = low_mem_alloc(100);
  pc::Registers r;
  for (const std::uint16_t segment : {std::uint16_t((a >> 16) + 1), std::uint16_t{0x0500}, std::uint16_t{0xB800}}) {
    r.eax = 0x4900;
    r.es = segment;
    pc::int86(0x21, r);
    EXPECT_TRUE(r.carry()) << std::hex << segment;
    EXPECT_EQ(r.eax & 0xFFFF, pc::DOS_ERROR_BAD_BLOCK);
  }
  EXPECT_EQ(block_paragraphs(a), 7u);  // untouched
}

TEST(LowMemory, ADamagedChainIsReportedNotWalkedThrough) {
  pc::Machine m;
  m.make_current();
  const std::uint32_t a = low_mem_alloc(100);
  m.memory()[(a >> 16) * 16 - 16] = 0;  // the program overwrote its block's control block
  pc::Registers r;
  r.eax = 0x4800;
  r.ebx = 10;
  pc::int86(0x21, r);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.eax & 0xFFFF, pc::DOS_ERROR_ARENA_TRASHED);
}

TEST(Dpmi, RealModeInterruptRunsTheRecordAndReturnsItsResults) {
  pc::Machine m;
  m.make_current();
  pc::Registers& r = rm_regs();
  EXPECT_EQ(&r, reinterpret_cast<pc::Registers*>(m.memory() + RM_REGS_ADDRESS));
  r.eax = 0x0F00;  // video BIOS: current mode
  EXPECT_EQ(real_mode_interrupt(0x10), 0);
  EXPECT_EQ(r.eax & 0xFF, 0x03u);
  EXPECT_EQ((r.eax >> 8) & 0xFF, 80u);
  EXPECT_EQ(r.ss, 0);
  EXPECT_EQ(r.sp, 0);

  // The record must lie in mapped memory, and no stack words can be copied.
  pc::Registers call;
  call.eax = 0x0300;
  call.ebx = 0x10;
  call.edi = 0x90000000;
  pc::int86(0x31, call);
  EXPECT_TRUE(call.carry());
  EXPECT_EQ(call.eax & 0xFFFF, pc::DPMI_INVALID_VALUE);
  call = {};
  call.eax = 0x0300;
  call.ebx = 0x10;
  call.ecx = 2;
  call.edi = RM_REGS_ADDRESS;
  pc::int86(0x31, call);
  EXPECT_TRUE(call.carry());
  call = {};
  call.eax = 0x0400;  // a function this host lacks
  pc::int86(0x31, call);
  EXPECT_TRUE(call.carry());
  EXPECT_EQ(call.eax & 0xFFFF, pc::DPMI_UNSUPPORTED);
}

TEST(Dpmi, RecordKeepsTheFieldsACallDoesNotSet) {
  pc::Machine m;
  m.make_current();
  const std::uint32_t block = low_mem_alloc(64);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(rm_regs().es, 0);  // alloc sets only EAX and EBX
  low_mem_free(block);
  EXPECT_EQ(rm_regs().es, block >> 16);
  EXPECT_EQ(rm_regs().ebx, 5u);  // kept from the allocation
}

TEST(Dpmi, MapsTheVideoMemoryOnlyWhileAMappingCoversIt) {
  pc::Machine m;
  m.make_current();
  EXPECT_EQ(linear_to_pointer(pc::VBE_LFB_PHYSICAL), nullptr);
  const std::uint32_t lfb = map_physical(pc::VBE_LFB_PHYSICAL, 0x200000);
  ASSERT_EQ(lfb, pc::VBE_LFB_PHYSICAL);
  std::uint8_t* p = linear_to_pointer(lfb + 0x1FFFFF);
  ASSERT_NE(p, nullptr);
  *p = 0x5A;
  EXPECT_EQ(m.vga().vbe().video_memory()[0x1FFFFF], 0x5A);
  EXPECT_EQ(linear_to_pointer(lfb + 0x200000), nullptr);  // past the mapping
  EXPECT_EQ(pc::linear_memory(lfb + 0x1FFFFF, 2), nullptr);
  unmap_physical(lfb);
  EXPECT_EQ(linear_to_pointer(lfb), nullptr);

  // Physical memory with nothing behind it, a zero size and a range running past the card fail.
  EXPECT_EQ(map_physical(0x80000000), 0u);
  EXPECT_EQ(map_physical(pc::VBE_LFB_PHYSICAL, 0), 0u);
  EXPECT_EQ(map_physical(pc::VBE_LFB_PHYSICAL + 0x300000, 0x200000), 0u);
  // Conventional memory is in the address space at its own addresses.
  EXPECT_EQ(map_physical(0xA0000, 0x10000), 0xA0000u);
  // Releasing what was never mapped fails.
  pc::Registers r;
  r.eax = 0x0801;
  r.ebx = 0x9000;
  pc::int86(0x31, r);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.eax & 0xFFFF, pc::DPMI_INVALID_LINEAR_ADDRESS);
}

}  // namespace
