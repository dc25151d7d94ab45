// Opening the program's data files: only regular files open (a directory, a device or a pipe is
// a failed open, never a file of unknown size), names match ignoring case, and the machine's host
// hears of each failed name once with its reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "machine/dos_file.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;

// Keeps the reports in arrival order, so a test can check how many came as well as each name and
// reason.
class MissingFiles : public pc::HostSink {
 public:
  void data_file_missing(const std::string& name, const std::string& reason) override {
    reports.emplace_back(name, reason);
  }
  std::vector<std::pair<std::string, std::string>> reports;
};

// Members are destroyed in reverse order, so host_ goes before machine_; TearDown detaches it
// first, leaving the machine no pointer to a dead host.
class DosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = fs::path(::testing::TempDir()) / ("retrace_dos_file_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so all four bytes are written
    // before a test asks for the length.
    std::ofstream(dir_ / "Data.BIN") << "four";
    fs::create_directory(dir_ / "folder.dat");
    // A plain read open of a pipe without a writer blocks, so a missing type check could show up
    // as a hang.
    ASSERT_EQ(mkfifo((dir_ / "pipe.dat").c_str(), 0600), 0);
    // The link leads to a character device, so the expected reason describes the target, not the
    // link.
    fs::create_symlink("/dev/zero", dir_ / "zero.dat");
    machine_.make_current();
    machine_.set_host(&host_);
  }
  void TearDown() override {
    machine_.set_host(nullptr);
    fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
  pc::Machine machine_;
  MissingFiles host_;
};

TEST_F(DosFile, RegularFilesOpenByAnyCaseAndTheirLengthIsKnown) {
  for (const char* name : {"Data.BIN", "data.bin", "DATA.bin"}) {
    std::FILE* f = dos_fopen_read(path(name).c_str());
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(regular_file_length(f), 4);
    std::fclose(f);
  }
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(DosFile, WhatIsNoRegularFileIsAFailedOpenReportedOncePerName) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"missing.lbm", "not found"},       {"folder.dat", "a directory"},      {"FOLDER.DAT", "a directory"},
      {"pipe.dat", "not a regular file"}, {"zero.dat", "not a regular file"},
  };
  // The second round repeats every name, yet the count must stay at five. folder.dat and
  // FOLDER.DAT are one directory but count as two names.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, reason] : cases) EXPECT_EQ(dos_fopen_read(path(name).c_str()), nullptr) << name;
  }
  ASSERT_EQ(host_.reports.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(host_.reports[i].first, path(cases[i].first));
    EXPECT_EQ(host_.reports[i].second, cases[i].second);
  }
}

TEST_F(DosFile, AnUnreadableFileIsAFailedOpen) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file (the damaged-data test drops to another user)";
  // TearDown can still delete the file: removal needs rights on the directory, not on the file.
  fs::permissions(dir_ / "Data.BIN", fs::perms::none);
  EXPECT_EQ(dos_fopen_read(path("Data.BIN").c_str()), nullptr);
  ASSERT_EQ(host_.reports.size(), 1u);
  EXPECT_EQ(host_.reports[0].second, "permission denied");
}

}  // namespace
