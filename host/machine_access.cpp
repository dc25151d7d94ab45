#include "host/machine_access.h"

#include "pc/machine.h"

namespace host {

void RealtimeAccess::run(const std::function<void()>& f) { machine_.locked(f); }

void RealtimeAccess::hold(bool on) {
  if (on) machine_.pause_realtime();
  else machine_.resume_realtime();
}

}  // namespace host
