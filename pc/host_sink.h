// What the virtual PC hands to its host: the image the CRT shows at each scan-out, the bytes the
// program writes to its console, and the sound card's output. The host only moves these bytes
// (to a window, files or a video encoder); the PC never knows which host it has.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc/clock.h"

namespace pc {

// One scan-out: the picture on the CRT at the end of a vertical blank, as 0xFFRRGGBB pixels.
struct Frame {
  std::uint64_t number = 0;  // counted from the machine's first scan-out
  picoseconds time = 0;      // when it was taken
  std::uint8_t mode = 0;     // the video mode shown (0x03, 0x13, ...)
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height, rows from the top
  // Instead of `pixels` (then empty), when the host takes them (HostSink::wants_indexed) and the
  // mode shows its memory through the palette (mode 13h): width * height palette indices, rows
  // from the top, and the 256 colours they stand for (0xFFRRGGBB).
  std::vector<std::uint8_t> indices;
  std::vector<std::uint32_t> palette;
};

class HostSink {
 public:
  virtual ~HostSink() = default;
  virtual void scanout(const Frame& frame) { (void)frame; }
  // False when the host looks at no scan-out's pixels (an audio-only run): the VGA then hands
  // over frames with their number, time and mode but does not draw them.
  virtual bool wants_pixels() const { return true; }
  // True when the host takes a mode 13h picture as its palette indices and palette (Frame::indices)
  // rather than as pixels: the VGA then copies 64000 bytes instead of looking each pixel up.
  virtual bool wants_indexed() const { return false; }
  virtual void console_output(std::span<const std::uint8_t> bytes) { (void)bytes; }
  // The program could not open the data file `name` (as it named it) for `reason` ("not found",
  // "permission denied", "a directory", ...). Said once per name; the program itself may say
  // nothing about it, so this is the host's chance to tell the user.
  virtual void data_file_missing(const std::string& name, const std::string& reason) {
    (void)name;
    (void)reason;
  }
  // Interleaved 16-bit stereo samples at `rate_hz`, in order, as the card produced them.
  virtual void audio_output(std::span<const std::int16_t> stereo, int rate_hz) {
    (void)stereo;
    (void)rate_hz;
  }
  // The virtual clock's meeting point with a host that keeps it in step with a clock of its own
  // (the browser page's): the machine calls pace(now) after a port access or a halt once its time
  // has reached the instant the previous call returned (the first call comes at the first access).
  // The host may wait there and may deliver input (keys) at `now`; it must not move the clock. It
  // returns the next instant it wants to be called at. The default host never paces.
  virtual picoseconds pace(picoseconds now) {
    (void)now;
    return NEVER;
  }
};

}  // namespace pc
