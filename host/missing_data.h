// The line the native host writes when the program cannot open one of its data files, e.g.
//   retrace: the program could not open "screen01.lbm" in /home/u/data (not found)
// A run given no --data adds where the build puts the data set, as the option to name it, since
// the program itself says nothing helpful then (or nothing at all):
//   ... (not found); the build puts the data set in build/data: run with --data build/data
#pragma once

#include <string>

namespace host {

class MissingDataNote {
 public:
  // `data_dir`: the --data directory as the user gave it (empty: none given; the program looks in
  // the directory retrace was started in). `build_data_dir`: where the build puts the data set
  // (beside the retrace program), empty when there is none.
  MissingDataNote(std::string data_dir, std::string build_data_dir);
  // The whole line, without its line end.
  std::string line(const std::string& name, const std::string& reason) const;

 private:
  std::string data_dir_;
  std::string shown_dir_;
  std::string build_data_dir_;
};

// The build's data set beside the running program (its directory's data/), as a path from the
// current directory when it lies below it; empty when there is no such directory.
std::string find_build_data_dir();

}  // namespace host
