// Standard error sent to /dev/null for a scope: the libraries under SDL (ALSA while SDL looks
// for a sound device, the Wayland driver while it looks for a display) write lines of their own
// there, and what matters is in SDL's error, which the caller says in one line of its own. Used
// only while the starting thread alone writes messages: no line of retrace's own is lost.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace host {

class StderrSilenced {
 public:
  StderrSilenced() {
    std::fflush(stderr);
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~StderrSilenced() {
    std::fflush(stderr);
    if (saved_ < 0) return;
    dup2(saved_, 2);
    ::close(saved_);
  }
  StderrSilenced(const StderrSilenced&) = delete;
  StderrSilenced& operator=(const StderrSilenced&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace host
