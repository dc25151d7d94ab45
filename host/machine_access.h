// How the window's thread reaches the machine (a key, a capture switched at an instant, a pause).
//
// On the wall clock (start_realtime) it holds the machine's CPU lock: RealtimeAccess. When the
// machine runs on the virtual clock paced to the wall clock (--start in a window: the machine runs
// ahead to the instant, then in real time), the machine has one thread only, and the window's
// requests run on it at its next pace (host/pacer.h).
#pragma once

#include <functional>

namespace pc {
class Machine;
}

namespace host {

class MachineAccess {
 public:
  virtual ~MachineAccess() = default;
  // Runs `f` where it may touch the machine and returns once it has run.
  virtual void run(const std::function<void()>& f) = 0;
  // Runs `f` there, soon (a key: the window need not wait).
  virtual void post(std::function<void()> f) = 0;
  // Holds the machine still from hold(true) to hold(false) (the window's pause).
  virtual void hold(bool on) = 0;
  // While held: lets the machine run to its next scan-out and holds it again, where the access
  // can do that itself (a machine that runs far faster than the window can look); false where the
  // window is to do it with hold().
  virtual bool step_one_scanout() { return false; }
};

class RealtimeAccess : public MachineAccess {
 public:
  explicit RealtimeAccess(pc::Machine& machine) : machine_(machine) {}
  void run(const std::function<void()>& f) override;
  void post(std::function<void()> f) override { run(f); }
  void hold(bool on) override;
  // The machine stops itself at the scan-out, so a step is one scan-out on any host.
  bool step_one_scanout() override;

 private:
  pc::Machine& machine_;
};

}  // namespace host
