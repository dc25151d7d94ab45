// Running the demo on a virtual PC set up as the options say.
#pragma once

#include "host/options.h"

namespace host {

// Builds the machine, runs the program to its end and gives its exit status (or 1 when the
// machine could not be set up, after saying why on stderr).
int run_demo(const Options& options);

}  // namespace host
