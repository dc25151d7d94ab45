// A device on the virtual PC that acts at instants of its own (a timer running out, a scan-out,
// a key byte arriving), and what it sees of the machine it is plugged into.
//
// The machine asks each device for its next instant and runs the devices in time order, so
// every event happens exactly at its time. A device claims its ports on the bus when the machine
// attaches it (attach(PortBus&)) and reaches the rest of the machine only through its
// DeviceContext: the time, an interrupt line, memory, the host, and the scheduler.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

class HostSink;
struct Frame;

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

// Everything a device may use of the machine. The machine passes it to each device it makes;
// a device keeps the reference for its life (the machine outlives its devices).
class DeviceContext {
 public:
  // The machine's time. A device's port handler runs at the instant of its access; on_event
  // at the event's own instant.
  virtual picoseconds now() const = 0;
  // Raises interrupt request line `irq` (0-7) on the interrupt controller.
  virtual void raise_interrupt(int irq) = 0;
  // The low memory the program addresses directly: the conventional megabyte and the high
  // memory area (LOW_MEMORY_BYTES), video memory at 0xA0000 and 0xB8000 included.
  virtual std::uint8_t* memory() = 0;
  // Where scan-outs, console bytes and samples go.
  virtual HostSink& host() = 0;
  // Hands a scan-out to the host: at once, or (in real time) a little later by the wall clock
  // (see SCANOUT_DELAY_MAX). The machine may keep the frame until then and give the device
  // another buffer in its place, so the device fills `frame` anew for each scan-out.
  virtual void hand_over_scanout(Frame& frame) = 0;
  // Says that this device's next event has moved where the machine cannot see it: outside a
  // port access (an event of another device, a host thread's call), or in an access to a port
  // the device marked with PortBus::keep_schedules.
  virtual void schedule_changed() = 0;

 protected:
  ~DeviceContext() = default;
};

}  // namespace pc
