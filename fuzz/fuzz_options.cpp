// libFuzzer target for retrace's command line: the input's bytes split at NUL bytes into the
// arguments behind "retrace", through parse_options (getopt_long's rows, every option's value,
// the key scripts of --keys). Run it with standard output closed (-close_fd_mask=1: --help).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // At most 64 arguments: a longer command line tests nothing new.
  std::vector<std::string> words{"retrace"};
  std::string word;
  for (std::size_t i = 0; i < size && words.size() < 65; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty() && words.size() < 65) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  host::Options options;
  host::parse_options(static_cast<int>(words.size()), argv.data(), options);
  return 0;
}
