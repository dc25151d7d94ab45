// PNG files of scan-out images, 8-bit RGB.
#pragma once

#include <string>

#include "pc/host_sink.h"

namespace host {

// Writes `frame` as an 8-bit RGB PNG. False (and `error` set) when the file cannot be written.
bool write_png(const std::string& path, const pc::Frame& frame, std::string& error);

}  // namespace host
