// A device on the virtual PC that acts at instants of its own (a timer running out, a scan-out,
// a key byte arriving). The machine asks each device for its next instant and runs the devices
// in time order, so every event happens exactly at its time.
#pragma once

#include "pc/clock.h"

namespace pc {

class Device {
 public:
  virtual ~Device() = default;
  // The next instant at which the device has something to do, or NEVER.
  virtual picoseconds next_event() const { return NEVER; }
  // Does what is due at `now` (which is next_event()).
  virtual void on_event(picoseconds now) { (void)now; }
  // True when the device's events can raise an interrupt (halt() waits for those only).
  virtual bool raises_interrupts() const { return false; }
};

}  // namespace pc
