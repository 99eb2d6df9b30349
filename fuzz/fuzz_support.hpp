// Shared pieces of the fuzz targets: a private scratch directory that also serves as HOME for
// the session readers, files written there with a modification time that changes on every
// write (so no reader cache can answer for the previous input), and the checks the targets
// assert.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvo::fuzz {

// Stops the run with a message libFuzzer shows next to the input that caused it.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// One directory per fuzzing process, removed at exit; HOME points at it and the variables
// that add other session directories are cleared.
inline const std::string& scratch() {
  // Never destroyed: the exit handler that removes the directory still needs its name.
  static const std::string& dir = *new std::string([] {
    // Memory-backed when the machine offers it: the readers' inputs are files, and a disk
    // would make file writes the bulk of every execution.
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && *base ? base : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = dir + "/korvo-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      // A setup fault, not a finding: exit without the abort libFuzzer would keep as a crash.
      std::fprintf(stderr, "cannot create a scratch directory in %s: %s\n", dir.c_str(),
                   std::strerror(errno));
      std::exit(1);
    }
    ::setenv("HOME", tmpl.c_str(), 1);
    for (const char* v : {"KORVO_EXTRA_HOMES", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME"})
      ::unsetenv(v);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return tmpl;
  }());
  return dir;
}

inline uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Sets the modification time of `path` a few seconds before `now`, different from the one
// the previous call set.
inline void touch(const std::string& path, uint64_t now) {
  static uint64_t calls = 0;
  const uint64_t mtime = now - 5000 + (++calls % 2) * 1000;
  const struct timespec t = {static_cast<time_t>(mtime / 1000), static_cast<long>(mtime % 1000) * 1000000};
  const struct timespec times[2] = {t, t};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Writes `content` at `rel` under the scratch directory (creating folders) with a
// modification time a few seconds before `now` that differs from the previous write's.
inline std::string put_file(const std::string& rel, std::string_view content, uint64_t now) {
  const std::string path = scratch() + "/" + rel;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write a scratch file");
  for (size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) fail("cannot write a scratch file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  touch(path, now);
  return path;
}

}  // namespace korvo::fuzz

// The scratch directory is made before the first input. Made lazily, a failure to make it
// struck in the first run, which libFuzzer always does on the empty input, and was kept as a
// crash artifact of the empty input that no reader had anything to do with.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvo::fuzz::scratch();
  return 0;
}
