/*
 * Starts a program with a controlled environment, captures both its output streams, and turns the
 * directories and pictures involved into values a test can compare. Both picture readers pack
 * pixels into the same 0xRRGGBB form, so a PNG and a PPM of equal content compare equal. Ordinary
 * failures come back in the result, as status -1 or an empty optional, while the directory helpers
 * let filesystem exceptions through.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& set, const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A name in `set` is dropped here and added below, so the child never sees both the old and
    // the new value.
    if (std::find(unset.begin(), unset.end(), name) == unset.end() && !set.count(name)) env.push_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  // These arrays point into the strings of `env`, `prog` and `args_copy`, which must stay alive
  // and unchanged until the spawn. Both end in a null pointer, as exec requires.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = program;
  argv.push_back(prog.data());
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  ProgramResult result;
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // A program that reads standard input gets end of file at once instead of waiting on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends: while one stays open, the reads below would never see end
  // of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = "cannot start " + prog;
    return result;
  }
  // Both pipes are drained together. Reading one to its end first could deadlock once the child
  // fills the other and blocks.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and retires it.
      // poll ignores entries whose descriptor is negative.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit code 3 gives 3; death by signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string fresh_directory(const std::string& name) {
  // Test cases run as separate processes, in parallel: each process has directories of its own.
  const fs::path dir = fs::path(RETRACE_BINARY_DIR) / "test-output" / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::string copy_data_set(const std::string& name, const std::vector<std::string>& without) {
  const std::string dir = fresh_directory(name);
  for (const auto& entry : fs::directory_iterator(RETRACE_DATA_DIR)) {
    const std::string file = entry.path().filename().string();
    if (file[0] == '.' || std::find(without.begin(), without.end(), file) != without.end()) continue;
    fs::copy_file(entry.path(), fs::path(dir) / file);
  }
  return dir;
}

std::optional<Image> read_png(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // Must precede PNG_IMAGE_SIZE, which depends on the format: RGB makes libpng deliver three bytes
  // per pixel whatever the file holds.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return std::nullopt;
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height);
  // Bytes 0x12, 0x34, 0x56 become 0x123456.
  for (std::size_t i = 0; i < out.rgb.size(); ++i)
    out.rgb[i] = (bytes[3 * i] << 16) | (bytes[3 * i + 1] << 8) | bytes[3 * i + 2];
  return out;
}

std::optional<Image> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w, h, maxval;
  if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return std::nullopt;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more could swallow
  // pixel bytes that happen to look like whitespace.
  in.get();
  std::vector<unsigned char> bytes(static_cast<std::size_t>(w) * h * 3);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  Image out{w, h, {}};
  out.rgb.resize(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < out.rgb.size(); ++i)
    out.rgb[i] = (bytes[3 * i] << 16) | (bytes[3 * i + 1] << 8) | bytes[3 * i + 2];
  return out;
}

std::vector<std::string> frame_files(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".png") files.push_back(entry.path().string());
  // Directory order is unspecified. The sort compares text, so frame order relies on zero-padded
  // numbers: "10.png" sorts before "2.png".
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testing_support
