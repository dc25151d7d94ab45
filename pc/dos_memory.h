// DOS's conventional-memory allocator (INT 21h 48h allocate, 49h free), over a real chain of
// memory control blocks in the free conventional memory.
//
// Layout of the conventional megabyte below the video memory: the interrupt table, the BIOS data
// area, DOS and the DOS extender up to EXTENDER_AREA_END; the extender keeps its last 4 KB
// (PROGRAM_LOW_AREA) for the program's own use (its real-mode register record, transfer
// buffers) and DOS never hands it out. DOS's arena runs from paragraph DOS_ARENA_FIRST_SEGMENT up
// to the 640 KB line (paragraph 0xA000).
//
// Each block is preceded by a 16-byte control block: byte 0 'M' (more follow) or 'Z' (the last),
// word 1 the owner (0 free), word 3 the block's size in paragraphs, bytes 8-15 the owner's name.
// Allocation is first fit; freeing merges a free block with free neighbours.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace pc {

inline constexpr std::uint32_t PROGRAM_LOW_AREA = 0x0F000;
inline constexpr std::uint32_t PROGRAM_LOW_AREA_BYTES = 0x1000;
inline constexpr std::uint16_t DOS_ARENA_FIRST_SEGMENT = 0x1000;
inline constexpr std::uint16_t DOS_ARENA_END_SEGMENT = 0xA000;
// The owner (PSP segment) written into blocks allocated for the program.
inline constexpr std::uint16_t PROGRAM_PSP_SEGMENT = 0x0800;

// DOS error codes returned in AX with the carry flag set.
inline constexpr std::uint16_t DOS_ERROR_ARENA_TRASHED = 7;
inline constexpr std::uint16_t DOS_ERROR_NO_MEMORY = 8;
inline constexpr std::uint16_t DOS_ERROR_BAD_BLOCK = 9;

// Lays out the arena as one free block (at power-on).
void dos_memory_init(std::uint8_t* memory);

// INT 21h 48h: BX paragraphs. Success: carry clear, AX the block's segment. Failure: carry set,
// AX = 8 and BX the largest free block (or AX = 7 when the chain is damaged).
void dos_allocate_memory(std::uint8_t* memory, Registers& r);
// INT 21h 49h: ES the block's segment. Failure (not a block of the chain): carry set, AX = 9
// (or 7 when the chain is damaged).
void dos_free_memory(std::uint8_t* memory, Registers& r);

// The largest free block in paragraphs (after merging free neighbours), for tests and tools.
std::uint16_t dos_largest_free_block(std::uint8_t* memory);

}  // namespace pc
