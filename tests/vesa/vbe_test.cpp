// The VESA BIOS Extension: the BIOS's records and functions, and the engine's calls on top.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/vesa.h"
#include "pc/dos_memory.h"
#include "pc/machine.h"
#include "pc/vbe.h"

namespace {

// Reads the low byte first, one byte at a time, so a field at an odd offset needs no alignment.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened before the shift; as a plain 16-bit value it would be promoted to int,
// and a half of 0x8000 or more would not fit after shifting.
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | (std::uint32_t{get16(p + 2)} << 16); }

struct VbeTest : testing::Test {
  pc::Machine machine;
  VbeTest() { machine.make_current(); }
  // Turns a real-mode far pointer, as low_mem_alloc returns it, into one the test can read
  // through.
  std::uint8_t* block(std::uint32_t pointer) { return linear_to_pointer(far_to_linear(pointer)); }
  // This is the largest free block, not the total. Tests compare it before and after a call to see
  // that the call released its memory.
  std::uint16_t free_paragraphs() { return pc::dos_largest_free_block(machine.memory()); }
  // Follows the far pointer stored in the block, so it works wherever the list lies. Only the
  // 0xFFFF at the end stops the loop: the block must have been filled by a successful
  // vbe_get_info.
  std::vector<std::uint16_t> mode_list(const std::uint8_t* info) {
    std::vector<std::uint16_t> modes;
    const std::uint8_t* at = linear_to_pointer(far_to_linear(get32(info + VBE_INFO_MODE_LIST)));
    for (; get16(at) != 0xFFFF; at += 2) modes.push_back(get16(at));
    return modes;
  }
};

TEST_F(VbeTest, InformationBlockListsEveryModeInOrder) {
  const std::uint32_t buffer = low_mem_alloc(512);
  std::uint8_t* info = block(buffer);
  std::memset(info, 0xEE, 528);
  ASSERT_EQ(vbe_get_info(buffer), VBE_OK);
  EXPECT_EQ(std::memcmp(info, "VESA", 4), 0);
  EXPECT_EQ(get16(info + 4), 0x0200);
  EXPECT_EQ(get16(info + 18), 64);  // 4 MB in 64 KB units
  std::vector<std::uint16_t> expected;
  for (const pc::VbeMode& m : pc::vbe_modes()) expected.push_back(m.number);
  // The order is part of the check, because vbe_find_mode takes the first mode that fits.
  EXPECT_EQ(mode_list(info), expected);
  EXPECT_STREQ(reinterpret_cast<const char*>(linear_to_pointer(far_to_linear(get32(info + 6)))), "Retrace virtual VGA");
  EXPECT_EQ(info[256], 0xEE);  // a caller that did not sign "VBE2" gets 256 bytes
  EXPECT_EQ(far_to_linear(get32(info + VBE_INFO_MODE_LIST)) >> 16, 0xCu);  // the list in the video ROM

  // Signed "VBE2": the whole 512 bytes, with the list and the strings inside the caller's block.
  std::memcpy(info, "VBE2", 4);
  // The signature is an input to this call. The first call had left "VESA" in its place, so it was
  // written again just before.
  ASSERT_EQ(vbe_get_info(buffer), VBE_OK);
  const std::uint32_t list = far_to_linear(get32(info + VBE_INFO_MODE_LIST));
  EXPECT_EQ(list, far_to_linear(buffer) + 34);
  EXPECT_EQ(mode_list(info), expected);
  EXPECT_EQ(far_to_linear(get32(info + 6)), far_to_linear(buffer) + 256);
}

TEST_F(VbeTest, ModeInformationOfEveryMode) {
  const std::uint32_t buffer = low_mem_alloc(256);
  const std::uint8_t* m = block(buffer);
  for (const pc::VbeMode& mode : pc::vbe_modes()) {
    SCOPED_TRACE(mode.number);
    ASSERT_EQ(vbe_get_mode_info(mode.number, buffer), VBE_OK);
    EXPECT_EQ(get16(m + VBE_MODE_WIDTH), mode.width);
    EXPECT_EQ(get16(m + VBE_MODE_HEIGHT), mode.height);
    EXPECT_EQ(m[VBE_MODE_BITS_PER_PIXEL], mode.bits_per_pixel);
    // Bits are rounded up to whole bytes: 15 gives (15 + 7) / 8 = 2, so a 640-pixel line takes
    // 1280 bytes.
    EXPECT_EQ(get16(m + VBE_MODE_BYTES_PER_LINE), mode.width * ((mode.bits_per_pixel + 7) / 8));
    EXPECT_EQ((m[VBE_MODE_ATTRIBUTES] & 0x80) != 0, mode.linear);
    EXPECT_EQ(m[VBE_MODE_ATTRIBUTES] & 0x01, 1);  // supported
    EXPECT_EQ(get32(m + VBE_MODE_PHYSICAL_BASE), mode.linear ? pc::VBE_LFB_PHYSICAL : 0u);
    EXPECT_EQ(get16(m + 4), 64);      // granularity, KB
    EXPECT_EQ(get16(m + 8), 0xA000);  // window A segment
    // Every image page fits in the video memory.
    EXPECT_LE((m[VBE_MODE_IMAGE_PAGES] + 1u) * mode.frame_bytes(), pc::VBE_VIDEO_MEMORY_BYTES);
    // The field holds the number of pages less one, and one page more must not fit. At 640x480x32
    // a frame is 1228800 bytes: three fit in 4 MB and four do not, so the field is 2.
    EXPECT_GT((m[VBE_MODE_IMAGE_PAGES] + 2u) * mode.frame_bytes(), pc::VBE_VIDEO_MEMORY_BYTES);
  }
  // 4F in the low byte says the function exists, 01 in the high byte that it failed: the number is
  // not a mode of this BIOS.
  EXPECT_EQ(vbe_get_mode_info(0x155, buffer), 0x014Fu);
  // The 16-bit colour layout: red 5 at 11, green 6 at 5, blue 5 at 0.
  ASSERT_EQ(vbe_get_mode_info(0x111, buffer), VBE_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(m + 31, m + 37), (std::vector<std::uint8_t>{5, 11, 6, 5, 5, 0}));
}

