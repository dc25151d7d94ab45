/*
 * Answers whether a path may be written, makes the frames directory ready, and deals with a file
 * whose writing failed. The checks come before a run writes, the renaming or removal after a
 * failure. A single test for streams and devices comes first in the output-file check and in the
 * handling of partial files, so such paths pass through untouched. Nothing is remembered between
 * calls: each one looks at the file system again.
 */
#include "host/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace host {

namespace fs = std::filesystem;

namespace {
// The names of a descriptor the program was given: whatever it is (a file the shell opened with
// `>`, a pipe, a terminal), the user has chosen it.
bool names_a_descriptor(const std::string& path) {
  // rfind from position 0 can match only at the start, so this is a prefix test.
  return path == "/dev/stdout" || path == "/dev/stderr" || path.rfind("/dev/fd/", 0) == 0 ||
         path.rfind("/proc/self/fd/", 0) == 0;
}
}  // namespace

bool names_standard_output(const std::string& path) {
  return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

bool is_stream_output(const std::string& path) {
  // The name is tested before stat: with standard output redirected to a file, stat on /dev/stdout
  // reports a regular file.
  if (names_a_descriptor(path)) return true;
  struct stat st {};
  // stat follows links, so a link to a device counts as a stream. A missing path does not.
  if (stat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

OutputCheck check_output_file(const std::string& path, bool overwrite, const std::string& option, std::string& error) {
  if (is_stream_output(path)) return OutputCheck::ok;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return OutputCheck::ok;  // a new file (or one that cannot be made: said later)
  // Tested before `overwrite`, which therefore never lets a directory through.
  if (S_ISDIR(st.st_mode)) {
    error = option + " " + path + " is a directory, not a file";
    return OutputCheck::refused;
  }
  if (overwrite) return OutputCheck::ok;
  error = option + " " + path + " exists; give --overwrite to replace it";
  return OutputCheck::refused;
}

bool is_frame_file_name(const std::string& name) {
  // Ten characters are six digits and ".png": "000123.png" passes, "00123.png" does not.
  if (name.size() < 10 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  for (std::size_t i = 0; i + 4 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

bool prepare_frames_directory(const std::string& dir, bool overwrite, bool& refused, std::string& error) {
  refused = false;
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    refused = true;
    error = "--frames " + dir + " is a file, not a directory";
    return false;
  }
  if (fs::is_directory(dir, ec)) {
    std::size_t entries = 0, frames = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      ++entries;
      frames += e.is_regular_file(ec) && is_frame_file_name(e.path().filename().string());
    }
    if (ec) {
      error = "cannot read the frames directory " + dir + ": " + ec.message();
      return false;
    }
    // Every entry counts here, not just frames: one stray text file or subdirectory is enough to
    // refuse.
    if (entries > 0 && !overwrite) {
      refused = true;
      error = "--frames " + dir + " already holds " + std::to_string(entries) + (entries == 1 ? " file" : " files") +
              "; give --overwrite to replace its frames, or name a new or empty directory";
      return false;
    }
    if (entries > 0) {
      for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        // Subdirectories and files with other names survive --overwrite.
        if (!e.is_regular_file(ec) || !is_frame_file_name(e.path().filename().string())) continue;
        if (!fs::remove(e.path(), ec)) {
          error = "cannot remove the old frame " + e.path().string() + ": " + ec.message();
          return false;
        }
      }
    }
    return true;
  }
  fs::create_directories(dir, ec);
  // The code is tested, not the return value, which is also false when there was nothing to
  // create.
  if (ec) {
    error = "cannot create the frames directory " + dir + ": " + ec.message();
    return false;
  }
  return true;
}

std::string keep_as_partial(const std::string& path) {
  if (is_stream_output(path)) return "";
  const fs::path p(path);
  if (!fs::is_regular_file(p)) return "";
  const std::string stem = (p.parent_path() / p.stem()).string();
  const std::string extension = p.extension().string();
  for (int n = 1; n < 1000; ++n) {
    // out/run.wav becomes out/run.partial.wav, then out/run.partial-2.wav, up to -999. Keeping the
    // parent directory makes this a plain rename beside the original.
    const std::string name = stem + ".partial" + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
    // Never onto a file that is there: RENAME_NOREPLACE, or where the file system does not
    // offer it, a rename after a look.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    // Only these two errors lead to the fallback. With others, such as a denied permission,
    // another number would not help.
    if (errno != EINVAL && errno != ENOSYS) break;
    // Plain rename replaces an existing target, hence the look first.
    if (fs::exists(name)) continue;
    if (std::rename(path.c_str(), name.c_str()) == 0) return name;
    break;
  }
  return "";  // left as it is: what was written is not thrown away
}

std::string keep_as_partial_note(const std::string& path) {
  if (is_stream_output(path)) return "";
  const std::string kept = keep_as_partial(path);
  if (!kept.empty()) return "what was written is kept as " + kept;
  // An empty result also covers a file that was never created, which needs no message.
  return fs::exists(path) ? "the partial file " + path + " could not be renamed: it holds only part of the output" : "";
}

std::string remove_partial(const std::string& path) {
  if (is_stream_output(path)) return "";
  struct stat st {};
  // lstat looks at a link itself, so a link to a regular file is neither followed nor unlinked,
  // and the last message is given.
  if (lstat(path.c_str(), &st) != 0) return "";
  if (S_ISREG(st.st_mode) && unlink(path.c_str()) == 0) return "the partial file was removed";
  return "the partial file " + path + " could not be removed";
}

}  // namespace host
