#include "host/machine_access.h"

#include "pc/machine.h"

namespace host {

void RealtimeAccess::run(const std::function<void()>& f) { machine_.locked(f); }

void RealtimeAccess::hold(bool on) {
  if (on) machine_.pause_realtime();
  else machine_.resume_realtime();
}

bool RealtimeAccess::step_one_scanout() {
  // A program that has ended scans out nothing more: the step ends after a second then.
  machine_.step_realtime_to_next_scanout(std::chrono::seconds(1));
  return true;
}

}  // namespace host
