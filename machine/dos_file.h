// Opening the program's data files as DOS would: by bare name in the current directory, with
// names compared without regard to case (DOS file names have no case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens `name` for reading in binary mode: the exact name first, then the first directory entry
// whose name matches it ignoring case. Only a regular file opens: a directory, a device or a pipe
// is a failed open, as DOS refuses a directory with "access denied" (a file of unknown size is
// no data file, and reading one could hang or never end). Null on failure; the machine's host
// is then told once per name why the program could not open it (pc::dos_open_failed).
std::FILE* dos_fopen_read(const char* name);

// A buffer for a data file's `bytes` (at least one byte) from std::malloc, or null when no memory
// is left, as the program's allocator gives it. A request past MAX_FILE_BUFFER_BYTES fails as
// one past the memory of the PC the program was written for would: a sparse file claiming
// gigabytes is an allocation failure for the reader, not an allocation that the host may abort
// (a sanitizer build does).
inline constexpr std::size_t MAX_FILE_BUFFER_BYTES = std::size_t{256} << 20;
std::uint8_t* allocate_file_buffer(std::size_t bytes);

// The length of an open file, or -1 when it is not a regular file (a directory opens for reading
// on Linux and claims a length near LONG_MAX) or its length cannot be had. Leaves the file at
// its start.
long regular_file_length(std::FILE* file);
