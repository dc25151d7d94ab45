// The DOS session around the program, as a user at the machine sees it: the prompt with the
// command for a moment, the program, then the prompt again under the program's last words. Every
// host runs the program through here, so that the virtual clock's runs of all hosts (the native
// headless run and the browser's) give the same scan-outs and samples.
#pragma once

#include "pc/clock.h"

namespace pc {
class Machine;
}

namespace host {

// The machine shows the DOS prompt with the command for a moment before the program starts, and
// the text screen stays up for half a second after it ends, so that a viewer (and the saved
// frames) see the start-up messages and the farewell.
inline constexpr pc::picoseconds BEFORE_START = pc::PS_PER_SECOND / 4;
inline constexpr pc::picoseconds AFTER_EXIT = pc::PS_PER_SECOND / 2;

enum class Program { demo, gallery };

// Runs the program on the calling thread until it returns or exits; its exit status.
int run_program(Program program);

// The whole session on the virtual clock, on this thread: prompt, program, prompt, linger.
int run_session_on_virtual_clock(pc::Machine& machine, Program program);

}  // namespace host