TEST_F(VbeTest, FindModeTakesTheFirstFitWithOrWithoutALinearFrameBuffer) {
  const std::uint16_t before = free_paragraphs();
  struct Case {
    std::uint32_t w, h, bpp, linear, mode;
  };
  // Asking with and without a linear frame buffer gives different numbers for the same size and
  // depth. The last three have no match, in size, in depth and with the sides swapped, and return
  // 0.
  for (const Case c : {Case{320, 200, 8, 1, 0x160}, Case{320, 200, 8, 0, 0x150}, Case{640, 480, 32, 1, 0x174},
                       Case{640, 480, 32, 0, 0x152}, Case{640, 480, 15, 0, 0x110}, Case{320, 200, 24, 1, 0x163},
                       Case{800, 600, 16, 1, 0}, Case{640, 480, 12, 0, 0}, Case{480, 640, 8, 0, 0}}) {
    EXPECT_EQ(vbe_find_mode(c.w, c.h, c.bpp, c.linear), c.mode) << c.w << "x" << c.h << "x" << c.bpp << " " << c.linear;
    EXPECT_EQ(free_paragraphs(), before);  // both blocks released
  }
}

TEST_F(VbeTest, FindModeSkipsModesOfTheOtherKind) {
  pc::Vbe& vbe = machine.vga().vbe();
  // A linear-frame-buffer mode is skipped when none is wanted, though it could also run banked.
  vbe.set_listed_modes({0x162, 0x10E});
  EXPECT_EQ(vbe_find_mode(320, 200, 16, 0), 0x10Eu);
  // A banked-only mode of the right size and depth is skipped when one is wanted.
  vbe.set_listed_modes({0x10E, 0x162});
  EXPECT_EQ(vbe_find_mode(320, 200, 16, 1), 0x162u);
  vbe.set_listed_modes({0x10E, 0x111});
  // Neither qualifies: 0x10E has the right size but no linear frame buffer, and 0x111 is a 640x480
  // mode.
  EXPECT_EQ(vbe_find_mode(320, 200, 16, 1), 0u);
  // A listed number the BIOS has no information for is passed over.
  vbe.set_listed_modes({0x199, 0x162});
  EXPECT_EQ(vbe_find_mode(320, 200, 16, 1), 0x162u);
}

TEST_F(VbeTest, FindModeOnAnEmptyListAsksForNoModeInformation) {
  pc::Vbe& vbe = machine.vga().vbe();
  vbe.set_listed_modes({});
  EXPECT_EQ(vbe_find_mode(320, 200, 8, 0), 0u);
  // The count shows that the end mark is tested before the first mode is asked about, not after.
  EXPECT_EQ(vbe.mode_info_calls(), 0u);
  EXPECT_EQ(vbe_open_lfb(320, 200, 8), 0u);
}

TEST_F(VbeTest, FindModeFailsWithoutVbeOrConventionalMemory) {
  const std::uint16_t before = free_paragraphs();
  machine.vga().vbe().set_present(false);
  const std::uint32_t buffer = low_mem_alloc(512);
  // Without the extension the low byte is not 4F, the mark of a supported function, so only that
  // byte is checked.
  EXPECT_NE(vbe_get_info(buffer) & 0xFF, 0x4Fu);
  low_mem_free(buffer);
  EXPECT_EQ(vbe_find_mode(320, 200, 8, 0), 0u);
  EXPECT_EQ(free_paragraphs(), before);
  machine.vga().vbe().set_present(true);

  // Room for the first block only (0x21 paragraphs and a few): it is released again.
  const std::uint32_t hog = low_mem_alloc((before - 0x21 - 6 - 1) * 16);
  ASSERT_NE(hog, 0u);
  const std::uint16_t left = free_paragraphs();
  ASSERT_GE(left, 0x21);
  // The upper bound matters as much as the lower: with 0x21 + 1 + 0x11 = 51 paragraphs or more
  // both blocks could fit, and the failure under test would not happen.
  ASSERT_LT(left, 0x21 + 1 + 0x11);
  EXPECT_EQ(vbe_find_mode(320, 200, 8, 0), 0u);
  EXPECT_EQ(free_paragraphs(), left);
  EXPECT_EQ(vbe_open_lfb(320, 200, 8), 0u);
  EXPECT_EQ(free_paragraphs(), left);
}

