/*
 * Opens data files by name, measures them and reserves memory for them. dos_fopen_read tries the
 * exact spelling, and searches the directory for another only when that attempt failed as not
 * found. If no file opens, the reason from the last attempt goes to pc::dos_open_failed.
 */
#include "machine/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "pc/pc.h"

namespace {
bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Compared by address in dos_fopen_read, so a not-found failure must store this very pointer, not
// another string with the same text.
constexpr const char* NOT_FOUND = "not found";

// Opens `path` when it is a regular file; otherwise null with `reason` saying why in a few
// words. The open does not wait (a FIFO without a writer would block a plain open for ever).
std::FILE* open_regular_file(const char* path, const char*& reason) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = errno == ENOENT || errno == ENOTDIR ? NOT_FOUND
             : errno == EACCES || errno == EPERM ? "permission denied"
                                                 : std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = S_ISDIR(info.st_mode) ? "a directory" : "not a regular file";
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode was needed only for the open; reads through the stream get the ordinary mode
  // back.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // On success the stream owns fd and fclose closes it; after a failure fd is still ours to close.
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    reason = std::strerror(errno);
    close(fd);
  }
  return file;
}

// The entry of the name's directory whose name matches it ignoring case, or an empty path.
std::filesystem::path find_ignoring_case(const char* name) {
  const std::filesystem::path wanted(name);
  std::error_code ec;
  // A bare name has an empty parent path, which cannot be iterated, hence ".". Only the last
  // component is matched ignoring case; the directory part must be spelled exactly.
  const std::filesystem::path dir = wanted.has_parent_path() ? wanted.parent_path() : std::filesystem::path(".");
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (same_ignoring_case(entry.path().filename().string(), wanted.filename().string())) return entry.path();
  }
  return {};
}
}  // namespace

std::FILE* dos_fopen_read(const char* name) {
  const char* reason = NOT_FOUND;
  std::FILE* file = open_regular_file(name, reason);
  if (!file && reason == NOT_FOUND) {
    const std::filesystem::path other = find_ignoring_case(name);
    if (!other.empty()) file = open_regular_file(other.c_str(), reason);
  }
  if (!file) pc::dos_open_failed(name, reason);
  return file;
}

std::uint8_t* allocate_file_buffer(std::size_t bytes) {
  if (bytes > MAX_FILE_BUFFER_BYTES) return nullptr;
  // malloc(0) may return null, which a caller would take for a failed allocation.
  return static_cast<std::uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
}

long regular_file_length(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  // Stays -1 if the seek fails, so one test below covers a failed seek and a failed ftell.
  long end = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return end;
}
