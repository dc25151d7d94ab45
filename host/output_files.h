// The files a run or a tool writes for the user: checked before anything is written, and dealt
// with honestly when writing fails.
//
// - An output that exists as a regular file is refused unless the user allows replacing it
//   (--overwrite); a device, a FIFO or a stream named under /dev or /proc (/dev/stdout) is written
//   as it is: that is what the user asked for.
// - A frames directory must be new or empty; with --overwrite its old frames (NNNNNN.png) are
//   removed and other files are left alone.
// - A file that could not be written to the end is not left under the user's name: it is renamed
//   NAME.partial.EXT (the sound or lines up to the failure stay usable) or, where nothing of it
//   is worth keeping, removed.
#pragma once

#include <string>

namespace host {

// The exit status of a run or a tool whose output could not be written in full.
inline constexpr int EXIT_OUTPUT_FAILED = 3;

enum class OutputCheck {
  ok,       // may be written
  refused,  // exists (or is a directory): a usage error, `error` says why
};

// Whether `path` may be written as a new output file (`option` names it in the message).
OutputCheck check_output_file(const std::string& path, bool overwrite, const std::string& option, std::string& error);

// A path the user names as a stream or device (/dev/..., /proc/..., or a FIFO, socket or device
// file): never refused, renamed or removed.
bool is_stream_output(const std::string& path);
// Whether `path` names the standard output (/dev/stdout, /dev/fd/1, /proc/self/fd/1): an output
// there has the stream to itself, and the console text goes to standard error instead.
bool names_standard_output(const std::string& path);

// Whether `dir` may take a run's frames: new, empty, or (with `overwrite`) holding old frames,
// which are then removed. Creates it. On refusal (it holds files and no --overwrite) gives
// `refused` true; on failure to create or clean it `refused` stays false. Either way false with
// `error` set.
bool prepare_frames_directory(const std::string& dir, bool overwrite, bool& refused, std::string& error);

// Whether `name` is a frame's file name as --frames writes it (six or more digits, ".png").
bool is_frame_file_name(const std::string& name);

// The partial file `path` renamed NAME.partial.EXT beside it (never replacing a file: a number is
// added if needed). Returns the new path, or "" when it could not be renamed (it is then left as
// it is, not removed: it holds what was written) or `path` is a stream.
std::string keep_as_partial(const std::string& path);

// keep_as_partial, said as the end of a message: "what was written is kept as X", that it could
// not be renamed, or for a stream "" (nothing to do).
std::string keep_as_partial_note(const std::string& path);

// Removes a partial output that is not worth keeping (a regular file only); the end of a message
// as keep_as_partial_note gives it.
std::string remove_partial(const std::string& path);

}  // namespace host
