// Reading an input file of the tools whole: only a regular file of a sane size (a directory, a
// device such as /dev/zero or a pipe has no size to read up to and could fill the memory).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "tools/tool.h"

namespace tool {

bool read_input_file(const char* path, std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || static_cast<std::uint64_t>(info.st_size) > MAX_INPUT_BYTES) {
    error = std::string(path) + (!regular ? (S_ISDIR(info.st_mode) ? " is a directory" : " is not a regular file")
                                          : " is larger than the tools read (256 MB)");
    close(fd);
    return false;
  }
  try {
    bytes.assign(static_cast<std::size_t>(info.st_size), 0);
  } catch (const std::bad_alloc&) {
    error = std::string("out of memory reading ") + path;
    close(fd);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = std::string("cannot read ") + path +
              (got < 0 ? std::string(": ") + std::strerror(errno) : ": it got shorter");
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return true;
}

}  // namespace tool
