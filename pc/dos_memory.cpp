#include "pc/dos_memory.h"

#include <cstring>

#include "pc/little_endian.h"

namespace pc {

namespace {

// One memory control block, read from and written back to memory.
struct ControlBlock {
  std::uint16_t segment;  // where the control block is; the block itself starts one paragraph later
  std::uint8_t signature;
  std::uint16_t owner;
  std::uint16_t size;  // paragraphs
  bool last() const { return signature == 'Z'; }
  bool free() const { return owner == 0; }
  std::uint32_t next_segment() const { return std::uint32_t{segment} + size + 1; }
};

std::uint8_t* at(std::uint8_t* memory, std::uint32_t segment) { return memory + segment * 16; }

ControlBlock read_block(std::uint8_t* memory, std::uint16_t segment) {
  const std::uint8_t* p = at(memory, segment);
  return ControlBlock{segment, p[0], get_le16(p + 1), get_le16(p + 3)};
}

void write_block(std::uint8_t* memory, const ControlBlock& b) {
  std::uint8_t* p = at(memory, b.segment);
  p[0] = b.signature;
  put_le16(p + 1, b.owner);
  put_le16(p + 3, b.size);
}

// A control block is sound when its signature is M or Z and its block ends inside the arena, the
// last one exactly at its end.
bool sound(const ControlBlock& b) {
  if (b.signature != 'M' && b.signature != 'Z') return false;
  if (b.last()) return b.next_segment() == DOS_ARENA_END_SEGMENT;
  return b.next_segment() < DOS_ARENA_END_SEGMENT;
}

// Joins the free blocks that follow the free block `b` into it. False when the chain is damaged.
bool merge_following(std::uint8_t* memory, ControlBlock& b) {
  while (b.free() && !b.last()) {
    const ControlBlock next = read_block(memory, static_cast<std::uint16_t>(b.next_segment()));
    if (!sound(next)) return false;
    if (!next.free()) break;
    b.size = static_cast<std::uint16_t>(b.size + next.size + 1);
    b.signature = next.signature;
    write_block(memory, b);
  }
  return true;
}

void fail(Registers& r, std::uint16_t error) {
  r.set_ax(error);
  r.set_carry(true);
}

}  // namespace

void dos_memory_init(std::uint8_t* memory) {
  std::memset(at(memory, DOS_ARENA_FIRST_SEGMENT), 0, 16);
  write_block(memory, ControlBlock{DOS_ARENA_FIRST_SEGMENT, 'Z', 0,
                                   static_cast<std::uint16_t>(DOS_ARENA_END_SEGMENT - DOS_ARENA_FIRST_SEGMENT - 1)});
}

void dos_allocate_memory(std::uint8_t* memory, Registers& r) {
  const std::uint16_t wanted = static_cast<std::uint16_t>(r.ebx);
  std::uint16_t largest = 0;
  std::uint32_t segment = DOS_ARENA_FIRST_SEGMENT;
  for (;;) {
    ControlBlock b = read_block(memory, static_cast<std::uint16_t>(segment));
    if (!sound(b) || !merge_following(memory, b)) return fail(r, DOS_ERROR_ARENA_TRASHED);
    if (b.free()) {
      if (b.size >= wanted) {
        if (b.size > wanted) {  // the rest stays free behind a control block of its own
          const ControlBlock rest{static_cast<std::uint16_t>(b.segment + wanted + 1), b.signature, 0,
                                  static_cast<std::uint16_t>(b.size - wanted - 1)};
          std::memset(at(memory, rest.segment), 0, 16);
          write_block(memory, rest);
          b.signature = 'M';
          b.size = wanted;
        }
        b.owner = PROGRAM_PSP_SEGMENT;
        write_block(memory, b);
        r.set_ax(static_cast<std::uint16_t>(b.segment + 1));
        r.set_carry(false);
        return;
      }
      if (b.size > largest) largest = b.size;
    }
    if (b.last()) break;
    segment = b.next_segment();
  }
  r.ebx = (r.ebx & 0xFFFF0000u) | largest;
  fail(r, DOS_ERROR_NO_MEMORY);
}

void dos_free_memory(std::uint8_t* memory, Registers& r) {
  const std::uint32_t target = std::uint32_t{r.es} - 1;  // the block's control block
  std::uint32_t segment = DOS_ARENA_FIRST_SEGMENT;
  bool have_previous = false;
  ControlBlock previous{};
  for (;;) {
    ControlBlock b = read_block(memory, static_cast<std::uint16_t>(segment));
    if (!sound(b)) return fail(r, DOS_ERROR_ARENA_TRASHED);
    if (segment == target) {
      b.owner = 0;
      write_block(memory, b);
      if (!merge_following(memory, b)) return fail(r, DOS_ERROR_ARENA_TRASHED);
      if (have_previous && previous.free()) merge_following(memory, previous);
      r.set_carry(false);
      return;
    }
    if (b.last() || segment > target) break;
    previous = b;
    have_previous = true;
    segment = b.next_segment();
  }
  fail(r, DOS_ERROR_BAD_BLOCK);
}

std::uint16_t dos_largest_free_block(std::uint8_t* memory) {
  Registers r;
  r.ebx = 0xFFFF;  // more than the arena holds: DOS answers with the largest block
  dos_allocate_memory(memory, r);
  return r.carry() && r.eax == DOS_ERROR_NO_MEMORY ? static_cast<std::uint16_t>(r.ebx) : 0;
}

}  // namespace pc
