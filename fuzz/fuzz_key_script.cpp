// libFuzzer target for the --keys script language: any bytes as a script through
// parse_key_script; a script it takes must give its events ordered by frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<host::KeyEvent> events;
  std::string error;
  if (host::parse_key_script(text, events, error)) {
    for (std::size_t i = 1; i < events.size(); ++i)
      if (events[i].frame < events[i - 1].frame) std::abort();
  } else if (error.empty()) {
    std::abort();  // a refused script always says why
  }
  return 0;
}
