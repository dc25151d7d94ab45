// An Xvfb server for a test, on a display number the server chooses itself (-displayfd): two
// servers started at the same time, by this program or by any other test run on the machine,
// never share a display. (A number made up from the process id did collide now and then, and a
// test then talked to another run's server and windows.)
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/window/child_process.h"

namespace {

struct VirtualDisplay {
  std::unique_ptr<Child> server;
  std::string name;  // ":N", empty when the server did not come up
};

// Starts Xvfb (its output to `log`) and waits up to `limit` for the display it chose.
VirtualDisplay start_virtual_display(const std::string& log,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  VirtualDisplay d;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return d;
  // The write end goes to the server as descriptor 3; kept away from 3 itself here, so that the
  // spawn's dup2 makes a descriptor without close-on-exec.
  const int write_end = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  d.server = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
      std::vector<std::string>{}, log, write_end);
  close(write_end);
  std::string number;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (d.server->started() && std::chrono::steady_clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;  // the server ended without a display
    if (c == '\n') {
      if (!number.empty()) d.name = ":" + number;
      break;
    }
    number += c;
  }
  close(fds[0]);
  return d;
}

}  // namespace
