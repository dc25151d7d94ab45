// The DOS services: INT 21h (02h character output, 2Ch/2Dh the time of day, 48h/49h conventional
// memory through dos_memory.h, 4Ch the program's exit; other functions fail with the carry set),
// the program's environment, the console that the program's output and the shell's prompt go
// to (the text screen through the BIOS's teletype, and the host), and the program's failed opens
// of data files, which the host hears of once per name.
//
// The time of day is the BIOS tick count's: 2Ch reads it as hours, minutes, seconds and
// hundredths; 2Dh sets the count (rounded up, so that reading it back gives what was set) and
// refuses a time out of range with AL = FFh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace pc {

class Bios;
class DeviceContext;

class Dos {
 public:
  Dos(DeviceContext& context, Bios& bios);

  // Conventional memory as DOS leaves it at start-up: one free block.
  void boot();

  // Throws ProgramExit for function 4Ch.
  void int21(Registers& r);

  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_.erase(name); }
  const char* getenv(const std::string& name) const;

  // The program's bytes to the console: the text screen (line ends as CR LF) and the host.
  void console_write(const std::uint8_t* bytes, std::size_t count);
  // Every byte the program wrote to the console so far.
  const std::vector<std::uint8_t>& console_log() const { return console_log_; }
  // A failed open of the program's: the host hears of each name once.
  void report_open_failure(const std::string& name, const std::string& reason);
  // What the DOS shell itself shows on the text screen (its prompt): neither the program's
  // output nor the host's.
  void shell_write(const char* text);

  // The DOS time of day in hundredths of a second, from the BIOS tick count.
  std::int64_t time_hundredths() const;

 private:
  DeviceContext& context_;
  Bios& bios_;
  std::map<std::string, std::string> env_;
  std::vector<std::uint8_t> console_log_;
  std::set<std::string> failed_opens_;
};

}  // namespace pc
