// retrace: the demo on its virtual PC.
#include "host/options.h"
#include "host/run.h"

int main(int argc, char** argv) {
  host::Options options;
  switch (host::parse_options(argc, argv, options)) {
    case host::ParseResult::exit_ok: return 0;
    case host::ParseResult::exit_usage: return 2;
    case host::ParseResult::run: break;
  }
  return host::run_demo(options);
}