TEST_F(VbeTest, OpenLfbSetsTheModeAndMapsEveryImagePage) {
  const std::uint16_t before = free_paragraphs();
  const std::uint32_t lfb = vbe_open_lfb(640, 480, 32);
  ASSERT_EQ(lfb, pc::VBE_LFB_PHYSICAL);
  EXPECT_EQ(free_paragraphs(), before);
  const pc::Vbe& vbe = machine.vga().vbe();
  ASSERT_TRUE(vbe.active());
  EXPECT_EQ(vbe.mode()->number, 0x174);
  EXPECT_TRUE(vbe.linear_enabled());
  EXPECT_EQ(vbe_bytes_per_line(), 2560u);
  // 1228800 bytes a frame, more than the fixed megabyte: all of it (and the further pages) is mapped.
  EXPECT_NE(pc::linear_memory(lfb, 3 * 1228800), nullptr);
  // The mapping ends exactly after the third image page: 3 * 1228800 = 3686400 bytes can be
  // reached, one more cannot.
  EXPECT_EQ(pc::linear_memory(lfb, 3 * 1228800 + 1), nullptr);
  EXPECT_EQ(vbe_open_lfb(800, 600, 16), 0u);
}

TEST_F(VbeTest, SetModeWindowAndDisplayStartResults) {
  struct Step {
    const char* what;
    std::uint32_t (*call)();
    std::uint32_t ax;
  };
  const Step steps[] = {
      {"window in text mode", [] { return vbe_set_window(0, 1); }, 0x034F},
      {"display start in text mode", [] { return vbe_set_display_start(0, 1, 0); }, 0x034F},
      {"banked-only mode with the linear bit", [] { return vbe_set_mode(0x111, 1); }, 0x014F},
      {"unknown mode", [] { return vbe_set_mode(0x155, 0); }, 0x014F},
      {"banked 640x480x16", [] { return vbe_set_mode(0x111, 0); }, 0x004F},
      {"bank 9", [] { return vbe_set_window(0, 9); }, 0x004F},
      {"window B", [] { return vbe_set_window(1, 0); }, 0x014F},
      {"bank past the memory", [] { return vbe_set_window(0, 64); }, 0x014F},
      {"display start line 480", [] { return vbe_set_display_start(0, 480, 0); }, 0x004F},
      {"display start at retrace", [] { return vbe_set_display_start(8, 480, 0x80); }, 0x004F},
      {"display start past the memory", [] { return vbe_set_display_start(0, 6 * 480, 0); }, 0x014F},
      {"unknown display start subfunction", [] { return vbe_set_display_start(0, 0, 5); }, 0x014F},
      {"standard mode 13h", [] { return vbe_set_mode(0x13, 0); }, 0x004F},
  };
  // Only the low 16 bits are the BIOS's AX, so the rest of the returned value is masked off.
  for (const Step& s : steps) EXPECT_EQ(s.call() & 0xFFFF, s.ax) << s.what;
  EXPECT_EQ(machine.vga().mode(), 0x13);
  EXPECT_FALSE(machine.vga().vbe().active());
}

TEST_F(VbeTest, GetFunctionsReportWhatWasSet) {
  ASSERT_EQ(vbe_set_mode(0x162, 1), VBE_OK);
  // A reference to the registers the calls themselves use, so each answer has to be read before
  // the next call replaces it.
  pc::Registers& r = rm_regs();
  r.eax = 0x4F03;
  real_mode_interrupt(0x10);
  // Mode 0x162 with bit 14, 0x4000, set for the linear frame buffer.
  EXPECT_EQ(r.ebx & 0xFFFF, 0x4162u);
  ASSERT_EQ(vbe_set_window(0, 3), VBE_OK);
  ASSERT_EQ(vbe_set_window(0x100, 0), VBE_OK);  // BH = 1: get
  EXPECT_EQ(r.edx & 0xFFFF, 3u);
  ASSERT_EQ(vbe_set_display_start(16, 200, 0), VBE_OK);
  ASSERT_EQ(vbe_set_display_start(0, 0, 1), VBE_OK);
  EXPECT_EQ(r.ecx & 0xFFFF, 16u);
  EXPECT_EQ(r.edx & 0xFFFF, 200u);
  // The start is kept in bytes: 200 lines of 320 * 2 = 640, plus 16 pixels of two bytes each, is
  // 128032.
  EXPECT_EQ(machine.vga().vbe().display_start(), 200u * 640 + 32);
}

}  // namespace
