// Opening the program's data files as DOS would: by bare name in the current directory, with
// names compared without regard to case (DOS file names have no case).
#pragma once

#include <cstdio>

// Opens `name` for reading in binary mode: the exact name first, then the first directory entry
// whose name matches it ignoring case. Null when neither exists.
std::FILE* dos_fopen_read(const char* name);
