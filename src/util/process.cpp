// pidfds and process start times.
#include "util/process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>

namespace korvo {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

std::optional<uint64_t> stat_start_ticks(std::string_view line) {
  size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After "comm)" come the fields from 3 (state) on; the start time is field 22.
  std::string_view rest = line.substr(close + 1);
  int field = 2;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t end = rest.find(' ', i);
    if (end == std::string_view::npos) end = rest.size();
    if (i == end) break;
    if (++field == 22) {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + end, v);
      if (ec != std::errc() || p != rest.data() + end) return std::nullopt;
      return v;
    }
    i = end;
  }
  return std::nullopt;
}

std::optional<uint64_t> process_start_ticks(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return stat_start_ticks(std::string_view(buf, static_cast<size_t>(n)));
}

bool signal_same_process(uint32_t pid, uint64_t start_ticks, int sig) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX) || start_ticks == 0) return false;
  int fd = open_pidfd(static_cast<pid_t>(pid));
  if (fd < 0) return false;
  bool sent = false;
  // The pidfd was opened first, so a match here means it names the sampled process: a pid
  // reused after the open would show a different start time.
  if (process_start_ticks(static_cast<pid_t>(pid)) == start_ticks) {
#ifdef SYS_pidfd_send_signal
    sent = syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
#endif
  }
  ::close(fd);
  return sent;
}

}  // namespace korvo
