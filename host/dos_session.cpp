/*
 * Plays a whole session on the calling thread, advancing the machine's clock around the program; a
 * ProgramExit exception becomes a plain status, so the closing prompt is written after either
 * ending.
 */
#include "host/dos_session.h"

#include "demo/gallery.h"
#include "demo/sequence.h"
#include "pc/machine.h"

namespace host {

int run_program(Program program) {
  try {
    return program == Program::gallery ? gallery_main() : demo_main();
  } catch (const pc::ProgramExit& e) {
    return e.status;
  }
}

int run_session_on_virtual_clock(pc::Machine& machine, Program program) {
  machine.dos().shell_write("C:\\>retrace\n");
  machine.advance(BEFORE_START);
  const int status = run_program(program);
  machine.dos().shell_write("\nC:\\>");
  machine.advance(AFTER_EXIT);
  return status;
}

}  // namespace host
